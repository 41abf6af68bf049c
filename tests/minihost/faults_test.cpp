// Fault injection: any call kind fails at its n-th call with a chosen code,
// abort keeps cancelling once it started, and the call counts of one run let
// a test sweep every failure point of the next.
// Narrow a failure with --gtest_filter='Faulting.*'.
#include "probe_fixture.h"

namespace velora::minihost {
namespace {

using testing::Probe;

using Faulting = Probe;

// One pass of effect code that makes a few calls of several kinds and
// records what each returned, giving back what it got as an effect must.
std::vector<std::pair<Call, PF_Err>> CallSequence(PF_InData* in) {
    std::vector<std::pair<Call, PF_Err>> seen;
    for (int32_t index : {testing::kMode, testing::kAmount}) {
        PF_ParamDef d{};
        const PF_Err out = in->inter.checkout_param(in->effect_ref, index, 0, 1, 24, &d);
        seen.emplace_back(Call::CheckoutParam, out);
        if (out == 0) seen.emplace_back(Call::CheckinParam, in->inter.checkin_param(in->effect_ref, &d));
    }
    const void* s = nullptr;
    const SPErr got = in->pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &s);
    seen.emplace_back(Call::AcquireSuite, got);
    if (got == 0) {
        seen.emplace_back(Call::IterateGeneric,
                          static_cast<const PF_Iterate8Suite2*>(s)->iterate_generic(
                              3, nullptr, [](void*, A_long, A_long, A_long) -> PF_Err { return 0; }));
        seen.emplace_back(Call::ReleaseSuite, in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 2));
    }
    for (int i = 0; i < 3; ++i) seen.emplace_back(Call::Abort, in->inter.abort(in->effect_ref));
    return seen;
}

// Every call of the sequence, failed in turn: exactly that call reports the
// code, and whatever was given back stays accounted.
TEST_F(Faulting, SweepsEveryFailurePoint) {
    std::vector<std::pair<Call, PF_Err>> clean;
    const CommandResult first = inside([&](PF_InData* in, PF_OutData*) { clean = CallSequence(in); });
    ASSERT_TRUE(first.balanced());
    int points = 0;
    for (int k = 0; k < kCallKinds; ++k) {
        const Call call = static_cast<Call>(k);
        for (int64_t n = 1; n <= first.accounting.count(call); ++n) {
            ++points;
            std::vector<std::pair<Call, PF_Err>> seen;
            const CommandResult r =
                inside([&](PF_InData* in, PF_OutData*) { seen = CallSequence(in); }, Faults{}.fail(call, n, 900 + k));
            int64_t nth = 0;
            int failures = 0;
            for (const auto& [c, err] : seen) {
                if (c == call && ++nth == n) EXPECT_EQ(err, 900 + k) << call_name(call) << " #" << n;
                else EXPECT_EQ(err, 0) << call_name(c) << " while failing " << call_name(call) << " #" << n;
                failures += err != 0;
            }
            EXPECT_EQ(failures, 1);
            EXPECT_TRUE(r.balanced()) << call_name(call) << " #" << n << ": " << r.accounting.describe();
        }
    }
    EXPECT_EQ(points, 10);  // 2 checkouts, 2 check-ins, acquire, iterate, release, 3 polls
}

TEST_F(Faulting, ACancelKeepsAnsweringEveryLaterPoll) {
    std::vector<PF_Err> polls;
    inside(
        [&](PF_InData* in, PF_OutData*) {
            for (int i = 0; i < 6; ++i) polls.push_back(in->inter.abort(in->effect_ref));
        },
        Faults{}.cancel_after(3));
    EXPECT_EQ(polls, (std::vector<PF_Err>{0, 0, 0, PF_Interrupt_CANCEL, PF_Interrupt_CANCEL, PF_Interrupt_CANCEL}));
}

TEST_F(Faulting, AFailedIterateRunsNoRow) {
    int rows = 0;
    PF_Err err = 0;
    inside(
        [&](PF_InData* in, PF_OutData*) {
            const void* s = nullptr;
            in->pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &s);
            err = static_cast<const PF_Iterate8Suite2*>(s)->iterate_generic(
                10, &rows, [](void* r, A_long, A_long, A_long) -> PF_Err {
                    ++*static_cast<int*>(r);
                    return 0;
                });
            in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 2);
        },
        Faults{}.fail(Call::IterateGeneric, 1, 55));
    EXPECT_EQ(err, 55);
    EXPECT_EQ(rows, 0);
}

TEST_F(Faulting, AFailedSprintfWritesNothing) {
    CommandOptions options;
    options.faults.fail(Call::Sprintf, 1, 3);
    EXPECT_EQ(host.about(options).message, "");
    EXPECT_EQ(host.about().message, "Probe v7");
}

TEST_F(Faulting, AFailedRegistrationIsNotRecorded) {
    Host fresh;
    ASSERT_EQ(fresh.load(MINIHOST_PROBE_PATH), "");
    EXPECT_EQ(fresh.register_effect(Faults{}.fail(Call::Register, 1, 33)).error, 33);
    EXPECT_EQ(fresh.registration().calls, 0);
    EXPECT_EQ(fresh.register_effect().error, 0);
    const Registration& r = fresh.registration();
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.name, "Probe");
    EXPECT_EQ(r.match_name, "PROBE Probe");
    EXPECT_EQ(r.category, "Tests");
    EXPECT_EQ(r.entry_point, "EffectMain");
    EXPECT_EQ(r.kind, PF_Kind_EFFECT);
    EXPECT_EQ(r.api_major, 13);
    EXPECT_EQ(r.api_minor, 29);
    EXPECT_EQ(r.reserved_info, 8);
    EXPECT_EQ(r.support_url, "http://probe");
}

// A frame's calls are counted across pre-render and smart render, so the
// second checkout of the frame is smart render's first.
TEST_F(Faulting, AFramesCallsCountAcrossBothCommands) {
    std::vector<PF_Err> results;
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void*) -> PF_Err {
        if (cmd != PF_Cmd_SMART_PRE_RENDER && cmd != PF_Cmd_SMART_RENDER) return kProbeUnhandled;
        PF_ParamDef d{};
        const PF_Err err = in->inter.checkout_param(in->effect_ref, testing::kRadius, 0, 1, 24, &d);
        results.push_back(err);
        if (err == 0) in->inter.checkin_param(in->effect_ref, &d);
        return PF_Err_NONE;
    });
    FrameRequest request;
    request.faults.fail(Call::CheckoutParam, 2, 61);
    const FrameResult r = host.render(request);
    EXPECT_EQ(results, (std::vector<PF_Err>{0, 61}));
    EXPECT_EQ(r.accounting.count(Call::CheckoutParam), 2);
    EXPECT_TRUE(r.balanced());
}

}  // namespace
}  // namespace velora::minihost
