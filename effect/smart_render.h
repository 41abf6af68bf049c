// Smart render: one frame (or region of it) from the layers pre-render asked
// for, through the row callbacks on the host's threads.
#pragma once

#include <cstdint>

#include "base/views.h"
#include "hostapi/effect_api.h"
#include "hostapi/smart_render_api.h"

namespace velora {

// A rectangle of UV-pass pixels; right and bottom exclusive.
struct CleanRegion {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The part of the UV pass, in its buffer coordinates, that the output buffer
// reads through the steps, grown by a margin of 3 pixels for the cleaner's
// windows and clipped to the U plane. Empty (right <= left or bottom <= top)
// when the output lies beyond the plane. Sums and margins are formed in 64
// bits and saturate, so a buffer near the ends of the coordinate range gives
// an empty or clipped region, never an overflow.
CleanRegion CleaningRegion(const PF_EffectWorld& output, const UVSource& source);

// Handles PF_Cmd_SMART_RENDER; `extra` is the host's PF_SmartRenderExtra.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

}  // namespace velora
