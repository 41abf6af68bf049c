// The cleaner against a slow reference written pixel by pixel from the rules,
// in buffer coordinates with running double sums and no pointer stepping:
// every grid must match bit for bit.
// Narrow a failure with --gtest_filter='*AgainstReference*:PrepareForPasses.*:Bands.*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fetch.h"
#include "base/lane_targets.h"
#include "grain/grain_cleaner.h"
#include "grain/grain_lanes.h"
#include "grain/grain_reference.h"
#include "grain/uv_pass.h"

namespace velora {
namespace {

struct ReferenceCase {
    const char* name;
    int32_t radius, left, top, right, bottom;
    bool premultiplied;
    MaskFrom mask_from;
    float mask_level;
};

class AgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AgainstReference, EveryGridBitForBit) {
    const ReferenceCase& c = GetParam();
    const test::UVPass pass = test::grainy_pass();  // pixels (-7, 5) to (152, 124)
    Settings s;
    s.uv_premultiplied = c.premultiplied;
    s.mask_from = c.mask_from;
    s.mask_level = c.mask_level;
    GrainCleaner g;
    g.prepare(pass.source(), s, c.radius, c.left, c.top, c.right, c.bottom);
    test::run_passes(g);

    test::expect_grids_as_reference(g);
}

const ReferenceCase kReference[] = {
    {"Radius1", 1, 0, 10, 140, 118, true, MaskFrom::BlueChannel, 1.0f},
    {"Radius2", 2, 0, 10, 140, 118, true, MaskFrom::BlueChannel, 1.0f},
    {"Radius5", 5, 20, 30, 100, 90, true, MaskFrom::BlueChannel, 1.0f},
    {"Radius8", 8, 0, 10, 140, 118, true, MaskFrom::BlueChannel, 1.0f},
    {"OverlapsThePassEdges", 3, -20, -4, 170, 140, true, MaskFrom::BlueChannel, 1.0f},
    {"Unpremultiplied", 2, 0, 10, 140, 118, false, MaskFrom::BlueChannel, 1.0f},
    {"SoftPixelsSeedAtLowLevel", 4, 0, 10, 140, 118, true, MaskFrom::Alpha, 0.6f},
    {"MaskFromNone", 2, 0, 10, 140, 118, true, MaskFrom::None, 1.0f},
    {"OneRow", 6, 10, 60, 130, 61, true, MaskFrom::BlueChannel, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(GrainCleaner, AgainstReference, ::testing::ValuesIn(kReference),
                         [](const auto& info) { return std::string(info.param.name); });

// A cleaner reused for a render keeps whatever its arrays held: after a
// first render with other content (every grid full of values where the next
// pass has none), prepare_for_passes and the three passes must leave every
// grid as the reference, whether the grids keep their size, shrink or grow.
TEST(PrepareForPasses, ReusedGridsEndAsTheReference) {
    const test::UVPass pass = test::grainy_pass();
    // The first render sees every pixel seeded: no cell of its grids is zero.
    test::UVPass full(-7, 5, 160, 120);
    full.fill([](int32_t x, int32_t y, float& u, float& v, float& m) {
        u = 0.3f + 0.001f * static_cast<float>(x);
        v = 0.7f - 0.001f * static_cast<float>(y);
        m = 1.0f;
    });
    Settings none;
    none.mask_from = MaskFrom::None;
    struct Step {
        const char* name;
        int32_t radius, left, top, right, bottom;
    };
    const Step kSteps[] = {
        {"SameSize", 2, 0, 10, 140, 118},
        {"Shrinks", 1, 20, 30, 90, 70},
        {"Grows", 5, -20, -4, 170, 140},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        GrainCleaner g;
        g.prepare(full.source(), none, 2, 0, 10, 140, 118);
        test::run_passes(g);
        ASSERT_EQ(std::count(g.seed_valid.begin(), g.seed_valid.end(), 0), 0);
        g.prepare_for_passes(pass.source(), Settings{}, step.radius, step.left, step.top, step.right, step.bottom);
        test::run_passes(g);
        test::expect_grids_as_reference(g);
    }
}

struct BandCase {
    const char* name;
    int32_t radius, rows_per_band;
    bool premultiplied;
};

class Bands : public ::testing::TestWithParam<BandCase> {};

// A banded run writes the whole passes' output bit for bit, at every
// instruction set and with the lanes off: on a region of 108 rows, which no
// band height below divides, with windows reaching across one band edge or
// across several (radius 8 over bands of 5 and 8 rows), in band orders that
// have a band take over the rows the band above left in its scratch, or
// remake every row in a scratch another band left full of other rows.
TEST_P(Bands, WriteTheWholePassesOutput) {
    const BandCase& c = GetParam();
    const test::UVPass pass = test::grainy_pass();  // pixels (-7, 5) to (152, 124)
    Settings s;
    s.uv_premultiplied = c.premultiplied;
    GrainCleaner whole;
    whole.prepare(pass.source(), s, c.radius, -3, 10, 150, 118);
    const test::GrainReference ref(whole);

    std::vector<int64_t> targets = detail::lane_targets(detail::LaneFamily::Grain);
    targets.push_back(-1);  // no such set: the lanes off
    for (const int64_t target : targets) {
        SCOPED_TRACE(target == -1 ? std::string("scalar") : detail::lane_target_name(target));
        detail::force_lane_target(detail::LaneFamily::Grain, target);
        // Top down through one scratch (each band takes over the rows the
        // one above left), bottom up through one (each band remakes every
        // row over rows of another), and each band in a scratch of its own.
        enum Order { kCarried, kReversed, kOwnScratch };
        for (const Order order : {kCarried, kReversed, kOwnScratch}) {
            GrainCleaner g;
            g.prepare_bands(pass.source(), s, c.radius, -3, 10, 150, 118, c.rows_per_band);
            ASSERT_GT(g.bands, 0);
            ASSERT_EQ(g.seed_u.size() + g.median_u.size(), 0u);  // no whole grids
            for (int32_t k = 0; k < g.bands; ++k)
                g.clean_band(order == kReversed ? g.bands - 1 - k : k, order == kOwnScratch ? k : 0);
            EXPECT_TRUE(test::same_bits(g.clean_u, ref.clean_u)) << "clean_u, order " << order;
            EXPECT_TRUE(test::same_bits(g.clean_v, ref.clean_v)) << "clean_v, order " << order;
        }
        detail::force_lane_target(detail::LaneFamily::Grain, 0);
    }
}

const BandCase kBands[] = {
    {"OneRowBands", 2, 1, true},
    {"BandsOf7", 2, 7, true},
    {"RadiusAtTheBandHeight", 8, 8, true},
    {"RadiusAcrossBands", 8, 5, true},
    {"Radius1BandsOf16", 1, 16, true},
    {"DefaultBands", 3, 0, true},
    {"OneBandTallerThanTheRegion", 2, 500, false},
};

INSTANTIATE_TEST_SUITE_P(GrainCleaner, Bands, ::testing::ValuesIn(kBands),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty region has no bands, and a band out of range does nothing.
TEST(Bands, EmptyRegionHasNone) {
    const test::UVPass pass = test::grainy_pass();
    GrainCleaner g;
    g.prepare_bands(pass.source(), Settings{}, 2, 10, 10, 10, 50);
    EXPECT_EQ(g.bands, 0);
    EXPECT_TRUE(g.clean_u.empty());
    g.clean_band(0, 0);
    g.prepare_bands(pass.source(), Settings{}, 2, 10, 10, 60, 10);
    EXPECT_EQ(g.bands, 0);
}

}  // namespace
}  // namespace velora
