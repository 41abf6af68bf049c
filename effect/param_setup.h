// The effect's parameters as the host sees them: the handler that declares
// the rows of the model's table on parameter setup. The indices and the
// table itself are the model's (model/params.h).
#pragma once

#include <cstring>

#include "hostapi/effect_api.h"
#include "model/params.h"

namespace velora {

// A parameter record with every byte zero, as the host expects to receive it
// for a checkout (a brace initialiser would clear only the union's first member).
inline PF_ParamDef ClearedParamDef() {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    return def;
}

// Declares every row of the table in order through add_param; stops at the first
// failure and returns its code, leaving num_params unset.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);

}  // namespace velora
