// The UV pass read from the input layer's auxiliary channels (such as the
// extra channels of a multi-channel EXR): which three channels serve as U, V
// and the mask, chosen by name, and their checkout as float planes.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "base/views.h"
#include "host/pre_render.h"
#include "hostapi/effect.h"
#include "hostapi/suites.h"

namespace velora {

enum ChannelRole { kRoleU = 0, kRoleV = 1, kRoleMask = 2, kRoleCount = 3 };

// What the name scans need to know of one channel. `found` is false when the
// host could not describe it; such a channel is skipped.
struct ChannelEntry {
    std::string_view name;
    PF_DataType data_type = 0;
    A_long dimension = 0;
    bool found = false;
};

// The channel index chosen for each role, -1 where none was found.
struct ChannelChoice {
    A_long index[kRoleCount] = {-1, -1, -1};
    bool complete() const { return index[kRoleU] >= 0 && index[kRoleV] >= 0 && index[kRoleMask] >= 0; }
};

namespace detail {

// A channel can carry a UV role only when it is described, typed and holds
// one value per pixel.
inline bool usable_channel(const ChannelEntry& e) { return e.found && e.data_type != 0 && e.dimension == 1; }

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
void scan_channels(A_long count, Describe& describe, Take& take, Match match, ChannelChoice& choice) {
    for (A_long i = 0; i < count; ++i) {
        const ChannelEntry e = describe(i);
        if (!usable_channel(e)) continue;
        for (int r = kRoleU; r < kRoleCount; ++r) {
            const ChannelRole role = static_cast<ChannelRole>(r);
            if (choice.index[role] < 0 && match(role, e.name)) {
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
// for the roles still empty. `describe(i)` gives channel i's ChannelEntry and
// is called once per channel per pass; `take(role, i)` is told of every choice
// as it is made.
template <typename Describe, typename Take>
ChannelChoice ChooseChannels(A_long count, Describe&& describe, Take&& take) {
    ChannelChoice choice;
    detail::scan_channels(count, describe, take, detail::matches_exact, choice);
    if (!choice.complete()) detail::scan_channels(count, describe, take, detail::matches_suffix, choice);
    return choice;
}

// The same choice over a list of entries.
ChannelChoice ChooseChannels(std::span<const ChannelEntry> entries);

// A channel's name as the host stores it: up to the first zero, and never
// past the end of the field.
inline std::string_view ChannelName(const PF_ChannelDesc& d) {
    return {d.name, strnlen(d.name, sizeof d.name)};
}

// The state of one role during one smart render.
struct ChannelSlot {
    PF_ChannelRef ref{};
    PF_ChannelDesc desc{};
    PF_ChannelChunk chunk{};
    bool found = false;
    bool checked_out = false;  // must be checked in at the end of the render
};

using ChannelSlots = ChannelSlot[kRoleCount];

// What the channel lookup leaves for the render.
struct UVChannelsResult {
    PF_Err err = PF_Err_NONE;  // a failed checkout: nothing is to be rendered
    bool uv_missing = true;    // no usable UV pass; the render shows its constant pixel
};

// Finds the three channels of the input layer, checks them out as floats in
// the order U, V, mask and points `source`'s planes into them, with the steps
// from the full-resolution input size in `pre` (null: steps stay 1) and the
// downsample factors. Every chunk checked out is marked in its slot, also when
// a later one fails, so that CheckinUVChannels gives it back.
UVChannelsResult LoadUVChannels(PF_InData* in_data, const PF_ChannelSuite1& suite, ChannelSlots& slots,
                                const PreRenderData* pre, double downsample_x, double downsample_y,
                                UVSource& source);

// Checks in every chunk marked in `slots`, U, V, mask; returns the first
// check-in error, after trying them all.
PF_Err CheckinUVChannels(PF_InData* in_data, const PF_ChannelSuite1& suite, ChannelSlots& slots);

// UV-pass pixels per output pixel: a channel `channel_size` pixels wide for a
// layer `ref_size` wide at full resolution, rendered at `downsample`. A step
// within 1e-6 of 1 is exactly 1, so full-resolution renders read pixel for pixel.
double ChannelStep(A_long channel_size, A_long ref_size, double downsample);

}  // namespace velora
