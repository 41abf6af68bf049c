#include "effect/param_setup.h"

#include <cstring>

namespace velora {

namespace {

PF_ParamType HostType(ParamType t) {
    switch (t) {
        case ParamType::Layer: return PF_Param_LAYER;
        case ParamType::Slider: return PF_Param_SLIDER;
        case ParamType::Angle: return PF_Param_ANGLE;
        case ParamType::Checkbox: return PF_Param_CHECKBOX;
        case ParamType::Popup: return PF_Param_POPUP;
        case ParamType::FloatSlider: return PF_Param_FLOAT_SLIDER;
        case ParamType::GroupStart: return PF_Param_GROUP_START;
        case ParamType::GroupEnd: return PF_Param_GROUP_END;
    }
    return PF_Param_GROUP_END;  // not reached: every type is listed
}

// A cleared definition filled from one row.
PF_ParamDef MakeDef(const ParamRow& s) {
    PF_ParamDef def = ClearedParamDef();
    def.param_type = HostType(s.type);
    std::strncpy(def.name, s.name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    switch (s.type) {
        case ParamType::Layer: def.u.ld.dephault = PF_LayerDefault_NONE; break;
        case ParamType::Slider:
            def.u.sd.value = def.u.sd.dephault = static_cast<PF_ParamValue>(s.dflt);
            def.u.sd.valid_min = static_cast<PF_ParamValue>(s.valid_min);
            def.u.sd.valid_max = static_cast<PF_ParamValue>(s.valid_max);
            def.u.sd.slider_min = static_cast<PF_ParamValue>(s.slider_min);
            def.u.sd.slider_max = static_cast<PF_ParamValue>(s.slider_max);
            break;
        case ParamType::Angle: def.u.ad.value = def.u.ad.dephault = 0; break;
        case ParamType::Checkbox:
            def.u.bd.value = static_cast<PF_ParamValue>(s.dflt);
            def.u.bd.dephault = static_cast<PF_Boolean>(s.dflt);
            def.u.bd.u.nameptr = "";
            break;
        case ParamType::Popup:
            def.u.pd.value = static_cast<PF_ParamValue>(s.dflt);
            def.u.pd.dephault = static_cast<A_short>(s.dflt);
            def.u.pd.num_choices = static_cast<A_short>(choice_count(s));
            def.u.pd.u.namesptr = s.choices;
            break;
        case ParamType::FloatSlider:
            // The default the host shows is a float; the value starts as the
            // same number in double.
            def.u.fs_d.dephault = static_cast<PF_FpShort>(s.dflt);
            def.u.fs_d.value = static_cast<PF_FpLong>(def.u.fs_d.dephault);
            def.u.fs_d.valid_min = static_cast<PF_FpShort>(s.valid_min);
            def.u.fs_d.valid_max = static_cast<PF_FpShort>(s.valid_max);
            def.u.fs_d.slider_min = static_cast<PF_FpShort>(s.slider_min);
            def.u.fs_d.slider_max = static_cast<PF_FpShort>(s.slider_max);
            def.u.fs_d.precision = static_cast<A_short>(s.precision);
            def.u.fs_d.display_flags = s.percent ? PF_ValueDisplayFlag_PERCENT : PF_ValueDisplayFlag_NONE;
            break;
        case ParamType::GroupStart:  // a name and flags only
        case ParamType::GroupEnd:    // the name is empty
            break;
    }
    def.flags = s.collapsed ? PF_ParamFlag_START_COLLAPSED : 0;
    def.uu.id = s.id;
    return def;
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    for (const ParamRow& s : kParams) {
        PF_ParamDef def = MakeDef(s);
        if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
    }
    out_data->num_params = kParamCount;
    return PF_Err_NONE;
}

}  // namespace velora
