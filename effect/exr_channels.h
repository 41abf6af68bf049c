// The UV pass read from the input layer's auxiliary channels (such as the
// extra channels of a multi-channel EXR): which three channels serve as U, V
// and the mask, chosen by name, and their checkout as float planes.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "base/views.h"
#include "effect/pre_render.h"
#include "hostapi/effect_api.h"
#include "hostapi/suites.h"
#include "model/uv_source.h"

namespace velora {

// What the name scans need to know of one channel. `found` is false when the
// host could not describe it; such a channel is skipped.
struct ChannelEntry {
    std::string_view name;
    PF_DataType data_type = 0;
    A_long dimension = 0;
    bool found = false;
};

// A channel can carry a UV role only when it is described, typed and holds
// one value per pixel.
inline bool UsableChannel(const ChannelEntry& e) { return e.found && e.data_type != 0 && e.dimension == 1; }

// The effect's name scans (model/uv_source.h) over the host's channels:
// `describe(i)` gives channel i's ChannelEntry, `take(role, i)` is told of
// every choice as it is made.
template <typename Describe, typename Take>
ChannelRoles ChooseChannels(A_long count, Describe&& describe, Take&& take) {
    return choose_uv_channels(
        count,
        [&describe](int32_t i) {
            const ChannelEntry e = describe(i);
            return ScanChannel{e.name, UsableChannel(e)};
        },
        take);
}

// The same choice over a list of entries.
ChannelRoles ChooseChannels(std::span<const ChannelEntry> entries);

// A channel's name as the host stores it: up to the first zero, and never
// past the end of the field.
inline std::string_view ChannelName(const PF_ChannelDesc& d) { return {d.name, strnlen(d.name, sizeof d.name)}; }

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
                                const PreRenderData* pre, double downsample_x, double downsample_y, UVSource& source);

// Checks in every chunk marked in `slots`, U, V, mask; returns the first
// check-in error, after trying them all.
PF_Err CheckinUVChannels(PF_InData* in_data, const PF_ChannelSuite1& suite, ChannelSlots& slots);

// UV-pass pixels per output pixel: a channel `channel_size` pixels wide for a
// layer `ref_size` wide at full resolution, rendered at `downsample`. A step
// within 1e-6 of 1 is exactly 1, so full-resolution renders read pixel for pixel.
double ChannelStep(A_long channel_size, A_long ref_size, double downsample);

}  // namespace velora
