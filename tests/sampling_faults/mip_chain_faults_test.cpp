// The mip chain when allocations fail; narrow with --gtest_filter='*MipChainFaults*'.
#include <gtest/gtest.h>

#include <new>

#include "base/buffer.h"
#include "sampling/mip_chain.h"
#include "support/test_image.h"

namespace velora {
namespace {

using detail::AllocationFaults;
using test::TestImage;

// 13 x 6 -> 7 x 3 -> 4 x 2 -> 2 x 1 -> 1 x 1: four levels, so the sweep fails
// both level storage and the growth of the level array, early and late.
TestImage source() {
    TestImage img(13, 6, PixelDepth::Bits16);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) img.set_argb(x, y, (x + y) % 3 / 2.0, x / 13.0, y / 6.0, 0.5);
    return img;
}

void expect_same_level(const MipChain::Level& a, const MipChain::Level& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.pixels == b.pixels);
}

struct Disarm {
    ~Disarm() { AllocationFaults::arm(0); }
};

// Every allocation of a build, failed in turn: std::bad_alloc comes out, the
// levels appended before it stay in the chain exactly as a whole build makes
// them, and the chain frees them (the sanitizer build checks for leaks). The
// same chain then builds in full.
TEST(MipChainFaults, EveryAllocationFailureKeepsTheAppendedLevels) {
    const Disarm disarm;
    const TestImage img = source();
    MipChain whole;
    AllocationFaults::arm(0);
    whole.build(img.texture());
    const int64_t allocations = AllocationFaults::count;
    ASSERT_EQ(whole.levels.size(), 4u);
    ASSERT_GE(allocations, 5);  // four levels and at least one array

    for (int64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        MipChain chain;
        AllocationFaults::arm(n);
        EXPECT_THROW(chain.build(img.texture()), std::bad_alloc);
        EXPECT_EQ(AllocationFaults::count, n);
        AllocationFaults::arm(0);
        EXPECT_EQ(chain.width, 13);
        EXPECT_EQ(chain.height, 6);
        ASSERT_LT(chain.levels.size(), whole.levels.size());
        for (size_t k = 0; k < chain.levels.size(); ++k) expect_same_level(chain.levels[k], whole.levels[k]);

        chain.build(img.texture());
        ASSERT_EQ(chain.levels.size(), whole.levels.size());
        for (size_t k = 0; k < chain.levels.size(); ++k) expect_same_level(chain.levels[k], whole.levels[k]);
    }
    AllocationFaults::arm(allocations + 1);
    MipChain chain;
    EXPECT_NO_THROW(chain.build(img.texture()));
}

// A failing rebuild discards the previous contents first: what the chain
// holds afterwards belongs to the new texture only.
TEST(MipChainFaults, FailedRebuildHoldsOnlyNewLevels) {
    const Disarm disarm;
    TestImage big(64, 64, PixelDepth::Float32);
    const TestImage small = source();
    MipChain chain;
    chain.build(big.texture());
    AllocationFaults::arm(1);  // the first new level (the array keeps its capacity)
    EXPECT_THROW(chain.build(small.texture()), std::bad_alloc);
    EXPECT_TRUE(chain.levels.empty());
    EXPECT_EQ(chain.width, 13);
}

}  // namespace
}  // namespace velora
