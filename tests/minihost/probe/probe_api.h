// The probe effect's test hook: a function that runs inside every command
// the host sends; returning kProbeUnhandled lets the probe's own handling run.
#pragma once

#include "hostapi/effect_api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kProbeUnhandled = -1234 };

typedef PF_Err (*ProbeHook)(void* ctx, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, void* extra);
typedef void (*ProbeSetHookPtr)(ProbeHook hook, void* ctx);

#ifdef __cplusplus
}
#endif
