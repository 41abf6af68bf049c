// The lane families' instruction sets. Each family runs at the best set it
// takes unless a test forces another, and forcing one family's set, or
// turning its lanes off, moves that family alone. What a family's entries
// report shows the set they ran at: the grain and mip chain lanes cover the
// largest multiple of their float lane count within a run, so a run of 28
// covers 28, 24 or 16 pixels at 128-, 256- or 512-bit vectors; the shading
// lanes say whether they ran.
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/lane_targets.h"
#include "base/settings.h"
#include "grain/grain_lanes.h"
#include "lanes/lanes.h"
#include "sampling/mip_chain_lanes.h"

namespace velora {
namespace {

#if HWY_ARCH_X86

using detail::LaneFamily;

constexpr LaneFamily kFamilies[] = {LaneFamily::Shading, LaneFamily::Grain, LaneFamily::MipChain};
constexpr int32_t kRun = 28;

struct DeclineCase {
    const char* name;
    LaneFamily family;
    int64_t target;
    bool declines;
};

// The shading lanes need an exact vector floor, which SSSE3 lacks; the
// grain and mip chain lanes run on every vector set.
const DeclineCase kDeclineCases[] = {
    {"ShadingAtScalar", LaneFamily::Shading, HWY_SCALAR, true},
    {"ShadingAtEmulated", LaneFamily::Shading, HWY_EMU128, true},
    {"ShadingAtSSSE3", LaneFamily::Shading, HWY_SSSE3, true},
    {"ShadingAtSSE4", LaneFamily::Shading, HWY_SSE4, false},
    {"ShadingAtAVX2", LaneFamily::Shading, HWY_AVX2, false},
    {"ShadingAtAVX3", LaneFamily::Shading, HWY_AVX3, false},
    {"ShadingAtAVX3DL", LaneFamily::Shading, HWY_AVX3_DL, false},
    {"GrainAtScalar", LaneFamily::Grain, HWY_SCALAR, true},
    {"GrainAtEmulated", LaneFamily::Grain, HWY_EMU128, true},
    {"GrainAtSSSE3", LaneFamily::Grain, HWY_SSSE3, false},
    {"GrainAtAVX3", LaneFamily::Grain, HWY_AVX3, false},
    {"MipChainAtEmulated", LaneFamily::MipChain, HWY_EMU128, true},
    {"MipChainAtSSSE3", LaneFamily::MipChain, HWY_SSSE3, false},
    {"MipChainAtAVX2", LaneFamily::MipChain, HWY_AVX2, false},
};

class LaneDeclines : public ::testing::TestWithParam<DeclineCase> {};

TEST_P(LaneDeclines, AsTheFamilyNeeds) {
    const DeclineCase& c = GetParam();
    EXPECT_EQ(detail::lane_target_declines(c.family, c.target), c.declines);
}

INSTANTIATE_TEST_SUITE_P(Targets, LaneDeclines, ::testing::ValuesIn(kDeclineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The float lanes of a vector at `target`, 0 for none (the lanes off).
int32_t float_lanes(int64_t target) {
    switch (target) {
        case HWY_SSSE3:
        case HWY_SSE4: return 4;
        case HWY_AVX2: return 8;
        case HWY_AVX3:
        case HWY_AVX3_DL: return 16;
        default: return 0;
    }
}

// What the three families' entries report now.
struct Report {
    bool shading = false;
    int32_t grain = 0;
    int32_t mip_chain = 0;
    bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* os) {
    *os << "{shading " << (r.shading ? "ran" : "declined") << ", grain " << r.grain << ", mip chain " << r.mip_chain
        << "}";
}

Report run_each_family() {
    Report out;
    float u[32] = {}, v[32] = {}, m[32] = {};
    out.shading = detail::canonical_in_lanes(Settings{}, u, v, m, kRun);

    float su[32], sv[32];
    uint8_t ok[32];
    detail::FloatRun run;
    run.u = u;
    run.v = v;
    run.m = m;
    out.grain = detail::seed_run_in_lanes(run, kRun, 1.0f, su, sv, ok);

    std::vector<float> row(8 * kRun, 0.5f), level(4 * kRun);
    out.mip_chain = detail::mip_row_in_lanes(detail::MipSource::RgbaLevel, row.data(), row.data(), kRun, level.data());
    return out;
}

// What the entries report where the shading, grain and mip chain lanes run at
// the given targets (0: off).
Report expected(int64_t shading, int64_t grain, int64_t mip_chain) {
    const auto covered = [](int64_t t) { return float_lanes(t) == 0 ? 0 : kRun - kRun % float_lanes(t); };
    return {shading != 0, covered(grain), covered(mip_chain)};
}

std::string label(LaneFamily family, int64_t target) {
    const char* names[] = {"shading", "grain", "mip chain"};
    return std::string(names[static_cast<int>(family)]) + " forced to " +
           (target == -1 ? std::string("none") : detail::lane_target_name(target));
}

TEST(LaneTargets, EachFamilyRunsAtTheBestSetItTakes) {
    for (const LaneFamily f : kFamilies) {
        const std::vector<int64_t> listed = detail::lane_targets(f);
        // Every x86-64 processor this runs on has SSE4.
        ASSERT_FALSE(listed.empty());
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));  // a lower bit is a better set
        EXPECT_EQ(detail::chosen_lane_target(f), listed.front());
    }
    const auto best = [](LaneFamily f) { return detail::chosen_lane_target(f); };
    EXPECT_EQ(run_each_family(),
              expected(best(LaneFamily::Shading), best(LaneFamily::Grain), best(LaneFamily::MipChain)));
}

TEST(LaneTargets, ForcingOneFamilyLeavesTheOthersAlone) {
    int64_t best[3];
    for (const LaneFamily f : kFamilies) best[static_cast<int>(f)] = detail::chosen_lane_target(f);

    // Every set this build has and the machine runs (those where the family
    // declines turn its lanes off), then no set at all.
    std::vector<int64_t> forced = detail::lane_targets();
    forced.push_back(-1);
    for (const LaneFamily f : kFamilies) {
        const std::vector<int64_t> listed = detail::lane_targets(f);
        for (const int64_t t : forced) {
            SCOPED_TRACE(label(f, t));
            const bool runs = std::find(listed.begin(), listed.end(), t) != listed.end();
            int64_t want[3] = {best[0], best[1], best[2]};
            want[static_cast<int>(f)] = runs ? t : 0;

            detail::force_lane_target(f, t);
            for (const LaneFamily g : kFamilies) EXPECT_EQ(detail::chosen_lane_target(g), want[static_cast<int>(g)]);
            EXPECT_EQ(run_each_family(), expected(want[0], want[1], want[2]));
            detail::force_lane_target(f, 0);
        }
        EXPECT_EQ(detail::chosen_lane_target(f), best[static_cast<int>(f)]);
    }
}

#endif

}  // namespace
}  // namespace velora
