// Smart render's callbacks: the pixels of a layer pre-render checked out,
// given back, and the output world. A world stays valid until the command
// ends, checked in or not.
#include "minihost/host_call.h"
#include "minihost/lent_worlds.h"

namespace velora::minihost::detail {

namespace {

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long id, PF_EffectWorld** pixels) {
    PF_Err answer;
    Context* ctx = Enter(Call::CheckoutLayerPixels, Caller::by_ref(effect_ref), id, answer);
    if (!ctx) return answer;
    if (pixels == nullptr) return Refuse(*ctx, Call::CheckoutLayerPixels, id, "no place for the world");
    std::unique_lock lock(ctx->mutex);
    auto found = ctx->checkout_by_id.find(id);
    if (found == ctx->checkout_by_id.end()) {
        lock.unlock();
        return Refuse(*ctx, Call::CheckoutLayerPixels, id, "an id pre-render did not check out");
    }
    const LayerCheckout c = ctx->checkouts[found->second];
    auto layer = ctx->layer(c.index);
    if (!layer) {
        *pixels = nullptr;
        lock.unlock();
        ctx->ledger.log(Call::CheckoutLayerPixels, id, PF_Err_NONE, "none");
        return PF_Err_NONE;
    }
    auto& slot = ctx->pixels[id];
    if (!slot) slot = MakePixels(*ctx, c, layer);
    *pixels = &slot->world;
    ctx->pixels_checked_in[id] = false;
    lock.unlock();
    ctx->ledger.count_lent(Loan::LayerPixels);
    ctx->ledger.log(Call::CheckoutLayerPixels, id, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long id) {
    PF_Err injected;
    Context* ctx = Enter(Call::CheckinLayerPixels, Caller::by_ref(effect_ref), id, injected, OnFault::Defer);
    if (!ctx) return injected;
    std::unique_lock lock(ctx->mutex);
    auto it = ctx->pixels_checked_in.find(id);
    if (it == ctx->pixels_checked_in.end() || it->second) {
        lock.unlock();
        return Refuse(*ctx, Call::CheckinLayerPixels, id, "an id whose pixels are not checked out");
    }
    it->second = true;  // the world itself stays valid until the command ends
    lock.unlock();
    ctx->ledger.count_returned(Loan::LayerPixels);
    ctx->ledger.log(Call::CheckinLayerPixels, id, injected);
    return injected;
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    PF_Err answer;
    Context* ctx = Enter(Call::CheckoutOutput, Caller::by_ref(effect_ref), 0, answer);
    if (!ctx) return answer;
    if (output == nullptr) return Refuse(*ctx, Call::CheckoutOutput, 0, "no place for the world");
    const Rect r{ctx->result_rect.left, ctx->result_rect.top, ctx->result_rect.right, ctx->result_rect.bottom};
    if (ctx->no_output || r.empty()) {
        *output = nullptr;
        ctx->ledger.log(Call::CheckoutOutput, 0, PF_Err_NONE, "none");
        return PF_Err_NONE;
    }
    std::unique_lock lock(ctx->mutex);
    if (!ctx->output) ctx->output = MakeOutput(*ctx, r);
    *output = &ctx->output->world;
    lock.unlock();
    ctx->ledger.count_lent(Loan::Output);
    ctx->ledger.log(Call::CheckoutOutput, 0, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_SmartRenderCallbacks kSmartRenderCallbacks = {&CheckoutLayerPixels, &CheckinLayerPixels, &CheckoutOutput};

}  // namespace

PF_SmartRenderCallbacks* SmartRenderCallbacks() { return &kSmartRenderCallbacks; }

}  // namespace velora::minihost::detail
