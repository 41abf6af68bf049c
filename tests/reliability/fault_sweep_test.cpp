// Every host call of a frame failing in turn: first a clean render counts the
// calls of each kind, then the same frame is rendered again once for every
// kind and ordinal with that call failing. Each run must return what the
// effect's error convention promises and give back everything it took.
// Narrow a failure with --gtest_filter='FaultSweep.*'.
#include <gtest/gtest.h>

#include <cstdio>

#include "scenes.h"

namespace velora::test {
namespace {

using mh::Call;

constexpr PF_Err kInjected = 0x7E57;  // a code no path of the effect makes itself

// What a frame returns when the n-th call of `call` fails with kInjected.
// Failures of the channel enumeration are specified to be silent (the pass is
// then missing, or the channel skipped); a suite release cannot be reported;
// a suite that cannot be acquired is A_Err_MISSING_SUITE.
PF_Err expected_error(Call call) {
    switch (call) {
        case Call::ChannelCount:
        case Call::ChannelRefAndDesc:
        case Call::ReleaseSuite:
        case Call::Sprintf: return PF_Err_NONE;
        case Call::AcquireSuite: return A_Err_MISSING_SUITE;
        default: return kInjected;
    }
}

struct Sweep {
    int64_t points = 0;
};

// Renders `request` once clean, then once per failure point.
Sweep sweep_frame(mh::Host& host, const mh::FrameRequest& request, const char* scenario) {
    const mh::FrameResult clean = host.render(request);
    EXPECT_EQ(clean.error, 0) << scenario;
    EXPECT_TRUE(clean.balanced()) << scenario << "\n" << clean.accounting.describe();
    Sweep sweep;
    for (int k = 0; k < mh::kCallKinds; ++k) {
        const Call call = static_cast<Call>(k);
        const int64_t count = clean.accounting.count(call);
        for (int64_t n = 1; n <= count; ++n) {
            mh::FrameRequest faulty = request;
            faulty.faults.fail(call, n, kInjected);
            const mh::FrameResult r = host.render(faulty);
            ++sweep.points;
            EXPECT_EQ(r.error, expected_error(call))
                << scenario << ": call " << mh::call_name(call) << " #" << n << " of " << count;
            EXPECT_TRUE(r.balanced()) << scenario << ": call " << mh::call_name(call) << " #" << n << "\n"
                                      << r.accounting.describe();
            if (call == Call::AcquireSuite) {
                EXPECT_EQ(r.message, "Not able to acquire AEFX Suite.") << scenario << " #" << n;
            }
        }
    }
    return sweep;
}

class FaultSweep : public ::testing::Test {
protected:
    mh::Host host;
    void SetUp() override {
        // One render thread, so that every run makes the same calls in the
        // same order: with several, how many rows thread 0 renders (and so
        // how often it polls abort) varies from run to run.
        host.set_threads(1);
        ASSERT_EQ(host.open(module_path()), "");
    }
};

TEST_F(FaultSweep, ChannelsModeWithCleaningMipmapAndGlare) {
    channels_scene(host);
    mh::FrameRequest request;
    request.depth = mh::Depth::Float32;
    const Sweep s = sweep_frame(host, request, "channels");
    std::printf("fault sweep, channels mode with cleaning, mipmap and glare: %lld failure points\n",
                static_cast<long long>(s.points));
    EXPECT_GT(s.points, 40);
}

TEST_F(FaultSweep, LayerPixelsWithMaskFromAlpha) {
    layer_scene(host);
    for (mh::Depth depth : {mh::Depth::Bits8, mh::Depth::Bits16}) {
        mh::FrameRequest request;
        request.depth = depth;
        request.downsample_x = request.downsample_y = mh::Scale{1, 2};
        const Sweep s = sweep_frame(host, request, "layer pixels");
        std::printf("fault sweep, layer pixels with mask from alpha at %d bits: %lld failure points\n",
                    static_cast<int>(depth), static_cast<long long>(s.points));
        EXPECT_GT(s.points, 20);
    }
}

TEST_F(FaultSweep, ParameterSetup) {
    mh::CommandResult clean = host.params_setup();
    ASSERT_EQ(clean.error, 0);
    const int64_t adds = clean.accounting.count(Call::AddParam);
    EXPECT_EQ(adds, 40);
    for (int64_t n = 1; n <= adds; ++n) {
        mh::CommandOptions options;
        options.faults.fail(Call::AddParam, n, kInjected);
        const mh::CommandResult r = host.params_setup(options);
        EXPECT_EQ(r.error, kInjected) << "add_param #" << n;
        EXPECT_EQ(r.out.num_params, 0) << "num_params is left unset after a failure, #" << n;
        EXPECT_EQ(r.accounting.count(Call::AddParam), n) << "no parameter is added after the failing one";
        EXPECT_TRUE(r.balanced());
    }
    std::printf("fault sweep, parameter setup: %lld failure points\n", static_cast<long long>(adds));
}

TEST_F(FaultSweep, PreRenderCommand) {
    channels_scene(host);
    mh::FrameRequest request;
    mh::Frame clean = host.frame(request);
    const mh::CommandResult ok = clean.pre_render();
    ASSERT_EQ(ok.error, 0);
    int64_t points = 0;
    for (int k = 0; k < mh::kCallKinds; ++k) {
        const Call call = static_cast<Call>(k);
        for (int64_t n = 1; n <= ok.accounting.count(call); ++n) {
            mh::FrameRequest faulty = request;
            faulty.faults.fail(call, n, kInjected);
            mh::Frame frame = host.frame(faulty);
            const mh::CommandResult r = frame.pre_render();
            ++points;
            EXPECT_EQ(r.error, kInjected) << mh::call_name(call) << " #" << n;
            EXPECT_EQ(frame.pre_render_data(), nullptr) << "no record is left after a failure";
            EXPECT_TRUE(r.balanced()) << r.accounting.describe();
        }
    }
    std::printf("fault sweep, smart pre-render: %lld failure points\n", static_cast<long long>(points));
    EXPECT_GE(points, 6);
}

}  // namespace
}  // namespace velora::test
