#include "inspect/channels.h"

#include <string_view>

namespace velora {
namespace {

// A name ends in `suffix` with at least one character before it: ".R" alone
// is not a U channel, "x.R" is. Compared byte by byte, so case matters.
bool has_suffix(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool usable(const PassChannel& c) { return c.dimension == 1; }

}  // namespace

ChannelChoice find_uv_channels(const std::vector<PassChannel>& channels) {
    ChannelChoice choice;
    const int32_t count = static_cast<int32_t>(channels.size());
    // First scan: exact names; the first channel matching a role wins.
    for (int32_t i = 0; i < count; ++i) {
        if (!usable(channels[i])) continue;
        const std::string& n = channels[i].name;
        if (choice.u < 0 && n == "R") choice.u = i;
        if (choice.v < 0 && n == "G") choice.v = i;
        if (choice.mask < 0 && n == "B") choice.mask = i;
    }
    if (choice.found()) return choice;
    // Second scan, only for the roles still empty: layer-qualified names.
    for (int32_t i = 0; i < count; ++i) {
        if (!usable(channels[i])) continue;
        const std::string_view n = channels[i].name;
        if (choice.u < 0 && (has_suffix(n, ".R") || has_suffix(n, ".red"))) choice.u = i;
        if (choice.v < 0 && (has_suffix(n, ".G") || has_suffix(n, ".green"))) choice.v = i;
        if (choice.mask < 0 && (has_suffix(n, ".B") || has_suffix(n, ".blue"))) choice.mask = i;
    }
    return choice;
}

}  // namespace velora
