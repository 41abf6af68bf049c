// One run of `torvia render`: the frames of a single picture or a sequence,
// each read, rendered through the effect and written, with warnings for what
// would otherwise go wrong silently.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/effect_module.h"
#include "cli/frames.h"

namespace velora::cli {

struct RenderOptions {
    std::string uv;
    std::string texture;  // empty: none
    std::string glare;    // empty: none
    std::string output;
    int uv_part = -1;                 // the part of a multi-part EXR pass to read alone; -1: every part
    std::vector<std::string> sets;    // "NAME=VALUE", applied in order
    std::optional<PixelDepth> depth;  // default: the UV pass's own depth
    std::string frames;               // a frame list (see parse_frames); empty: a single frame, or the files found
    // The texture's frame is the shot's frame plus this (a plate numbered
    // from 1 under a shot numbered from 1001 takes -1000).
    int texture_frame_offset = 0;
    // How texture, glare and result files hold alpha; the UV pass is taken
    // as stored whatever this says.
    Alpha alpha = Alpha::FileConvention;
    // "K/N": only the K-th of N contiguous chunks of the frames (see
    // chunk_frames), as one task of a render farm renders; empty: all.
    std::string chunk;
    // Colour spaces of the texture, the glare and the result, converted to
    // and from the config's working space; empty: values pass through.
    std::string texture_colorspace;
    std::string glare_colorspace;
    std::string output_colorspace;
    std::string colorconfig;  // an OpenColorIO config; empty: $OCIO or the built-in one
    // Which channels of an EXR pass the effect is offered as its UV pass: only
    // the layer named (NAME.R, NAME.G, ... or NAME.red, ...), or the three
    // channels named as U, V and mask ("U,V,MASK"). Empty: all of them.
    std::string uv_layer;
    std::string uv_channels;
    bool keep_channels = false;      // the pass's other channels go on into an EXR result
    bool skip_existing = false;      // frames whose output exists are left as they are
    bool continue_on_error = false;  // a frame that fails does not stop the run
    bool quiet = false;
    // Stops the run once it holds true: the frame in progress is cancelled
    // and its partial file removed.
    const std::atomic<bool>* cancel = nullptr;
};

struct RenderSummary {
    int frames = 0;  // written
    int skipped = 0;
    std::vector<int> failed;  // with continue_on_error, the frames that failed
    int failure_status = 0;   // the exit status of the first failure
    int32_t width = 0;
    int32_t height = 0;
    PixelDepth depth = PixelDepth::Float32;
    double seconds = 0.0;
    std::string first_output;
    int64_t peak_bytes = 0;  // the process's peak resident set at the end
};

// Checks the whole command line (parameters, frame patterns and list,
// output format) before any file is read, then renders every frame in order.
// Warnings go to `log`, and, when `log` is not a terminal, one line per frame
// (its number, its output file and the milliseconds it took). Errors are
// thrown (UsageError, FileError, EffectError) and stop the run, leaving the
// frames already written; with continue_on_error a frame's FileError or
// EffectError is logged and the run goes on. A cancel throws Interrupted
// saying how many frames were written.
RenderSummary run_render(Effect& effect, const RenderOptions& options, std::FILE* log = stderr);

// The frames of a run: a list of numbered frames, or (empty) one picture
// without a number. Checks the frame patterns of the names against it and
// throws UsageError or, for a pattern no file matches, FileError.
FrameList plan_frames(const RenderOptions& options);

}  // namespace velora::cli
