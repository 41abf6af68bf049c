// Smart render: one frame (or region of it) from the layers pre-render asked
// for, through the row callbacks on the host's threads.
#pragma once

#include "hostapi/effect.h"
#include "hostapi/smart_render.h"

namespace velora {

// Handles PF_Cmd_SMART_RENDER; `extra` is the host's PF_SmartRenderExtra.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

}  // namespace velora
