// Smart pre-render: the layers and rectangles the effect asks the host for,
// and the record it hands on to the following smart render.
#pragma once

#include "hostapi/effect_api.h"
#include "hostapi/smart_render_api.h"

namespace velora {

// Checkout ids under which pre-render asks for layers; smart render gets the
// pixels back by the same ids.
enum CheckoutId : A_long {
    kCheckoutInput = 0,          // the UV pass, grown by a margin
    kCheckoutTextureExtent = 1,  // the texture over the request, to learn its full extent
    kCheckoutTexture = 2,        // the texture whole
    kCheckoutGlare = 3           // the glare layer, only when glare is on
};

// Pixels the input is grown by on every side, so that neighbourhood reads of
// the UV pass near the output's edge see real data.
inline constexpr A_long kInputMargin = 2;

// Handed from pre-render to smart render through the host; the host frees it
// with DeletePreRenderData.
struct PreRenderData {
    A_long input_ref_width = 0;  // the input layer at full resolution
    A_long input_ref_height = 0;
    A_long texture_ref_width = 0;  // the texture layer at full resolution
    A_long texture_ref_height = 0;
    bool glare_on = false;  // a glare amount above 0, so the glare layer was checked out
};

// Frees a PreRenderData made by pre-render; null is ignored.
void DeletePreRenderData(void* pre_render_data);

// True when the rectangle holds no pixel (left >= right or top >= bottom).
bool IsEmptyRect(const PF_LRect& r);

// Grows `dst` to the bounding box of itself and `src`. An empty `dst` becomes
// a copy of `src`, whatever `src` holds; an empty `src` leaves `dst` alone.
void UnionLRect(const PF_LRect& src, PF_LRect& dst);

// Handles PF_Cmd_SMART_PRE_RENDER; `extra` is the host's PF_PreRenderExtra.
PF_Err SmartPreRender(PF_InData* in_data, PF_PreRenderExtra* extra);

}  // namespace velora
