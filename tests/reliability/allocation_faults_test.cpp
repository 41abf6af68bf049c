// Allocation failures inside the module: with the n-th large allocation of a
// frame failing (the mip chain's levels, the grain cleaner's grids), the
// frame returns out-of-memory and gives back everything it holds.
// Narrow a failure with --gtest_filter='AllocationFaults.*'.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>

#include "scenes.h"

namespace velora::test {
namespace {

TEST(AllocationFaults, EveryLargeAllocationOfAFrame) {
    mh::Host host;
    host.set_threads(2);
    ASSERT_EQ(host.open(VELORA_FAULTS_MODULE_PATH), "");
    // The host has loaded the module; a second dlopen finds the same copy.
    void* module = dlopen(VELORA_FAULTS_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto fail_allocation = reinterpret_cast<void (*)(int64_t)>(dlsym(module, "KestoTorviaFailAllocation"));
    ASSERT_NE(fail_allocation, nullptr);

    channels_scene(host);
    mh::FrameRequest request;
    request.depth = mh::Depth::Float32;
    fail_allocation(0);
    const mh::FrameResult clean = host.render(request);
    ASSERT_EQ(clean.error, 0);

    // Fail the first, second, ... allocation until a frame makes fewer
    // allocations than the ordinal and so renders cleanly.
    int64_t swept = 0;
    for (int64_t n = 1; n < 1000; ++n) {
        fail_allocation(n);
        const mh::FrameResult r = host.render(request);
        EXPECT_TRUE(r.balanced()) << "allocation #" << n << "\n" << r.accounting.describe();
        if (r.error == PF_Err_NONE) break;
        EXPECT_EQ(r.error, PF_Err_OUT_OF_MEMORY) << "allocation #" << n;
        ++swept;
    }
    fail_allocation(0);
    dlclose(module);
    // The mip chain's level array and levels, and the cleaner's seven grids.
    EXPECT_GE(swept, 8);
    std::printf("allocation faults swept: %lld\n", static_cast<long long>(swept));
}

}  // namespace
}  // namespace velora::test
