#include "effect/pre_render.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "effect/param_setup.h"

namespace velora {

namespace {

// r grown by n on every side; the sums are formed in 64 bits and saturate, so
// a rectangle at the ends of the coordinate range cannot overflow.
PF_LRect Grow(const PF_LRect& r, A_long n) {
    auto add = [](A_long v, int64_t d) {
        const int64_t s = static_cast<int64_t>(v) + d;
        return static_cast<A_long>(
            std::clamp<int64_t>(s, std::numeric_limits<A_long>::min(), std::numeric_limits<A_long>::max()));
    };
    return {add(r.left, -n), add(r.top, -n), add(r.right, n), add(r.bottom, n)};
}

PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

PF_Err CheckoutLayer(PF_InData* in_data, PF_PreRenderExtra* extra, PF_ParamIndex index, A_long id,
                     const PF_RenderRequest& req, PF_CheckoutResult& result) {
    result = PF_CheckoutResult{};
    return extra->cb->checkout_layer(in_data->effect_ref, index, id, &req, in_data->current_time, in_data->time_step,
                                     in_data->time_scale, &result);
}

// The output request for a whole layer in all four channels.
PF_RenderRequest ArgbRequest(const PF_RenderRequest& output_request) {
    PF_RenderRequest req = output_request;
    req.channel_mask = PF_ChannelMask_ARGB;
    req.preserve_rgb_of_zero_alpha = false;
    return req;
}

}  // namespace

void DeletePreRenderData(void* pre_render_data) { delete static_cast<PreRenderData*>(pre_render_data); }

bool IsEmptyRect(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

void UnionLRect(const PF_LRect& src, PF_LRect& dst) {
    if (IsEmptyRect(dst)) {
        dst = src;
    } else if (!IsEmptyRect(src)) {
        dst.left = std::min(dst.left, src.left);
        dst.top = std::min(dst.top, src.top);
        dst.right = std::max(dst.right, src.right);
        dst.bottom = std::max(dst.bottom, src.bottom);
    }
}

PF_Err SmartPreRender(PF_InData* in_data, PF_PreRenderExtra* extra) {
    const PF_RenderRequest& output_request = extra->input->output_request;
    PF_Err err = PF_Err_NONE;

    // The UV pass with a margin, keeping the colour of transparent pixels:
    // U and V live in RGB and must survive a zero alpha.
    PF_RenderRequest req = output_request;
    req.preserve_rgb_of_zero_alpha = true;
    req.rect = Grow(output_request.rect, kInputMargin);
    PF_CheckoutResult input;
    if ((err = CheckoutLayer(in_data, extra, kParamInput, kCheckoutInput, req, input))) return err;

    // The texture is sampled anywhere the UV pass points, so it is asked for
    // whole: first over the request to learn its bounds, then over them.
    req = ArgbRequest(output_request);
    PF_CheckoutResult extent;
    if ((err = CheckoutLayer(in_data, extra, kParamTextureLayer, kCheckoutTextureExtent, req, extent))) return err;
    req.rect = extent.max_result_rect;
    PF_CheckoutResult texture;
    if ((err = CheckoutLayer(in_data, extra, kParamTextureLayer, kCheckoutTexture, req, texture))) return err;

    PF_ParamDef amount = ClearedParamDef();
    if ((err = in_data->inter.checkout_param(in_data->effect_ref, kParamGlareAmount, in_data->current_time,
                                             in_data->time_step, in_data->time_scale, &amount)))
        return err;
    const double glare_amount = amount.u.fs_d.value;
    if ((err = in_data->inter.checkin_param(in_data->effect_ref, &amount))) return err;

    const bool glare_on = glare_amount > 0.0;  // NaN counts as off
    if (glare_on) {
        req = ArgbRequest(output_request);
        PF_CheckoutResult glare;
        if ((err = CheckoutLayer(in_data, extra, kParamGlareLayer, kCheckoutGlare, req, glare))) return err;
    }

    // The output covers the request where the UV pass exists; the margin is
    // for reading only and does not enlarge it.
    PF_PreRenderOutput& out = *extra->output;
    UnionLRect(Intersect(output_request.rect, input.max_result_rect), out.result_rect);
    UnionLRect(input.max_result_rect, out.max_result_rect);

    PreRenderData* data = new (std::nothrow) PreRenderData;
    if (data == nullptr) return PF_Err_OUT_OF_MEMORY;
    data->input_ref_width = input.ref_width;
    data->input_ref_height = input.ref_height;
    data->texture_ref_width = texture.ref_width;
    data->texture_ref_height = texture.ref_height;
    data->glare_on = glare_on;
    out.pre_render_data = data;
    out.delete_pre_render_data_func = DeletePreRenderData;
    return PF_Err_NONE;
}

}  // namespace velora
