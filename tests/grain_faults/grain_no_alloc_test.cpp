// The three passes, and the bands of a banded run, allocate nothing at all, counted through the program's own
// allocation functions (tests/support/allocation_count.cpp).
// Narrow a failure with --gtest_filter='GrainPasses.*'.
#include <gtest/gtest.h>

#include <cstdint>

#include "grain/grain_cleaner.h"
#include "grain/uv_pass.h"
#include "support/allocation_count.h"

namespace velora {
namespace {

TEST(GrainPasses, AllocateNothing) {
    const test::UVPass pass = test::grainy_pass();
    for (const int32_t radius : {1, 8}) {
        GrainCleaner g;
        g.prepare(pass.source(), Settings{}, radius, -10, 0, 150, 130);
        const int64_t before = test::allocations();
        for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
        for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
        for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
        EXPECT_EQ(test::allocations(), before) << "radius " << radius;
        EXPECT_NE(g.clean_u[70 * 160 + 80], 0.0f);

        GrainCleaner banded;
        banded.prepare_bands(pass.source(), Settings{}, radius, -10, 0, 150, 130, 7);
        const int64_t before_bands = test::allocations();
        for (int32_t b = 0; b < banded.bands; ++b) banded.clean_band(b, b);
        EXPECT_EQ(test::allocations(), before_bands) << "bands, radius " << radius;
        EXPECT_EQ(banded.clean_u[70 * 160 + 80], g.clean_u[70 * 160 + 80]);
    }
}

}  // namespace
}  // namespace velora
