#include "host/params.h"

#include <cstring>

namespace velora {

namespace {

// One row of the declaration table. Only the fields of the row's type are
// read: `dflt` is the default of sliders, checkboxes and popups (a choice
// number for popups), the ranges and `precision`/`display` belong to sliders.
struct ParamSpec {
    PF_ParamType type;
    const char* name;
    A_long id;  // persistent disk id; projects refer to parameters by it
    PF_ParamFlags flags = 0;
    double dflt = 0.0;
    double valid_min = 0.0, valid_max = 0.0;
    double slider_min = 0.0, slider_max = 0.0;
    A_short precision = 0;
    PF_ValueDisplayFlags display = PF_ValueDisplayFlag_NONE;
    A_short num_choices = 0;
    const char* choices = nullptr;
};

constexpr PF_ValueDisplayFlags kPercent = PF_ValueDisplayFlag_PERCENT;

// Declaration order is list order: row i is parameter i + 1. The ids are the
// parameters' persistent identities, which saved projects refer to; they do
// not follow the list order after the "Texture" group and must never change.
constexpr ParamSpec kParams[] = {
    {.type = PF_Param_POPUP, .name = "UV source", .id = 1, .dflt = 1, .num_choices = 2,
     .choices = "EXR channels (R, G, B)|Layer pixels"},
    {.type = PF_Param_CHECKBOX, .name = "UV is premultiplied", .id = 2, .dflt = 1},
    {.type = PF_Param_POPUP, .name = "Mask from", .id = 3, .dflt = 1, .num_choices = 3,
     .choices = "Blue channel|Alpha|None"},
    {.type = PF_Param_FLOAT_SLIDER, .name = "Mask level", .id = 4, .dflt = 1.0, .valid_min = 0.01, .valid_max = 10,
     .slider_min = 0.1, .slider_max = 1.5, .precision = 3},
    {.type = PF_Param_CHECKBOX, .name = "V goes up", .id = 5, .dflt = 1},
    {.type = PF_Param_CHECKBOX, .name = "Flip U", .id = 6, .dflt = 0},

    {.type = PF_Param_GROUP_START, .name = "Texture", .id = 7},
    {.type = PF_Param_LAYER, .name = "Texture layer", .id = 8},
    {.type = PF_Param_FLOAT_SLIDER, .name = "U min", .id = 9, .dflt = 0.0, .valid_min = -10, .valid_max = 10,
     .slider_min = 0, .slider_max = 1, .precision = 4},
    {.type = PF_Param_FLOAT_SLIDER, .name = "U max", .id = 10, .dflt = 1.0, .valid_min = -10, .valid_max = 10,
     .slider_min = 0, .slider_max = 1, .precision = 4},
    {.type = PF_Param_FLOAT_SLIDER, .name = "V min", .id = 11, .dflt = 0.0, .valid_min = -10, .valid_max = 10,
     .slider_min = 0, .slider_max = 1, .precision = 4},
    {.type = PF_Param_FLOAT_SLIDER, .name = "V max", .id = 12, .dflt = 1.0, .valid_min = -10, .valid_max = 10,
     .slider_min = 0, .slider_max = 1, .precision = 4},
    {.type = PF_Param_POPUP, .name = "Outside the texture", .id = 13, .dflt = 1, .num_choices = 4,
     .choices = "Black|Repeat|Mirror|Extend edge"},
    {.type = PF_Param_GROUP_END, .name = "", .id = 14},

    {.type = PF_Param_GROUP_START, .name = "Fine-tune", .id = 21, .flags = PF_ParamFlag_START_COLLAPSED},
    {.type = PF_Param_FLOAT_SLIDER, .name = "Move X", .id = 22, .dflt = 0.0, .valid_min = -1000, .valid_max = 1000,
     .slider_min = -100, .slider_max = 100, .precision = 2, .display = kPercent},
    {.type = PF_Param_FLOAT_SLIDER, .name = "Move Y", .id = 23, .dflt = 0.0, .valid_min = -1000, .valid_max = 1000,
     .slider_min = -100, .slider_max = 100, .precision = 2, .display = kPercent},
    {.type = PF_Param_FLOAT_SLIDER, .name = "Scale X", .id = 24, .dflt = 100.0, .valid_min = 1, .valid_max = 10000,
     .slider_min = 10, .slider_max = 400, .precision = 2, .display = kPercent},
    {.type = PF_Param_FLOAT_SLIDER, .name = "Scale Y", .id = 25, .dflt = 100.0, .valid_min = 1, .valid_max = 10000,
     .slider_min = 10, .slider_max = 400, .precision = 2, .display = kPercent},
    {.type = PF_Param_ANGLE, .name = "Rotation", .id = 26},
    {.type = PF_Param_GROUP_END, .name = "", .id = 27},

    {.type = PF_Param_GROUP_START, .name = "Quality", .id = 15, .flags = PF_ParamFlag_START_COLLAPSED},
    {.type = PF_Param_POPUP, .name = "Filter", .id = 16, .dflt = 2, .num_choices = 4,
     .choices = "Nearest|Bilinear|Mipmap|Elliptical"},
    {.type = PF_Param_POPUP, .name = "Samples per pixel", .id = 17, .dflt = 3, .num_choices = 6,
     .choices = "1|2x2|3x3|4x4|6x6|8x8"},
    {.type = PF_Param_CHECKBOX, .name = "Clean UV grain", .id = 28, .dflt = 0},
    {.type = PF_Param_SLIDER, .name = "Grain radius", .id = 29, .dflt = 2, .valid_min = 1, .valid_max = 8,
     .slider_min = 1, .slider_max = 8},
    {.type = PF_Param_GROUP_END, .name = "", .id = 18},

    {.type = PF_Param_POPUP, .name = "Output", .id = 19, .dflt = 1, .num_choices = 4,
     .choices = "Mapped texture|Clean UV|Diagnostic: UV|Diagnostic: mask"},
    {.type = PF_Param_CHECKBOX, .name = "Apply the mask to alpha", .id = 20, .dflt = 1},

    {.type = PF_Param_GROUP_START, .name = "Screen glare", .id = 30, .flags = PF_ParamFlag_START_COLLAPSED},
    {.type = PF_Param_LAYER, .name = "Glare layer", .id = 31},
    {.type = PF_Param_FLOAT_SLIDER, .name = "Glare amount", .id = 32, .dflt = 0.0, .valid_min = 0, .valid_max = 100,
     .slider_min = 0, .slider_max = 100, .precision = 1, .display = kPercent},
    {.type = PF_Param_GROUP_END, .name = "", .id = 33},

    // Added after the table above was fixed: it goes last so that no index
    // moves, with the next free id.
    {.type = PF_Param_FLOAT_SLIDER, .name = "Filter sharpness", .id = 34, .dflt = 1.0, .valid_min = 0.1,
     .valid_max = 10, .slider_min = 0.5, .slider_max = 2, .precision = 2},
};

static_assert(sizeof kParams / sizeof kParams[0] == kParamCount - 1, "one row per declared parameter");

// A cleared definition filled from one row.
PF_ParamDef MakeDef(const ParamSpec& s) {
    PF_ParamDef def = ClearedParamDef();
    def.param_type = s.type;
    std::strncpy(def.name, s.name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    switch (s.type) {
        case PF_Param_LAYER:
            def.u.ld.dephault = PF_LayerDefault_NONE;
            break;
        case PF_Param_SLIDER:
            def.u.sd.value = def.u.sd.dephault = static_cast<PF_ParamValue>(s.dflt);
            def.u.sd.valid_min = static_cast<PF_ParamValue>(s.valid_min);
            def.u.sd.valid_max = static_cast<PF_ParamValue>(s.valid_max);
            def.u.sd.slider_min = static_cast<PF_ParamValue>(s.slider_min);
            def.u.sd.slider_max = static_cast<PF_ParamValue>(s.slider_max);
            break;
        case PF_Param_ANGLE:
            def.u.ad.value = def.u.ad.dephault = 0;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = static_cast<PF_ParamValue>(s.dflt);
            def.u.bd.dephault = static_cast<PF_Boolean>(s.dflt);
            def.u.bd.u.nameptr = "";
            break;
        case PF_Param_POPUP:
            def.u.pd.value = static_cast<PF_ParamValue>(s.dflt);
            def.u.pd.dephault = static_cast<A_short>(s.dflt);
            def.u.pd.num_choices = s.num_choices;
            def.u.pd.u.namesptr = s.choices;
            break;
        case PF_Param_FLOAT_SLIDER:
            // The default the host shows is a float; the value starts as the
            // same number in double.
            def.u.fs_d.dephault = static_cast<PF_FpShort>(s.dflt);
            def.u.fs_d.value = static_cast<PF_FpLong>(def.u.fs_d.dephault);
            def.u.fs_d.valid_min = static_cast<PF_FpShort>(s.valid_min);
            def.u.fs_d.valid_max = static_cast<PF_FpShort>(s.valid_max);
            def.u.fs_d.slider_min = static_cast<PF_FpShort>(s.slider_min);
            def.u.fs_d.slider_max = static_cast<PF_FpShort>(s.slider_max);
            def.u.fs_d.precision = s.precision;
            def.u.fs_d.display_flags = s.display;
            break;
        default:  // group start and end: a name (empty for an end) and flags only
            break;
    }
    def.flags = s.flags;
    def.uu.id = s.id;
    return def;
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    for (const ParamSpec& s : kParams) {
        PF_ParamDef def = MakeDef(s);
        if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
    }
    out_data->num_params = kParamCount;
    return PF_Err_NONE;
}

}  // namespace velora
