// Which channels of a file the effect would take as U, V and mask when its
// "UV source" is "EXR channels (R, G, B)". The CLI asks before rendering, so
// that a pass the effect cannot use is reported instead of giving an empty
// frame.
#pragma once

#include <string>
#include <vector>

namespace velora::cli {

// Channel indices of the three roles; -1 where no channel fits.
struct UVChannels {
    int u = -1;
    int v = -1;
    int mask = -1;
    bool complete() const { return u >= 0 && v >= 0 && mask >= 0; }
};

// The effect's rules: first the exact names "R", "G", "B"; then, for roles
// still empty, names ending in ".R"/".red", ".G"/".green", ".B"/".blue" with at
// least one character before the dot. Case matters, and the first channel in
// file order that fits a role takes it.
UVChannels find_uv_channels(const std::vector<std::string>& names);

}  // namespace velora::cli
