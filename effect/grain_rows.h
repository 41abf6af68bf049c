// The row callback that runs the grain cleaner's passes on the host's
// threads, and the record it is handed.
#pragma once

#include "grain/grain_cleaner.h"
#include "grain/grain_row.h"
#include "hostapi/effect_api.h"

namespace velora {

// Handed to GrainRow as the iterate suite's refcon. The caller owns it and
// keeps it alive for one iterate call; GrainRow only reads it.
struct GrainRowContext {
    PF_InData* in_data = nullptr;  // used only for the abort poll
    GrainCleaner* cleaner = nullptr;
    GrainPass pass = GrainPass::Seed;
};

// One row of the current pass, for the iterate suite's iterate_generic: row
// `row` of the seed grid, the median grid or the region, or band `row` of a
// banded run. On thread 0 it then
// polls the host's abort callback and returns its answer, so a cancel ends
// the pass only after the row in hand is done; other threads never call the
// host and return PF_Err_NONE. The iteration count is not used.
PF_Err GrainRow(void* refcon, A_long thread_index, A_long row, A_long iterations) noexcept;

}  // namespace velora
