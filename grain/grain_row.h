// One row of one of the grain cleaner's passes, chosen by name: what a row
// job on any thread runs.
#pragma once

#include <cstdint>

#include "grain/grain_cleaner.h"

namespace velora {

// The cleaner's three passes, in the order they must run, or all three over
// one band of a banded run (GrainCleaner::prepare_bands).
enum class GrainPass : int32_t { Seed, Median, Fit, Band };

// Row `row` of `pass`: seed-grid row for the seed pass, median-grid row for
// the median pass, region row for the fit, band number for a band. `worker`
// names the calling thread for a band's choice of scratch (see clean_band);
// the whole passes do not use it.
void run_grain_row(GrainCleaner& cleaner, GrainPass pass, int32_t row, int32_t worker);

}  // namespace velora
