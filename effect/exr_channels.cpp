#include "effect/exr_channels.h"

#include <cmath>

namespace velora {

ChannelRoles ChooseChannels(std::span<const ChannelEntry> entries) {
    const A_long count = static_cast<A_long>(entries.size());
    return ChooseChannels(
        count, [&](A_long i) { return entries[static_cast<size_t>(i)]; }, [](ChannelRole, A_long) {});
}

double ChannelStep(A_long channel_size, A_long ref_size, double downsample) {
    const double step = static_cast<double>(channel_size) / (static_cast<double>(ref_size) * downsample);
    return std::fabs(step - 1.0) < 0.000001 ? 1.0 : step;
}

namespace {

// A plane over one checked-out float chunk; chunks start at the layer's
// origin.
PlaneView ChunkPlane(const PF_ChannelChunk& c) {
    PlaneView p;
    p.data = static_cast<const unsigned char*>(c.dataPV);
    p.pixel_stride = 4 * static_cast<int64_t>(c.dimensionL);
    p.row_bytes = c.row_bytesL;
    p.width = c.widthL;
    p.height = c.heightL;
    p.origin_x = 0;
    p.origin_y = 0;
    p.depth = PixelDepth::Float32;
    return p;
}

}  // namespace

UVChannelsResult LoadUVChannels(PF_InData* in_data, const PF_ChannelSuite1& suite, ChannelSlots& slots,
                                const PreRenderData* pre, double downsample_x, double downsample_y, UVSource& source) {
    UVChannelsResult result;  // uv_missing until all three are in hand
    PF_ProgPtr effect = in_data->effect_ref;

    // A layer whose channels cannot be counted has no UV pass; that is not
    // an error of the render.
    A_long count = 0;
    if (suite.PF_GetLayerChannelCount(effect, 0, &count) != PF_Err_NONE) return result;

    // The scans see each channel through the host's description; a channel
    // the host cannot describe is skipped. The reference and description of
    // the channel described last are what a choice takes.
    PF_ChannelRef ref;
    PF_ChannelDesc desc;
    auto describe = [&](A_long i) {
        PF_Boolean found = 0;
        std::memset(&ref, 0, sizeof ref);
        std::memset(&desc, 0, sizeof desc);
        const PF_Err err = suite.PF_GetLayerChannelIndexedRefAndDesc(effect, 0, i, &found, &ref, &desc);
        ChannelEntry e;
        if (err != PF_Err_NONE || !found) return e;
        e.found = true;
        e.name = ChannelName(desc);
        e.data_type = desc.data_type;
        e.dimension = desc.dimension;
        return e;
    };
    auto take = [&](ChannelRole role, A_long) {
        slots[role].ref = ref;
        slots[role].desc = desc;
        slots[role].found = true;
    };
    if (!ChooseChannels(count, describe, take).complete()) return result;

    for (ChannelSlot& s : slots) {
        std::memset(&s.chunk, 0, sizeof s.chunk);
        const PF_Err err = suite.PF_CheckoutLayerChannel(effect, &s.ref, in_data->current_time, in_data->time_step,
                                                         in_data->time_scale, PF_DataType_FLOAT, &s.chunk);
        if (err != PF_Err_NONE) {
            result.err = err;
            result.uv_missing = false;
            return result;
        }
        s.checked_out = true;
        if (s.chunk.dataPV == nullptr || s.chunk.data_type != PF_DataType_FLOAT) return result;
    }

    source.u = ChunkPlane(slots[kRoleU].chunk);
    source.v = ChunkPlane(slots[kRoleV].chunk);
    source.mask = ChunkPlane(slots[kRoleMask].chunk);
    if (pre != nullptr && pre->input_ref_width > 0 && pre->input_ref_height > 0) {
        source.step_x = ChannelStep(slots[kRoleU].chunk.widthL, pre->input_ref_width, downsample_x);
        source.step_y = ChannelStep(slots[kRoleU].chunk.heightL, pre->input_ref_height, downsample_y);
    }
    result.uv_missing = false;
    return result;
}

PF_Err CheckinUVChannels(PF_InData* in_data, const PF_ChannelSuite1& suite, ChannelSlots& slots) {
    PF_Err first = PF_Err_NONE;
    for (ChannelSlot& s : slots) {
        if (!s.checked_out) continue;
        const PF_Err err = suite.PF_CheckinLayerChannel(in_data->effect_ref, &s.ref, &s.chunk);
        s.checked_out = false;
        if (first == PF_Err_NONE) first = err;
    }
    return first;
}

}  // namespace velora
