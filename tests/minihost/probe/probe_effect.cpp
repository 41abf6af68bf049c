// A probe effect for testing the host: a loadable module with the two
// entries of an effect, a small parameter table of every type, and a hook
// through which a test runs its own code inside any command, with the
// host's own in-data, out-data and extra, as a real effect would.
#include <cstdio>
#include <cstring>

#include "hostapi/effect_api.h"
#include "probe_api.h"

namespace {

ProbeHook g_hook = nullptr;
void* g_hook_ctx = nullptr;

PF_Err AddParams(PF_InData* in_data, PF_OutData* out_data) {
    PF_ParamDef d;
    PF_Err err = PF_Err_NONE;
    auto add = [&](PF_ParamDef& def) {
        if (err == PF_Err_NONE) err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    };
    auto start = [&](PF_ParamType type, const char* name, A_long id) {
        std::memset(&d, 0, sizeof d);
        d.param_type = type;
        std::snprintf(d.name, sizeof d.name, "%s", name);
        d.uu.id = id;
    };
    start(PF_Param_POPUP, "Mode", 1);
    d.u.pd.num_choices = 3;
    d.u.pd.dephault = 2;
    d.u.pd.value = 2;
    d.u.pd.u.namesptr = "One|Two|Three";
    add(d);
    start(PF_Param_CHECKBOX, "Enabled", 2);
    d.u.bd.dephault = 1;
    d.u.bd.value = 1;
    d.u.bd.u.nameptr = "";
    add(d);
    start(PF_Param_FLOAT_SLIDER, "Amount", 3);
    d.u.fs_d.valid_min = 0.0f;
    d.u.fs_d.valid_max = 100.0f;
    d.u.fs_d.slider_min = 0.0f;
    d.u.fs_d.slider_max = 100.0f;
    d.u.fs_d.dephault = 50.0f;
    d.u.fs_d.value = 50.0;
    d.u.fs_d.precision = 1;
    add(d);
    start(PF_Param_SLIDER, "Radius", 4);
    d.u.sd.valid_min = d.u.sd.slider_min = 1;
    d.u.sd.valid_max = d.u.sd.slider_max = 8;
    d.u.sd.dephault = d.u.sd.value = 2;
    add(d);
    start(PF_Param_ANGLE, "Turn", 5);
    add(d);
    start(PF_Param_LAYER, "Texture layer", 6);
    add(d);
    start(PF_Param_GROUP_START, "Group", 7);
    add(d);
    start(PF_Param_GROUP_END, "", 8);
    add(d);
    start(PF_Param_LAYER, "Glare layer", 9);
    add(d);
    if (err == PF_Err_NONE) out_data->num_params = 10;
    return err;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void ProbeSetHook(ProbeHook hook, void* ctx) {
    g_hook = hook;
    g_hook_ctx = ctx;
}

__attribute__((visibility("default"))) PF_Err PluginDataEntryFunction2(PF_PluginDataPtr in_ptr,
                                                                       PF_PluginDataCB2 callback, SPBasicSuite*,
                                                                       const char*, const char*) {
    return callback(in_ptr, reinterpret_cast<const A_u_char*>("Probe"),
                    reinterpret_cast<const A_u_char*>("PROBE Probe"), reinterpret_cast<const A_u_char*>("Tests"),
                    reinterpret_cast<const A_u_char*>("EffectMain"), PF_Kind_EFFECT, 13, 29, 8,
                    reinterpret_cast<const A_u_char*>("http://probe"));
}

__attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                                         PF_ParamDef*[], PF_LayerDef*, void* extra) {
    if (g_hook) {
        const PF_Err err = g_hook(g_hook_ctx, cmd, in_data, out_data, extra);
        if (err != kProbeUnhandled) return err;
    }
    switch (cmd) {
        case PF_Cmd_ABOUT: in_data->utils->ansi.sprintf(out_data->return_msg, "Probe v%d", 7); return PF_Err_NONE;
        case PF_Cmd_GLOBAL_SETUP:
            out_data->my_version = 7;
            out_data->out_flags = PF_OutFlag_DEEP_COLOR_AWARE;
            out_data->out_flags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
            return PF_Err_NONE;
        case PF_Cmd_PARAMS_SETUP: return AddParams(in_data, out_data);
        default: return PF_Err_NONE;
    }
}

}  // extern "C"
