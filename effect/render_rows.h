// The final render's row callback for the host's iterate suite: renders one
// output row through the render core, then polls the host's abort.
#pragma once

#include "base/settings.h"
#include "core/row_renderer.h"
#include "hostapi/effect_api.h"

namespace velora {

// What the row callback reads, filled once per render by smart render and
// only read by the row calls, from any number of threads at once.
struct RenderRowContext {
    PF_InData* in_data = nullptr;  // for the cancellation poll only
    RowJob job;
};

// The rows of a host world at a depth, as the render core writes them.
OutputRows OutputRowsOf(const PF_EffectWorld& world, PixelDepth depth);

// The iterate callback: renders output row `row` (0-based, in the output
// buffer) of the RenderRowContext at `refcon`. After the row, the call on
// thread 0 polls the host's abort callback and returns its result; other
// threads return PF_Err_NONE without calling the host. `iterations` is unused.
PF_Err RenderRow(void* refcon, A_long thread_index, A_long row, A_long iterations) noexcept;

}  // namespace velora
