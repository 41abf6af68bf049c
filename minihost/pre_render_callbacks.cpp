// Smart pre-render's callbacks: checkout_layer records what the effect asks
// of a layer, failed checkouts too, and answers the layer's rectangles at the
// frame's downsample as a host does.
#include <string>

#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long id, const PF_RenderRequest* request,
                     A_long what_time, A_long time_step, A_u_long time_scale, PF_CheckoutResult* result) {
    LayerCheckout c;
    c.index = index;
    c.id = id;
    c.time = {what_time, time_step, time_scale};
    if (request) c.request = *request;
    Context* ctx = Enter(Call::CheckoutLayer, Caller::by_ref(effect_ref), id, c.error, OnFault::Defer);
    if (!ctx) return c.error;
    if (c.error == 0 && (request == nullptr || result == nullptr)) {
        ctx->ledger.misuse("checkout_layer without a request or a result");
        c.error = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (c.error == 0 && (index < 0 || static_cast<size_t>(index) >= ctx->params.size())) c.error = PF_Err_INVALID_INDEX;
    if (c.error == 0 && ctx->params[static_cast<size_t>(index)].param_type != PF_Param_LAYER) {
        ctx->ledger.misuse("checkout_layer of " + ParamLabel(*ctx, index) + ", which is not a layer");
        c.error = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (c.error == 0) {
        PF_CheckoutResult r{};
        r.par = {1, 1};
        if (auto layer = ctx->layer(index)) {
            const Rect bounds = ScaledBounds(*layer, ctx->downsample_x, ctx->downsample_y);
            const Rect want{request->rect.left, request->rect.top, request->rect.right, request->rect.bottom};
            const Rect got = intersect(want, bounds);
            r.result_rect = {got.left, got.top, got.right, got.bottom};
            r.max_result_rect = {bounds.left, bounds.top, bounds.right, bounds.bottom};
            r.ref_width = layer->pixels().width();
            r.ref_height = layer->pixels().height();
        }
        *result = r;
        c.result = r;
    }
    {
        std::lock_guard lock(ctx->mutex);
        ctx->checkouts.push_back(c);
        if (c.error == 0) ctx->checkout_by_id[id] = ctx->checkouts.size() - 1;
    }
    ctx->ledger.log(Call::CheckoutLayer, id, c.error);
    return c.error;
}

PF_Err GuidMixIn(PF_ProgPtr, A_u_long, const void*) { return PF_Err_NONE; }

PF_PreRenderCallbacks kPreRenderCallbacks = {&CheckoutLayer, &GuidMixIn};

}  // namespace

PF_PreRenderCallbacks* PreRenderCallbacks() { return &kPreRenderCallbacks; }

}  // namespace velora::minihost::detail
