// How a family of lane code picks its compiled entry: the rule for where a
// family declines, as the per-target code tests it, and the lookup of a
// HWY_EXPORT table at the family's own chosen target. For the lanes' own
// .cpp files, which build with Highway.
#pragma once

#include <hwy/highway.h>

#include <cstdint>

#include "base/lane_targets.h"

// What a family needs of an instruction set, as flags: an exact vector floor
// (round toward minus infinity on every input), which the x86 sets below
// SSE4 lack.
#define VELORA_LANES_NEED_EXACT_FLOOR 1
#define VELORA_SHADING_LANES_NEED VELORA_LANES_NEED_EXACT_FLOOR
#define VELORA_GRAIN_LANES_NEED 0
#define VELORA_MIP_CHAIN_LANES_NEED 0

// Whether lanes with the needs `need` decline at `target`, handing their
// work to the scalar code: the scalar and emulated targets have no vector
// lanes of their own, and SSSE3 has no exact floor. A preprocessor
// expression, so that each family's per-target code builds its declining
// entries with `#if VELORA_LANES_DECLINE(HWY_TARGET, ...)`, and the run-time
// list asks the same question of each target.
#define VELORA_LANES_DECLINE(target, need)               \
    ((target) == HWY_SCALAR || (target) == HWY_EMU128 || \
     (((need)&VELORA_LANES_NEED_EXACT_FLOOR) != 0 && (target) == HWY_SSSE3))

namespace velora::detail {

// The entry of a HWY_EXPORT table (HWY_DISPATCH_TABLE(name)) for the
// instruction set `family` runs on now; nullptr where its lanes are off or
// this file has no code for that set, so that the caller runs the scalar
// code. The table is indexed here, in the file that exported it, as Highway
// indexes it for its own dispatch.
template <class Fn>
HWY_INLINE Fn* lane_entry(LaneFamily family, Fn* const* table) {
    const int64_t target = chosen_lane_target(family);
    if ((target & HWY_TARGETS) == 0) return nullptr;
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
    // Built for one instruction set: the table holds just its entry.
    return table[0];
#else
    hwy::ChosenTarget chosen;
    chosen.Update(target);
    return table[chosen.GetIndex()];
#endif
}

}  // namespace velora::detail

// The entry of the exported function `name` for `family`'s instruction set,
// or nullptr (see lane_entry).
#define VELORA_LANE_ENTRY(family, name) ::velora::detail::lane_entry(family, HWY_DISPATCH_TABLE(name))
