#include "host/smart_render.h"

namespace velora {

// FIXME: renders nothing yet; the frame is produced once the channel lookup
// and the render orchestration are in.
PF_Err SmartRender(PF_InData* /*in_data*/, PF_OutData* /*out_data*/, PF_SmartRenderExtra* /*extra*/) {
    return PF_Err_NONE;
}

}  // namespace velora
