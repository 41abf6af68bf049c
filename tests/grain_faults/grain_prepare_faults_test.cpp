// Out of memory in GrainCleaner::prepare, at each of its allocations in turn.
// Narrow a failure with --gtest_filter='GrainPrepareFaults.*'.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/buffer.h"
#include "grain/grain_cleaner.h"
#include "grain/uv_pass.h"

namespace velora {
namespace {

using detail::AllocationFaults;

struct Disarm {
    ~Disarm() { AllocationFaults::arm(0); }
};

// Bitwise, as the pass keeps NaN coordinates of unseeded pixels.
template <typename A, typename B>
bool same_bits(const std::vector<float, A>& a, const std::vector<float, B>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void run_passes(GrainCleaner& g) {
    for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
    for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
    for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
}

// A fresh cleaner allocates its seven arrays once each. Failing any one of
// them lets std::bad_alloc out, the cleaner still frees what it got (the
// sanitizer build checks for leaks), and a later prepare on the same cleaner
// works and cleans exactly as a cleaner that never failed.
TEST(GrainPrepareFaults, EachAllocationFailingInTurn) {
    const Disarm disarm;
    const test::UVPass pass = test::grainy_pass();
    GrainCleaner whole;
    AllocationFaults::arm(0);
    whole.prepare(pass.source(), Settings{}, 3, 0, 10, 140, 118);
    ASSERT_EQ(AllocationFaults::count, 7);
    run_passes(whole);

    for (int64_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        GrainCleaner g;
        g.prepare(pass.source(), Settings{}, 1, 0, 0, 4, 4);  // capacity too small for the next region
        AllocationFaults::arm(n);
        EXPECT_THROW(g.prepare(pass.source(), Settings{}, 3, 0, 10, 140, 118), std::bad_alloc);
        EXPECT_EQ(AllocationFaults::count, n);
        AllocationFaults::arm(0);

        g.prepare(pass.source(), Settings{}, 3, 0, 10, 140, 118);
        run_passes(g);
        EXPECT_TRUE(g.seed_valid == whole.seed_valid);
        EXPECT_TRUE(same_bits(g.median_u, whole.median_u) && same_bits(g.median_v, whole.median_v));
        EXPECT_TRUE(same_bits(g.clean_u, whole.clean_u) && same_bits(g.clean_v, whole.clean_v));
    }
}

// A second prepare over a region no larger than the first reuses the arrays.
TEST(GrainPrepareFaults, SmallerSecondRegionAllocatesNothing) {
    const Disarm disarm;
    GrainCleaner g;
    g.prepare(UVSource{}, Settings{}, 4, 0, 0, 64, 48);
    AllocationFaults::arm(1);
    EXPECT_NO_THROW(g.prepare(UVSource{}, Settings{}, 2, 5, 5, 40, 30));
    EXPECT_EQ(AllocationFaults::count, 0);
}

}  // namespace
}  // namespace velora
