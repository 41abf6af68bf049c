// The grain cleaner on one thread: grid layout, seeding, the median and the
// plane fit, over passes and grids built by the test.
// Narrow a failure with --gtest_filter='Geometry.*' (or Prepare, Oversize, Seed, ...).
#include "grain/grain_cleaner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "grain/uv_pass.h"

namespace velora {
namespace {

using test::UVPass;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void run_passes(GrainCleaner& g) {
    for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
    for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
    for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
}

template <typename A>
bool all_zero(const std::vector<float, A>& b) {
    for (float f : b)
        if (f != 0.0f || std::signbit(f)) return false;
    return true;
}

bool all_zero(const detail::Buffer<uint8_t>& b) {
    for (uint8_t c : b)
        if (c != 0) return false;
    return true;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------- prepare

struct GeometryCase {
    const char* name;
    int32_t radius, left, top, right, bottom;
    int32_t want_radius, width, height, seed_left, seed_top, seed_width, seed_height, median_width, median_height;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, LaysOutGridsAndZeroesArrays) {
    const GeometryCase& c = GetParam();
    GrainCleaner g;
    g.prepare(UVSource{}, Settings{}, c.radius, c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(g.radius, c.want_radius);
    EXPECT_EQ(g.left, c.left);
    EXPECT_EQ(g.top, c.top);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.seed_left, c.seed_left);
    EXPECT_EQ(g.seed_top, c.seed_top);
    EXPECT_EQ(g.seed_width, c.seed_width);
    EXPECT_EQ(g.seed_height, c.seed_height);
    EXPECT_EQ(g.median_width, c.median_width);
    EXPECT_EQ(g.median_height, c.median_height);

    const std::size_t seeds = static_cast<std::size_t>(c.seed_width) * c.seed_height;
    const std::size_t medians = static_cast<std::size_t>(c.median_width) * c.median_height;
    const std::size_t region = static_cast<std::size_t>(c.width) * c.height;
    EXPECT_EQ(g.seed_u.size(), seeds);
    EXPECT_EQ(g.seed_v.size(), seeds);
    EXPECT_EQ(g.seed_valid.size(), seeds);
    EXPECT_EQ(g.median_u.size(), medians);
    EXPECT_EQ(g.median_v.size(), medians);
    EXPECT_EQ(g.clean_u.size(), region);
    EXPECT_EQ(g.clean_v.size(), region);
    EXPECT_TRUE(all_zero(g.seed_u) && all_zero(g.seed_v) && all_zero(g.seed_valid));
    EXPECT_TRUE(all_zero(g.median_u) && all_zero(g.median_v) && all_zero(g.clean_u) && all_zero(g.clean_v));
}

const GeometryCase kGeometry[] = {
    // name            rad  l    t    r    b    rad  w    h   sl  st   sw   sh   mw   mh
    {"Example", 2, 10, 20, 110, 70, 2, 100, 50, 7, 17, 106, 56, 104, 54},
    {"RadiusZero", 0, 10, 20, 110, 70, 1, 100, 50, 8, 18, 104, 54, 102, 52},
    {"RadiusMinusFive", -5, 10, 20, 110, 70, 1, 100, 50, 8, 18, 104, 54, 102, 52},
    {"RadiusOne", 1, 10, 20, 110, 70, 1, 100, 50, 8, 18, 104, 54, 102, 52},
    {"RadiusEight", 8, 10, 20, 110, 70, 8, 100, 50, 1, 11, 118, 68, 116, 66},
    {"RadiusNine", 9, 10, 20, 110, 70, 8, 100, 50, 1, 11, 118, 68, 116, 66},
    {"RadiusHundred", 100, 10, 20, 110, 70, 8, 100, 50, 1, 11, 118, 68, 116, 66},
    {"RightEqualsLeft", 2, 10, 20, 10, 70, 2, 0, 50, 7, 17, 6, 56, 4, 54},
    {"BottomAboveTop", 2, 10, 20, 110, 5, 2, 100, 0, 7, 17, 106, 6, 104, 4},
    {"Inverted", 3, 110, 70, 10, 20, 3, 0, 0, 106, 66, 8, 8, 6, 6},
    {"NegativeOrigin", 1, -5, -3, 5, 3, 1, 10, 6, -7, -5, 14, 10, 12, 8},
};

INSTANTIATE_TEST_SUITE_P(Prepare, Geometry, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

// A used cleaner prepared again is as if new: every buffer zero and sized for
// the second region, whether that is larger or smaller than the first.
TEST(Prepare, SecondPrepareDiscardsEverything) {
    UVPass pass(0, 0, 40, 30);
    pass.fill([](int32_t x, int32_t y, float& u, float& v, float& m) {
        u = 0.01f * static_cast<float>(x);
        v = 0.02f * static_cast<float>(y);
        m = 1.0f;
    });
    for (const int32_t second_right : {8, 40}) {
        GrainCleaner g;
        g.prepare(pass.source(), Settings{}, 2, 5, 5, 20, 15);
        run_passes(g);
        ASSERT_FALSE(all_zero(g.seed_valid));
        ASSERT_FALSE(all_zero(g.clean_u));

        g.prepare(pass.source(), Settings{}, 1, 2, 3, second_right, 13);
        const std::size_t w = static_cast<std::size_t>(second_right - 2);
        EXPECT_EQ(g.seed_u.size(), (w + 4) * 14);
        EXPECT_EQ(g.seed_valid.size(), (w + 4) * 14);
        EXPECT_EQ(g.median_v.size(), (w + 2) * 12);
        EXPECT_EQ(g.clean_u.size(), w * 10);
        EXPECT_TRUE(all_zero(g.seed_u) && all_zero(g.seed_v) && all_zero(g.seed_valid));
        EXPECT_TRUE(all_zero(g.median_u) && all_zero(g.median_v) && all_zero(g.clean_u) && all_zero(g.clean_v));
    }
}

TEST(Prepare, CopiesViewsAndSettings) {
    UVPass pass(0, 0, 4, 4);
    UVSource uv = pass.source();
    Settings s;
    s.mask_level = 0.5f;
    GrainCleaner g;
    g.prepare(uv, s, 2, 0, 0, 4, 4);
    uv.u.data = nullptr;
    s.mask_level = 0.25f;
    EXPECT_EQ(g.source.u.data, pass.source().u.data);
    EXPECT_EQ(g.settings.mask_level, 0.5f);
}

struct OversizeCase {
    const char* name;
    int32_t left, top, right, bottom;
};

class Oversize : public ::testing::TestWithParam<OversizeCase> {};

// Grids whose element count no array can hold, or whose cells would need
// coordinates beyond 32 bits, are refused before anything is touched.
TEST_P(Oversize, RaisesLengthError) {
    const OversizeCase& c = GetParam();
    GrainCleaner g;
    g.prepare(UVSource{}, Settings{}, 1, 0, 0, 3, 2);
    EXPECT_THROW(g.prepare(UVSource{}, Settings{}, 8, c.left, c.top, c.right, c.bottom), std::length_error);
    // The cleaner is left as the earlier prepare made it.
    EXPECT_EQ(g.radius, 1);
    EXPECT_EQ(g.seed_width, 7);
    EXPECT_EQ(g.seed_u.size(), 42u);
    EXPECT_EQ(g.clean_v.size(), 6u);
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

const OversizeCase kOversize[] = {
    // About 2^31 x 2^31 cells: beyond what a float array can hold.
    {"CountBeyondArray", -1073741824, -1073741824, 1073741800, 1073741800},
    // Width 2^32 - 1: no 32-bit size.
    {"WidthBeyond32Bits", kMin, 0, kMax, 1},
    {"MarginBelowMinimum", kMin + 3, 0, kMin + 10, 1},
    {"MarginAboveMaximum", 0, kMax - 20, 1, kMax - 5},
    {"EmptyRegionAtLimit", kMin, kMin, kMin, kMin},
};

INSTANTIATE_TEST_SUITE_P(Prepare, Oversize, ::testing::ValuesIn(kOversize),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Prepare, RegionAtTheCoordinateLimitsFits) {
    GrainCleaner g;
    Settings s;
    s.mask_from = MaskFrom::None;
    g.prepare(UVSource{}, s, 8, kMin + 9, kMax - 12, kMin + 12, kMax - 8);
    EXPECT_EQ(g.seed_left, kMin);
    EXPECT_EQ(static_cast<int64_t>(g.seed_top) + g.seed_height - 1, kMax);
    ASSERT_EQ(g.clean_u.size(), 12u);
    run_passes(g);  // every seed is (0, 0) and valid
    EXPECT_EQ(g.seed_valid.back(), 1);
    EXPECT_EQ(g.clean_u.back(), 0.0f);
}

// ---------------------------------------------------------------- seed pass

struct SeedCase {
    const char* name;
    MaskFrom mask_from;
    float mask_level;
    bool premultiplied;
    float u, v, mask;  // as stored in the pass
    bool seeded;
    float want_u, want_v;  // straight seed
};

class Seed : public ::testing::TestWithParam<SeedCase> {};

// A 3 x 3 pass of identical pixels; the cleaner's 1 x 1 region sits on the
// middle one, so its seed grid reaches two pixels beyond the pass.
TEST_P(Seed, StoresStraightCoordinatesOfCoveredPixels) {
    const SeedCase& c = GetParam();
    UVPass pass(0, 0, 3, 3);
    pass.fill([&](int32_t, int32_t, float& u, float& v, float& m) {
        u = c.u;
        v = c.v;
        m = c.mask;
    });
    Settings s;
    s.mask_from = c.mask_from;
    s.mask_level = c.mask_level;
    s.uv_premultiplied = c.premultiplied;
    GrainCleaner g;
    g.prepare(pass.source(), s, 1, 1, 1, 2, 2);
    for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);

    const std::size_t centre = 2 * static_cast<std::size_t>(g.seed_width) + 2;  // pixel (1, 1)
    EXPECT_EQ(g.seed_valid[centre], c.seeded ? 1 : 0);
    if (c.seeded) {
        EXPECT_NEAR(g.seed_u[centre], c.want_u, 1e-6);
        EXPECT_NEAR(g.seed_v[centre], c.want_v, 1e-6);
    } else {
        EXPECT_TRUE(same_bits(g.seed_u[centre], 0.0f) && same_bits(g.seed_v[centre], 0.0f));
    }
}

const SeedCase kSeeds[] = {
    {"FullMask", MaskFrom::BlueChannel, 1.0f, true, 0.3f, 0.7f, 1.0f, true, 0.3f, 0.7f},
    {"MaskAtThreshold", MaskFrom::BlueChannel, 1.0f, true, 0.2997f, 0.0999f, 0.999f, true, 0.3f, 0.1f},
    {"MaskBelowThreshold", MaskFrom::BlueChannel, 1.0f, true, 0.2994f, 0.0998f, 0.998f, false, 0, 0},
    {"MaskAboveOne", MaskFrom::BlueChannel, 1.0f, true, 0.6f, 0.3f, 1.5f, true, 0.4f, 0.2f},
    {"HalfLevelHalfMask", MaskFrom::Alpha, 0.5f, true, 0.25f, 0.1f, 0.5f, true, 0.5f, 0.2f},
    {"HalfLevelSofterMask", MaskFrom::Alpha, 0.5f, true, 0.2f, 0.1f, 0.49f, false, 0, 0},
    // "Mask from" None: mask 1 whatever the plane holds.
    {"MaskFromNone", MaskFrom::None, 1.0f, true, 0.3f, 0.6f, 0.0f, true, 0.3f, 0.6f},
    // An unpremultiplied pass is premultiplied by fetch and divided again.
    {"Unpremultiplied", MaskFrom::BlueChannel, 1.0f, false, 0.3f, 0.6f, 0.9995f, true, 0.3f, 0.6f},
    {"UnpremultipliedSoft", MaskFrom::BlueChannel, 1.0f, false, 0.3f, 0.6f, 0.5f, false, 0, 0},
    {"NaNU", MaskFrom::BlueChannel, 1.0f, true, kNaN, 0.5f, 1.0f, false, 0, 0},
    {"InfiniteV", MaskFrom::BlueChannel, 1.0f, true, 0.5f, -kInf, 1.0f, false, 0, 0},
    {"NaNMask", MaskFrom::BlueChannel, 1.0f, true, 0.5f, 0.5f, kNaN, false, 0, 0},
    {"NegativeMask", MaskFrom::BlueChannel, 1.0f, true, 0.5f, 0.5f, -1.0f, false, 0, 0},
    // A zero level is raised to 1e-6, so any positive mask seeds; the 1e-4
    // floor of the divisor shows in the straight value.
    {"ZeroLevelTinyMask", MaskFrom::BlueChannel, 0.0f, true, 5e-6f, 1e-6f, 1e-5f, true, 0.05f, 0.01f},
    {"ZeroLevelZeroMask", MaskFrom::BlueChannel, 0.0f, true, 0.0f, 0.0f, 0.0f, false, 0, 0},
    // A NaN level is floored like a tiny one, as the shader floors it.
    {"NaNLevel", MaskFrom::BlueChannel, kNaN, true, 0.1f, 0.2f, 0.5f, true, 0.2f, 0.4f},
};

INSTANTIATE_TEST_SUITE_P(SeedPass, Seed, ::testing::ValuesIn(kSeeds),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside the planes fetch gives nothing, so no seed; with "Mask from" None
// the mask is 1 there and the pixel seeds with U = V = 0.
TEST(SeedPass, PixelsOutsideThePlanes) {
    UVPass pass(0, 0, 3, 3);
    pass.fill([](int32_t, int32_t, float& u, float& v, float& m) {
        u = 0.4f;
        v = 0.6f;
        m = 1.0f;
    });
    for (const MaskFrom from : {MaskFrom::BlueChannel, MaskFrom::None}) {
        Settings s;
        s.mask_from = from;
        GrainCleaner g;
        g.prepare(pass.source(), s, 1, 1, 1, 2, 2);
        for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
        for (int32_t r = 0; r < g.seed_height; ++r) {
            for (int32_t c = 0; c < g.seed_width; ++c) {
                const int32_t x = g.seed_left + c, y = g.seed_top + r;
                const bool inside = x >= 0 && x < 3 && y >= 0 && y < 3;
                const std::size_t i = static_cast<std::size_t>(r) * g.seed_width + c;
                SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
                EXPECT_EQ(g.seed_valid[i], inside || from == MaskFrom::None ? 1 : 0);
                EXPECT_EQ(g.seed_u[i], inside ? 0.4f : 0.0f);
                EXPECT_EQ(g.seed_v[i], inside ? 0.6f : 0.0f);
            }
        }
    }
}

// ---------------------------------------------------------------- median pass

// A 3 x 3 neighbourhood around the cleaner's one region pixel (0, 0) at
// radius 1: '#' marks a seeded cell, whose U and V are taken from the lists
// in reading order (rows Y - 1, Y, Y + 1).
struct MedianCase {
    const char* name;
    const char* seeded;       // nine characters
    std::vector<float> u, v;  // one per '#'
    bool written;
    float want_u, want_v;
};

class Median : public ::testing::TestWithParam<MedianCase> {};

TEST_P(Median, RanksSymmetricPairsPerComponent) {
    const MedianCase& c = GetParam();
    Settings s;
    s.mask_from = MaskFrom::None;
    GrainCleaner g;
    g.prepare(UVSource{}, s, 1, 0, 0, 1, 1);
    ASSERT_EQ(g.seed_width, 5);
    std::size_t k = 0;
    for (int32_t i = 0; i < 9; ++i) {
        if (c.seeded[i] != '#') continue;
        const std::size_t cell = static_cast<std::size_t>(1 + i / 3) * 5 + static_cast<std::size_t>(1 + i % 3);
        g.seed_valid[cell] = 1;
        g.seed_u[cell] = c.u.at(k);
        g.seed_v[cell] = c.v.at(k);
        ++k;
    }
    ASSERT_EQ(k, c.u.size());
    for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);

    const std::size_t centre = 1 * 3 + 1;
    if (c.written) {
        EXPECT_EQ(g.median_u[centre], c.want_u);
        EXPECT_EQ(g.median_v[centre], c.want_v);
    } else {
        EXPECT_TRUE(same_bits(g.median_u[centre], 0.0f) && same_bits(g.median_v[centre], 0.0f));
    }
}

const MedianCase kMedians[] = {
    {"Isolated", "....#....", {0.3f}, {0.7f}, true, 0.3f, 0.7f},
    {"LeftOnly", "...##....", {0.9f, 0.3f}, {0.1f, 0.7f}, true, 0.3f, 0.7f},
    {"NineValues",
     "#########",
     {0.11f, 0.12f, 0.13f, 0.14f, 0.10f, 0.50f, 0.15f, 0.16f, 0.17f},
     {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
     true,
     0.14f,
     0.5f},
    // One pair: U ranks (0.1, 0.2, 0.3), V ranks (0.1, 0.8, 0.9).
    {"ComponentsIndependent", "...###...", {0.3f, 0.1f, 0.2f}, {0.1f, 0.8f, 0.9f}, true, 0.2f, 0.8f},
    // The pixel above has no partner below, so only the horizontal pair counts.
    {"PairMemberMissing", ".#.###...", {0.05f, 0.1f, 0.5f, 0.2f}, {0.05f, 0.1f, 0.5f, 0.2f}, true, 0.2f, 0.2f},
    {"DiagonalsOnly", "#.#.#.#.#", {0.1f, 0.2f, 0.9f, 0.6f, 0.7f}, {0.3f, 0.8f, 0.1f, 0.4f, 0.2f}, true, 0.6f, 0.3f},
    {"VerticalAndAntiDiagonal",
     ".##.#.##.",
     {0.8f, 0.9f, 0.95f, 0.1f, 0.3f},
     {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
     true,
     0.8f,
     0.5f},
    {"CentreUnseeded", "####.####", {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(MedianPass, Median, ::testing::ValuesIn(kMedians),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- fit pass

// The window of the cleaner's one region pixel (0, 0): `seeded` marks valid
// cells row by row (dy = -r first); each valid median has
// U = a + bx dx + by dy + q dx^2 and V = 1 - U. "Mask from" None, so the
// premultiplication by the mask is by 1.
struct FitCase {
    const char* name;
    int32_t radius;
    const char* seeded;
    double a, bx, by, q;
    float want_u, want_v;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, PlaneOrMeanOverSeededMedians) {
    const FitCase& c = GetParam();
    Settings s;
    s.mask_from = MaskFrom::None;
    GrainCleaner g;
    g.prepare(UVSource{}, s, c.radius, 0, 0, 1, 1);
    const int32_t r = g.radius, side = 2 * r + 1;
    ASSERT_EQ(std::strlen(c.seeded), static_cast<std::size_t>(side * side));
    for (int32_t j = 0; j < side; ++j) {
        for (int32_t i = 0; i < side; ++i) {
            if (c.seeded[j * side + i] != '#') continue;
            const double dx = i - r, dy = j - r;
            const float u = static_cast<float>(c.a + c.bx * dx + c.by * dy + c.q * dx * dx);
            g.seed_valid[static_cast<std::size_t>(j + 1) * g.seed_width + (i + 1)] = 1;
            g.median_u[static_cast<std::size_t>(j) * g.median_width + i] = u;
            g.median_v[static_cast<std::size_t>(j) * g.median_width + i] = 1.0f - u;
        }
    }
    g.fit_row(0);
    EXPECT_NEAR(g.clean_u[0], c.want_u, 2e-7);
    EXPECT_NEAR(g.clean_v[0], c.want_v, 2e-7);
}

const FitCase kFits[] = {
    // Complete window: the plane's centre value is the mean, here a + 2q.
    {"FullWindowMean", 2, "#########################", 0.4, 0.03, -0.02, 0.01, 0.42f, 0.58f},
    // Straight mask edge, rows dy = -1 and 0 seeded, a ramp of 0.01 per row:
    // the plane gives the centre's own 0.5 where the mean is 0.495.
    {"StraightEdgeRamp", 1, "######...", 0.5, 0.0, 0.01, 0.0, 0.5f, 0.5f},
    {"CornerEdgeRamp", 2,
     "###.."
     "####."
     "#####"
     "#####"
     "####.",
     0.5, 0.02, -0.01, 0.0, 0.5f, 0.5f},
    // Five samples: below six the mean stands, (0.49 * 2 + 0.5 * 3) / 5.
    {"FiveSeedsMean", 1, "##.###...", 0.5, 0.0, 0.01, 0.0, 0.496f, 0.504f},
    // Seven cells of one column, dy = -3 .. 2 seeded: collinear, so the mean
    // 0.5 - 0.005 although a plane through them would give 0.5.
    {"OneColumnMean", 3,
     "...#..."
     "...#..."
     "...#..."
     "...#..."
     "...#..."
     "...#..."
     ".......",
     0.5, 0.0, 0.01, 0.0, 0.495f, 0.505f},
    // Clamping of the straight result to -0.25 .. 1.25.
    {"ClampHigh", 1, "#########", 1.4, 0.0, 0.0, 0.0, 1.25f, -0.25f},
    {"ClampLow", 1, "#########", -0.3, 0.0, 0.0, 0.0, -0.25f, 1.25f},
};

INSTANTIATE_TEST_SUITE_P(FitPass, Fit, ::testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

struct PremultiplyCase {
    const char* name;
    bool premultiplied;
    float want_u;
};

class Premultiply : public ::testing::TestWithParam<PremultiplyCase> {};

// A fitted U of 0.5 at a pixel whose mask is 0.8 is stored in the pass's
// own form.
TEST_P(Premultiply, StoresThePassForm) {
    UVPass pass(0, 0, 1, 1);
    pass.set(0, 0, 0.0f, 0.0f, 0.8f);
    Settings s;
    s.uv_premultiplied = GetParam().premultiplied;
    GrainCleaner g;
    g.prepare(pass.source(), s, 1, 0, 0, 1, 1);
    g.seed_valid[2 * g.seed_width + 2] = 1;
    g.median_u[1 * g.median_width + 1] = 0.5f;
    g.median_v[1 * g.median_width + 1] = 0.25f;
    g.fit_row(0);
    EXPECT_FLOAT_EQ(g.clean_u[0], GetParam().want_u);
    EXPECT_FLOAT_EQ(g.clean_v[0], GetParam().want_u / 2.0f);
}

const PremultiplyCase kPremultiply[] = {{"Premultiplied", true, 0.4f}, {"Straight", false, 0.5f}};

INSTANTIATE_TEST_SUITE_P(FitPass, Premultiply, ::testing::ValuesIn(kPremultiply),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- whole cleaner

struct KeepCase {
    const char* name;
    float u, v;
};

class KeepsUnseeded : public ::testing::TestWithParam<KeepCase> {};

// A soft pixel (mask 0.5 at level 1) among covered ones never seeds and keeps
// the values stored in the pass bit for bit, whatever they are.
TEST_P(KeepsUnseeded, StoredValuesExactly) {
    UVPass pass(0, 0, 7, 7);
    pass.fill([](int32_t x, int32_t y, float& u, float& v, float& m) {
        u = 0.1f + 0.01f * static_cast<float>(x);
        v = 0.2f + 0.01f * static_cast<float>(y);
        m = 1.0f;
    });
    pass.set(3, 3, GetParam().u, GetParam().v, 0.5f);
    GrainCleaner g;
    g.prepare(pass.source(), Settings{}, 2, 0, 0, 7, 7);
    run_passes(g);
    EXPECT_TRUE(same_bits(g.clean_u[3 * 7 + 3], GetParam().u));
    EXPECT_TRUE(same_bits(g.clean_v[3 * 7 + 3], GetParam().v));
}

const KeepCase kKeep[] = {
    {"Ordinary", 0.37f, 0.61f},    {"NaN", kNaN, 0.61f},    {"Infinite", 0.37f, -kInf},
    {"NegativeZero", -0.0f, 3.0f}, {"Huge", 1e30f, -1e30f},
};

INSTANTIATE_TEST_SUITE_P(FitPass, KeepsUnseeded, ::testing::ValuesIn(kKeep),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FitPass, OutsideThePlanesIsZero) {
    UVPass pass(2, 2, 3, 3);
    GrainCleaner g;
    g.prepare(pass.source(), Settings{}, 1, 0, 0, 6, 6);
    run_passes(g);
    EXPECT_TRUE(same_bits(g.clean_u[0], 0.0f));
    EXPECT_TRUE(same_bits(g.clean_v[5 * 6 + 5], 0.0f));
}

// The point of the cleaner: a straight ramp through a premultiplied pass with
// a hard mask edge, a soft edge column and one grain outlier comes back as
// the ramp, right up to the edge; the soft pixels keep their stored values.
TEST(GrainCleaner, KeepsRampsExactToTheMaskEdgeAndRemovesOutliers) {
    constexpr int32_t kW = 24, kH = 16;
    // U follows x and V follows y, so the ties in the median keep a lone
    // outlier from shifting its neighbours' medians.
    auto ramp_u = [](int32_t x, int32_t) { return 0.2f + 0.01f * static_cast<float>(x); };
    auto ramp_v = [](int32_t, int32_t y) { return 0.9f - 0.02f * static_cast<float>(y); };
    UVPass pass(0, 0, kW, kH);
    pass.fill([&](int32_t x, int32_t y, float& u, float& v, float& m) {
        m = x < 12 ? 1.0f : (x == 12 ? 0.5f : 0.0f);
        u = ramp_u(x, y) * m;
        v = ramp_v(x, y) * m;
    });
    pass.set(5, 7, 0.95f, 0.05f, 1.0f);  // grain
    for (const int32_t radius : {2, 5, 8}) {
        GrainCleaner g;
        g.prepare(pass.source(), Settings{}, radius, 0, 0, kW, kH);
        run_passes(g);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                SCOPED_TRACE("radius " + std::to_string(radius) + " pixel " + std::to_string(x) + "," +
                             std::to_string(y));
                const std::size_t i = static_cast<std::size_t>(y) * kW + x;
                if (x < 12) {
                    EXPECT_NEAR(g.clean_u[i], ramp_u(x, y), 2e-6);
                    EXPECT_NEAR(g.clean_v[i], ramp_v(x, y), 2e-6);
                } else {
                    EXPECT_TRUE(same_bits(g.clean_u[i], pass.u[i]));
                    EXPECT_TRUE(same_bits(g.clean_v[i], pass.v[i]));
                }
            }
        }
    }
}

}  // namespace
}  // namespace velora
