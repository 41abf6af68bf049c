// The host's function tables: what in_data and the render commands' extras
// point the effect at, and the suites the basic suite hands out. Each table
// is served by its own file; the tables live for the whole program.
#pragma once

#include "hostapi/effect_api.h"
#include "hostapi/smart_render_api.h"
#include "hostapi/suites.h"

namespace velora::minihost::detail {

// in_data's parameter and abort callbacks, and its C library services.
PF_InteractCallbacks InteractCallbacks();
PF_UtilCallbacks* UtilCallbacks();

// The callback the module's registration entry reports itself through.
PF_PluginDataCB2 RegistrationCallback();

// The basic suite, and the suites it acquires by name and version.
SPBasicSuite* BasicSuite();
const PF_WorldSuite2* WorldSuite();
const PF_ChannelSuite1* ChannelSuite();
const PF_Iterate8Suite2* IterateSuite();

// The callbacks of smart pre-render and smart render.
PF_PreRenderCallbacks* PreRenderCallbacks();
PF_SmartRenderCallbacks* SmartRenderCallbacks();

}  // namespace velora::minihost::detail
