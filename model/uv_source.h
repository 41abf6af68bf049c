// Where the effect finds its UV pass on the layer it is applied to: which of
// the layer's own channels serve each role under "UV source" and "Mask from",
// and the name scans that choose three named channels (such as a multi-channel
// EXR's) as U, V and the mask. Host-free, so that the effect, the command line
// and the pass analysis all apply the same rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/params.h"

namespace velora {

enum ChannelRole { kRoleU = 0, kRoleV = 1, kRoleMask = 2, kRoleCount = 3 };

// One channel as the name scans see it: its name, and whether it can carry a
// role at all (a channel must be described, typed and hold one value per
// pixel; the caller knows how to tell).
struct ScanChannel {
    std::string_view name;
    bool usable = true;
};

// The channel index chosen for each role, -1 where none was found.
struct ChannelRoles {
    int32_t index[kRoleCount] = {-1, -1, -1};
    bool complete() const { return index[kRoleU] >= 0 && index[kRoleV] >= 0 && index[kRoleMask] >= 0; }
};

namespace detail {

inline constexpr std::string_view kExactNames[kRoleCount] = {"R", "G", "B"};
inline constexpr std::string_view kShortSuffixes[kRoleCount] = {".R", ".G", ".B"};
inline constexpr std::string_view kLongSuffixes[kRoleCount] = {".red", ".green", ".blue"};

// A layer-qualified name such as "uv.R" or "pass.blue": the suffix must
// follow at least one character, so ".R" alone is not a U channel. Case matters.
inline bool has_suffix(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.ends_with(suffix);
}

inline bool matches_exact(ChannelRole role, std::string_view name) { return name == kExactNames[role]; }

inline bool matches_suffix(ChannelRole role, std::string_view name) {
    return has_suffix(name, kShortSuffixes[role]) || has_suffix(name, kLongSuffixes[role]);
}

// One pass over channels 0..count-1: every usable channel is tried against
// each role still empty, U first; the lowest index that matches a role wins.
template <typename Describe, typename Take, typename Match>
void scan_channels(int32_t count, Describe& describe, Take& take, Match match, ChannelRoles& choice) {
    for (int32_t i = 0; i < count; ++i) {
        const ScanChannel c = describe(i);
        if (!c.usable) continue;
        for (int r = kRoleU; r < kRoleCount; ++r) {
            const ChannelRole role = static_cast<ChannelRole>(r);
            if (choice.index[role] < 0 && match(role, c.name)) {
                choice.index[role] = i;
                take(role, i);
            }
        }
    }
}

}  // namespace detail

// Chooses the U, V and mask channels among `count` channels. Exact names
// ("R", "G", "B") come first; only when they leave a role empty does a second
// pass look for qualified names ("x.R"/"x.red", "x.G"/"x.green", "x.B"/"x.blue")
// for the roles still empty. `describe(i)` gives channel i as a ScanChannel
// and is called once per channel per pass; `take(role, i)` is told of every
// choice as it is made.
template <typename Describe, typename Take>
ChannelRoles choose_uv_channels(int32_t count, Describe&& describe, Take&& take) {
    ChannelRoles choice;
    detail::scan_channels(count, describe, take, detail::matches_exact, choice);
    if (!choice.complete()) detail::scan_channels(count, describe, take, detail::matches_suffix, choice);
    return choice;
}

// The same choice over a list of channels.
inline ChannelRoles choose_uv_channels(std::span<const ScanChannel> channels) {
    return choose_uv_channels(
        static_cast<int32_t>(channels.size()), [&](int32_t i) { return channels[static_cast<size_t>(i)]; },
        [](ChannelRole, int32_t) {});
}

// The same choice over channel names, every one usable (a file's channels
// all hold one value per pixel).
inline ChannelRoles choose_uv_channels(std::span<const std::string> names) {
    return choose_uv_channels(
        static_cast<int32_t>(names.size()), [&](int32_t i) { return ScanChannel{names[static_cast<size_t>(i)]}; },
        [](ChannelRole, int32_t) {});
}

// The channels of the layer's own four-channel pixels, in their order.
enum LayerChannel : int32_t { kLayerAlpha = 0, kLayerRed = 1, kLayerGreen = 2, kLayerBlue = 3, kLayerNone = -1 };

// Where each role of the UV pass comes from. With `named_channels`, the
// roles the layer's pixels do not serve come from the three named channels
// the scans choose; otherwise every role has a layer channel.
struct UVSourcePlan {
    bool named_channels = false;
    LayerChannel layer_channel[kRoleCount] = {kLayerNone, kLayerNone, kLayerNone};
};

// Reading the layer's pixels, U comes from red, V from green and the mask
// from blue; reading named channels, all three come from the channels the
// scans choose. A mask from alpha is the layer's own alpha under either
// source.
constexpr UVSourcePlan plan_uv_source(UVSourceChoice source, MaskFrom mask_from) {
    UVSourcePlan p;
    p.named_channels = source == UVSourceChoice::ExrChannels;
    if (!p.named_channels) {
        p.layer_channel[kRoleU] = kLayerRed;
        p.layer_channel[kRoleV] = kLayerGreen;
        p.layer_channel[kRoleMask] = kLayerBlue;
    }
    if (mask_from == MaskFrom::Alpha) p.layer_channel[kRoleMask] = kLayerAlpha;
    return p;
}

}  // namespace velora
