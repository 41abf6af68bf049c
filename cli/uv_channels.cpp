#include "cli/uv_channels.h"

namespace velora::cli {
namespace {

// True when `name` ends in `suffix` with at least one character before it.
bool has_suffix(const std::string& name, const char* suffix) {
    const std::string s(suffix);
    return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

UVChannels find_uv_channels(const std::vector<std::string>& names) {
    UVChannels found;
    int* roles[3] = {&found.u, &found.v, &found.mask};
    static const char* const kExact[3] = {"R", "G", "B"};
    static const char* const kShort[3] = {".R", ".G", ".B"};
    static const char* const kLong[3] = {".red", ".green", ".blue"};
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        for (int r = 0; r < 3; ++r)
            if (*roles[r] < 0 && names[i] == kExact[r]) *roles[r] = i;
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        for (int r = 0; r < 3; ++r)
            if (*roles[r] < 0 && (has_suffix(names[i], kShort[r]) || has_suffix(names[i], kLong[r])))
                *roles[r] = i;
    return found;
}

}  // namespace velora::cli
