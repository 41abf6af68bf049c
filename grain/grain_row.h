// One row of one of the grain cleaner's passes, chosen by name: what a row
// job on any thread runs.
#pragma once

#include <cstdint>

#include "grain/grain_cleaner.h"

namespace velora {

// The cleaner's three passes, in the order they must run.
enum class GrainPass : int32_t { Seed, Median, Fit };

// Row `row` of `pass`: seed-grid row for the seed pass, median-grid row for
// the median pass, region row for the fit.
void run_grain_row(GrainCleaner& cleaner, GrainPass pass, int32_t row);

}  // namespace velora
