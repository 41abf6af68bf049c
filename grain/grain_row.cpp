#include "grain/grain_row.h"

namespace velora {

void run_grain_row(GrainCleaner& cleaner, GrainPass pass, int32_t row) {
    switch (pass) {
        case GrainPass::Seed: return cleaner.seed_row(row);
        case GrainPass::Median: return cleaner.median_row(row);
        case GrainPass::Fit: return cleaner.fit_row(row);
    }
}

}  // namespace velora
