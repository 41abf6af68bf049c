// The `torvia inspect` command: reads a UV pass (and a texture, for its
// size) with the command line's own image reader, prints the report, and
// writes the heatmap.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace velora::cli {

struct InspectOptions {
    std::string pass;
    std::string texture;  // empty: no texture
    std::string heatmap;  // empty: no heatmap
    bool json = false;
    bool verbose = false;  // the text report with the measurements' own numbers
    int uv_part = -1;      // the part of a multi-part EXR to read alone; -1: every part
    // The pass's channels, chosen as `torvia render` chooses them: a layer,
    // or U,V[,MASK] named outright; empty: the default choice.
    std::string uv_layer;
    std::string uv_channels;
    std::string view;  // a multi-view EXR's view; empty: its default
    // The frame read from a pass name with a frame pattern; none: the first
    // frame found.
    std::optional<int> frame;
};

// Prints the report (or the JSON object) on `out`. A missing or unreadable
// file throws the command line's FileError; a heatmap without a texture, or
// --frame for a name without a frame pattern, its UsageError. The line
// saying which channels were taken, and notes about the heatmap, go to `log`.
void run_inspect(const InspectOptions& options, std::FILE* out, std::FILE* log);

}  // namespace velora::cli
