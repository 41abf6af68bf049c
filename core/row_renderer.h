// The final render's row callback: shades every pixel of one output row, adds
// the screen glare and encodes the result at the output's depth.
#pragma once

#include "base/settings.h"
#include "base/views.h"
#include "hostapi/effect_api.h"

namespace velora {

// Everything a row needs, filled once per render by smart render and only
// read by the row calls, from any number of threads at once.
struct RenderRowContext {
    PF_InData* in_data = nullptr;            // for the cancellation poll only
    PF_EffectWorld* output_world = nullptr;  // the buffer the rows are written to
    PixelDepth output_depth = PixelDepth::Bits8;
    const UVSource* source = nullptr;
    const Texture* texture = nullptr;
    const Settings* settings = nullptr;
    bool uv_missing = false;           // no UV pass: every pixel is the constant pixel
    const PixelView* glare = nullptr;  // null when there is no glare to add
    float glare_amount = 0.0f;         // "Glare amount" / 100
};

// The iterate callback: renders output row `row` (0-based, in the output
// buffer) of the RenderRowContext at `refcon`. After the row, the call on
// thread 0 polls the host's abort callback and returns its result; other
// threads return PF_Err_NONE without calling the host. `iterations` is unused.
PF_Err RenderRow(void* refcon, A_long thread_index, A_long row, A_long iterations) noexcept;

}  // namespace velora
