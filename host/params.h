// The effect's parameters: their indices in the host's parameter list and
// the handler that declares them on parameter setup.
#pragma once

#include <cstring>

#include "hostapi/effect.h"

namespace velora {

// Positions in the host's parameter list; 0 is the layer the effect is
// applied to, which carries the UV pass.
enum ParamIndex : PF_ParamIndex {
    kParamInput = 0,
    kParamUvSource = 1,
    kParamUvPremultiplied = 2,
    kParamMaskFrom = 3,
    kParamMaskLevel = 4,
    kParamVUp = 5,
    kParamFlipU = 6,
    kParamTextureGroup = 7,
    kParamTextureLayer = 8,
    kParamUMin = 9,
    kParamUMax = 10,
    kParamVMin = 11,
    kParamVMax = 12,
    kParamOutside = 13,
    kParamTextureGroupEnd = 14,
    kParamFineTuneGroup = 15,
    kParamMoveX = 16,
    kParamMoveY = 17,
    kParamScaleX = 18,
    kParamScaleY = 19,
    kParamRotation = 20,
    kParamFineTuneGroupEnd = 21,
    kParamQualityGroup = 22,
    kParamFilter = 23,
    kParamSamples = 24,
    kParamCleanGrain = 25,
    kParamGrainRadius = 26,
    kParamQualityGroupEnd = 27,
    kParamOutput = 28,
    kParamMaskToAlpha = 29,
    kParamGlareGroup = 30,
    kParamGlareLayer = 31,
    kParamGlareAmount = 32,
    kParamGlareGroupEnd = 33,
    kParamFilterSharpness = 34,
    kParamCount = 35
};

// A parameter record with every byte zero, as the host expects to receive it
// for a checkout (a brace initialiser would clear only the union's first member).
inline PF_ParamDef ClearedParamDef() {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    return def;
}

// Declares parameters 1 to 34 in order through add_param; stops at the first
// failure and returns its code, leaving num_params unset.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);

}  // namespace velora
