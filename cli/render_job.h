// One run of `torvia render`: the frames of a single picture or a sequence,
// each read, rendered through the effect and written, with warnings for what
// would otherwise go wrong silently.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/effect.h"

namespace velora::cli {

struct RenderOptions {
    std::string uv;
    std::string texture;  // empty: none
    std::string glare;    // empty: none
    std::string output;
    std::vector<std::string> sets;    // "NAME=VALUE", applied in order
    std::optional<PixelDepth> depth;  // default: the UV pass's own depth
    std::string frames;               // "A-B"; empty: a single frame, or the files found
    bool quiet = false;
};

struct RenderSummary {
    int frames = 0;
    int32_t width = 0;
    int32_t height = 0;
    PixelDepth depth = PixelDepth::Float32;
    double seconds = 0.0;
    std::string first_output;
};

// Checks the whole command line (parameters, frame patterns and range,
// output format) before any file is read, then renders every frame in order.
// Warnings go to `log`; errors are thrown (UsageError, FileError,
// EffectError) and stop the run, leaving the frames already written.
RenderSummary run_render(Effect& effect, const RenderOptions& options, std::FILE* log = stderr);

// The shell-quoted form of a word, as a command line shown to the user needs it.
std::string shell_quote(const std::string& word);

}  // namespace velora::cli
