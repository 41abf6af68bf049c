// The module's two exported entries: registration, and the command entry
// with its switch, the about and global-setup answers, and the exception
// guard that turns every failure into a host error code.
#include "hostapi/effect_api.h"
#include "hostapi/smart_render_api.h"
#include "hostapi/suites.h"

#include "effect/param_setup.h"
#include "effect/pre_render.h"
#include "effect/smart_render.h"

#define VELORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace velora {

namespace {

constexpr char kEffectName[] = "Kesto Torvia";
constexpr char kMatchName[] = "KESTO Torvia";
constexpr char kCategory[] = "Kesto";
constexpr char kEntryPoint[] = "EffectMain";
constexpr char kSupportUrl[] = "";
constexpr char kDescription[] = "Maps a texture layer onto a render through its Kesto-Lumen UV pass.";
constexpr A_long kReservedInfo = 8;

constexpr int kMajorVersion = 0;
constexpr int kMinorVersion = 5;
constexpr int kBugVersion = 0;
constexpr int kBuild = 1;
constexpr A_u_long kPackedVersion = PF_VERSION(kMajorVersion, kMinorVersion, kBugVersion, PF_Stage_DEVELOP, kBuild);
static_assert(kPackedVersion == 0x28001);

// Deep and float pixels, smart render only, collapsible groups, and render
// calls that may run on several threads at once (the module has no shared
// mutable state).
constexpr PF_OutFlags kOutFlags = PF_OutFlag_DEEP_COLOR_AWARE;
constexpr PF_OutFlags2 kOutFlags2 = PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG | PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                    PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kOutFlags == 0x2000000 && kOutFlags2 == 0x8001408);

const A_u_char* Text(const char* s) { return reinterpret_cast<const A_u_char*>(s); }

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    // The sprintf callback's own result says nothing the user could act on.
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s v%d.%d.%d\r\r%s", kEffectName, kMajorVersion, kMinorVersion,
                                 kBugVersion, kDescription);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_OutData* out_data) {
    out_data->my_version = kPackedVersion;
    out_data->out_flags = kOutFlags;
    out_data->out_flags2 = kOutFlags2;
    return PF_Err_NONE;
}

PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, void* extra) {
    switch (cmd) {
        case PF_Cmd_ABOUT: return About(in_data, out_data);
        case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(out_data);
        case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data);
        case PF_Cmd_SMART_PRE_RENDER: return SmartPreRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER: return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
        default: return PF_Err_NONE;  // the effect keeps no global or sequence data and renders only smartly
    }
}

}  // namespace

}  // namespace velora

VELORA_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                              SPBasicSuite* /*inSPBasicSuitePtr*/, const char* /*inHostName*/,
                                              const char* /*inHostVersion*/) {
    using namespace velora;
    return inPluginDataCallBackPtr(inPtr, Text(kEffectName), Text(kMatchName), Text(kCategory), Text(kEntryPoint),
                                   PF_Kind_EFFECT, PF_PLUG_IN_VERSION, PF_PLUG_IN_SUBVERS, kReservedInfo,
                                   Text(kSupportUrl));
}

VELORA_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                                PF_LayerDef* /*output*/, void* extra) {
    // Nothing may unwind into the host: an error code raised on the way (a
    // missing suite) is the command's result, anything else is reported as
    // damage. Scope guards have released what they held by the time we get here.
    try {
        return velora::Dispatch(cmd, in_data, out_data, extra);
    } catch (PF_Err err) {
        return err;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
