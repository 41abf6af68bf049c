#include "grain/grain_row.h"

namespace velora {

void run_grain_row(GrainCleaner& cleaner, GrainPass pass, int32_t row, int32_t worker) {
    switch (pass) {
        case GrainPass::Seed: return cleaner.seed_row(row);
        case GrainPass::Median: return cleaner.median_row(row);
        case GrainPass::Fit: return cleaner.fit_row(row);
        case GrainPass::Band: return cleaner.clean_band(row, worker);
    }
}

}  // namespace velora
