#include "effect/render_rows.h"

namespace velora {

OutputRows OutputRowsOf(const PF_EffectWorld& world, PixelDepth depth) {
    OutputRows rows;
    rows.data = static_cast<unsigned char*>(world.data);
    rows.row_bytes = world.rowbytes;
    rows.width = world.width;
    rows.origin_x = world.origin_x;
    rows.origin_y = world.origin_y;
    rows.depth = depth;
    return rows;
}

PF_Err RenderRow(void* refcon, A_long thread_index, A_long row, A_long /*iterations*/) noexcept {
    const RenderRowContext& ctx = *static_cast<const RenderRowContext*>(refcon);
    render_row(ctx.job, row);
    // One thread polls, once per row it finished, so a cancel is seen quickly
    // without every thread calling into the host.
    if (thread_index != 0) return PF_Err_NONE;
    return ctx.in_data->inter.abort(ctx.in_data->effect_ref);
}

}  // namespace velora
