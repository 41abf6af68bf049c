// GrainRow called directly, as one host thread would: which pass it runs,
// and when it asks the host whether to stop.
// Narrow a failure with --gtest_filter='Dispatch.*' (or Poll).
#include "effect/grain_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "grain/uv_pass.h"

namespace velora {
namespace {

using test::UVPass;

// The host's abort callback, reached through effect_ref: it counts the polls
// and notes whether fit row `row` was already complete when it was asked.
struct AbortProbe {
    PF_Err answer = PF_Err_NONE;
    int polls = 0;
    const GrainCleaner* cleaner = nullptr;
    int32_t row = 0;
    bool row_done_at_poll = false;
};

PF_Err ProbeAbort(PF_ProgPtr effect_ref) {
    auto* probe = reinterpret_cast<AbortProbe*>(effect_ref);
    ++probe->polls;
    if (probe->cleaner != nullptr) {
        const GrainCleaner& g = *probe->cleaner;
        probe->row_done_at_poll = true;
        for (int32_t x = 0; x < g.width; ++x)
            if (g.clean_u[static_cast<std::size_t>(probe->row) * g.width + x] == 0.0f) probe->row_done_at_poll = false;
    }
    return probe->answer;
}

// A fully covered 12 x 10 ramp, cleaned over its middle with radius 2.
struct Scene {
    UVPass pass{0, 0, 12, 10};
    GrainCleaner cleaner;
    Scene() {
        pass.fill([](int32_t x, int32_t y, float& u, float& v, float& m) {
            u = 0.1f + 0.03f * static_cast<float>(x);
            v = 0.2f + 0.05f * static_cast<float>(y);
            m = 1.0f;
        });
        cleaner.prepare(pass.source(), Settings{}, 2, 3, 3, 9, 7);
    }
};

struct DispatchCase {
    const char* name;
    GrainPass pass;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// Each pass runs its own pass over the given row and nothing else.
TEST_P(Dispatch, RunsThePassOfItsNumber) {
    const GrainPass pass = GetParam().pass;
    Scene direct, called;
    for (Scene* s : {&direct, &called}) {
        if (pass != GrainPass::Seed)
            for (int32_t r = 0; r < s->cleaner.seed_height; ++r) s->cleaner.seed_row(r);
        if (pass == GrainPass::Fit)
            for (int32_t r = 0; r < s->cleaner.median_height; ++r) s->cleaner.median_row(r);
    }
    if (pass == GrainPass::Seed) direct.cleaner.seed_row(2);
    else if (pass == GrainPass::Median) direct.cleaner.median_row(2);
    else direct.cleaner.fit_row(2);

    AbortProbe probe;
    PF_InData in{};
    in.inter.abort = ProbeAbort;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&probe);
    GrainRowContext ctx{&in, &called.cleaner, pass};
    EXPECT_EQ(GrainRow(&ctx, 0, 2, 99), PF_Err_NONE);

    const GrainCleaner& a = direct.cleaner;
    const GrainCleaner& b = called.cleaner;
    EXPECT_TRUE(a.seed_u == b.seed_u && a.seed_v == b.seed_v && a.seed_valid == b.seed_valid);
    EXPECT_TRUE(a.median_u == b.median_u && a.median_v == b.median_v);
    EXPECT_TRUE(a.clean_u == b.clean_u && a.clean_v == b.clean_v);
}

const DispatchCase kDispatch[] = {{"Seed", GrainPass::Seed}, {"Median", GrainPass::Median}, {"Fit", GrainPass::Fit}};

INSTANTIATE_TEST_SUITE_P(GrainRow, Dispatch, ::testing::ValuesIn(kDispatch),
                         [](const auto& info) { return std::string(info.param.name); });

struct PollCase {
    const char* name;
    A_long thread_index;
    PF_Err answer;
    int want_polls;
    PF_Err want_result;
};

class Poll : public ::testing::TestWithParam<PollCase> {};

// Only thread 0 asks the host, once, after its row is complete, and passes the
// host's answer on unchanged.
TEST_P(Poll, OnThreadZeroAfterTheRow) {
    const PollCase& c = GetParam();
    Scene s;
    for (int32_t r = 0; r < s.cleaner.seed_height; ++r) s.cleaner.seed_row(r);
    for (int32_t r = 0; r < s.cleaner.median_height; ++r) s.cleaner.median_row(r);

    AbortProbe probe;
    probe.answer = c.answer;
    probe.cleaner = &s.cleaner;
    probe.row = 1;
    PF_InData in{};
    in.inter.abort = ProbeAbort;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&probe);
    GrainRowContext ctx{&in, &s.cleaner, GrainPass::Fit};
    EXPECT_EQ(GrainRow(&ctx, c.thread_index, 1, 4), c.want_result);
    EXPECT_EQ(probe.polls, c.want_polls);
    if (c.want_polls > 0) {
        EXPECT_TRUE(probe.row_done_at_poll);
    }
    for (int32_t x = 0; x < s.cleaner.width; ++x)
        EXPECT_NE(s.cleaner.clean_u[static_cast<std::size_t>(s.cleaner.width) + x], 0.0f) << "column " << x;
}

const PollCase kPolls[] = {
    {"ThreadZeroGoOn", 0, PF_Err_NONE, 1, PF_Err_NONE},
    {"ThreadZeroCancel", 0, PF_Interrupt_CANCEL, 1, PF_Interrupt_CANCEL},
    {"ThreadZeroOtherCode", 0, 1234, 1, 1234},
    {"OtherThreadNeverPolls", 3, PF_Interrupt_CANCEL, 0, PF_Err_NONE},
};

INSTANTIATE_TEST_SUITE_P(GrainRow, Poll, ::testing::ValuesIn(kPolls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
