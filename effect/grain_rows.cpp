#include "effect/grain_rows.h"

namespace velora {

PF_Err GrainRow(void* refcon, A_long thread_index, A_long row, A_long /*iterations*/) noexcept {
    const GrainRowContext& ctx = *static_cast<const GrainRowContext*>(refcon);
    run_grain_row(*ctx.cleaner, ctx.pass, row, thread_index);
    if (thread_index != 0) return PF_Err_NONE;
    return ctx.in_data->inter.abort(ctx.in_data->effect_ref);
}

}  // namespace velora
