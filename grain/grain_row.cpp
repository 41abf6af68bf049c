#include "grain/grain_row.h"

namespace velora {

PF_Err GrainRow(void* refcon, A_long thread_index, A_long row, A_long /*iterations*/) noexcept {
    const GrainRowContext& ctx = *static_cast<const GrainRowContext*>(refcon);
    if (ctx.pass == 1) ctx.cleaner->median_row(row);
    else if (ctx.pass == 0) ctx.cleaner->seed_row(row);
    else ctx.cleaner->fit_row(row);

    if (thread_index != 0) return PF_Err_NONE;
    return ctx.in_data->inter.abort(ctx.in_data->effect_ref);
}

}  // namespace velora
