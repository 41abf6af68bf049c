// The benchmark's inputs: the UV pass must be the scene the peers and the
// effect are compared on (a premultiplied, V-up pass covering about 60 % of
// the frame with soft edges), and the same on every run.
// Narrow a failure with --gtest_filter='UVPassScene.*' (or TestCard, MipLevelBytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bench/frame/jobs.h"
#include "bench/frame/scene.h"

namespace velora::bench {
namespace {

struct PassCase {
    const char* name;
    int32_t width, height;
};

class UVPassScene : public ::testing::TestWithParam<PassCase> {};

TEST_P(UVPassScene, IsAPremultipliedScreenWithSoftEdgesInsideTheFrame) {
    const PassCase c = GetParam();
    const UVPass p = make_uv_pass(c.width, c.height);
    ASSERT_EQ(p.u.size(), static_cast<size_t>(c.width) * c.height);

    EXPECT_NEAR(coverage_fraction(p), 0.6, 0.05);
    // Every edge is in view: nothing touches the frame's border.
    for (int32_t x = 0; x < c.width; ++x) {
        EXPECT_EQ(p.mask[p.index(x, 0)], 0.0f);
        EXPECT_EQ(p.mask[p.index(x, c.height - 1)], 0.0f);
    }
    for (int32_t y = 0; y < c.height; ++y) {
        EXPECT_EQ(p.mask[p.index(0, y)], 0.0f);
        EXPECT_EQ(p.mask[p.index(c.width - 1, y)], 0.0f);
    }
    // Premultiplied: 0 <= U, V <= mask <= 1 everywhere, and uncovered pixels
    // hold nothing.
    size_t soft = 0, bad = 0;
    for (size_t i = 0; i < p.mask.size(); ++i) {
        const float m = p.mask[i];
        const float slack = m * 1e-6f;
        if (!(m >= 0.0f && m <= 1.0f) || !(p.u[i] >= 0.0f && p.u[i] <= m + slack) ||
            !(p.v[i] >= 0.0f && p.v[i] <= m + slack))
            ++bad;
        if (m > 0.0f && m < 1.0f) ++soft;
    }
    EXPECT_EQ(bad, 0u);
    // The box-filtered edge: a ring of fractional pixels round the screen.
    EXPECT_GT(soft, static_cast<size_t>(c.width + c.height));
    EXPECT_LT(soft, static_cast<size_t>(8 * (c.width + c.height)));

    // U grows to the right along the middle row and V grows upwards along
    // the middle column (V = 0 is the bottom of the texture).
    const int32_t mx = c.width / 2, my = c.height / 2;
    float last_u = -1.0f;
    for (int32_t x = 0; x < c.width; ++x) {
        const size_t i = p.index(x, my);
        if (p.mask[i] < 1.0f) continue;
        EXPECT_GT(p.u[i], last_u) << "x " << x;
        last_u = p.u[i];
    }
    float last_v = 2.0f;
    for (int32_t y = 0; y < c.height; ++y) {
        const size_t i = p.index(mx, y);
        if (p.mask[i] < 1.0f) continue;
        EXPECT_LT(p.v[i], last_v) << "y " << y;
        last_v = p.v[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UVPassScene,
                         ::testing::Values(PassCase{"hd", 1920, 1080}, PassCase{"uhd", 3840, 2160},
                                           PassCase{"small", 320, 180}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UVPassScene, SameBytesOnAnyThreadCountAndRun) {
    const UVPass a = make_uv_pass(640, 360, 8, 1);
    const UVPass b = make_uv_pass(640, 360, 8, 5);
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    EXPECT_EQ(a.mask, b.mask);
}

TEST(UVPassScene, ScalesWithTheFrame) {
    EXPECT_NEAR(coverage_fraction(make_uv_pass(960, 540)), coverage_fraction(make_uv_pass(1920, 1080)), 0.003);
}

// Texels of the 1920 x 1080 card per pixel at (x, y), from the forward
// differences of U and V (times the pass's scale) to the right and below:
// the square root of the footprint's area, and its longer and shorter axis
// (singular values).
struct Footprint {
    double area_root, major, minor;
};

Footprint footprint(const UVPass& p, int32_t x, int32_t y) {
    const size_t i = p.index(x, y), r = p.index(x + 1, y), b = p.index(x, y + 1);
    const double k = p.uv_scale;
    const double ux = (p.u[r] - p.u[i]) * k * 1920.0, vx = (p.v[r] - p.v[i]) * k * 1080.0;
    const double uy = (p.u[b] - p.u[i]) * k * 1920.0, vy = (p.v[b] - p.v[i]) * k * 1080.0;
    const double det = std::fabs(ux * vy - uy * vx);
    const double f = ux * ux + vx * vx + uy * uy + vy * vy;
    const double major = std::sqrt(0.5 * (f + std::sqrt(std::max(0.0, f * f - 4.0 * det * det))));
    return {std::sqrt(det), major, det / major};
}

// The effect reads coordinates only a quarter beyond 0..1, so a pass that
// repeats the card many times must hold them shrunk into 0..1, the scale
// (a whole number, so that whole repeats stay whole) given beside it.
void expect_stored_in_unit_range(const UVPass& p) {
    EXPECT_GT(p.uv_scale, 1.0);
    EXPECT_EQ(p.uv_scale, std::round(p.uv_scale));
    size_t outside = 0;
    for (size_t i = 0; i < p.mask.size(); ++i)
        if (p.mask[i] > 0.0f && !(p.u[i] >= 0.0f && p.u[i] <= p.mask[i] && p.v[i] >= 0.0f && p.v[i] <= p.mask[i]))
            ++outside;
    EXPECT_EQ(outside, 0u);
}

struct MinifiedCase {
    const char* name;
    View view;
    double texels;
};

class MinifiedView : public ::testing::TestWithParam<MinifiedCase> {};

TEST_P(MinifiedView, FillsTheFrameAtItsDensityOnBothAxes) {
    const MinifiedCase c = GetParam();
    EXPECT_EQ(minification(c.view), c.texels);
    const UVPass p = make_view_pass(c.view, 1920, 1080);
    EXPECT_EQ(coverage_fraction(p), 1.0);
    expect_stored_in_unit_range(p);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{960, 540}, std::pair{1900, 1070}}) {
        const Footprint f = footprint(p, x, y);
        EXPECT_NEAR(f.major, c.texels, 1e-3 * c.texels) << x << ", " << y;
        EXPECT_NEAR(f.minor, c.texels, 1e-3 * c.texels) << x << ", " << y;
    }
    // Turned off the card's axes, so a lookup cannot take an axis-aligned
    // shortcut.
    const size_t i = p.index(960, 540), r = p.index(961, 540);
    EXPECT_GT(std::fabs(p.v[r] - p.v[i]) * p.uv_scale * 1080.0, 0.05 * c.texels);
}

INSTANTIATE_TEST_SUITE_P(Views, MinifiedView,
                         ::testing::Values(MinifiedCase{"x4", View::Minified4, 4.0},
                                           MinifiedCase{"x10", View::Minified10, 10.0},
                                           MinifiedCase{"x25", View::Minified25, 25.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrazingView, StretchedFootprintsDenserTowardsAFarEdgeWithNothingAbove) {
    const UVPass p = make_view_pass(View::Grazing, 1920, 1080);
    expect_stored_in_unit_range(p);
    const Footprint near = footprint(p, 960, 1000), mid = footprint(p, 960, 540), far = footprint(p, 960, 300);
    EXPECT_GT(mid.major / mid.minor, 3.0);
    EXPECT_GT(mid.minor, 1.0);
    EXPECT_LT(near.area_root, mid.area_root);
    EXPECT_LT(mid.area_root, far.area_root);
    // The top rows see nothing, the bottom ones all of the screen, and the
    // far edge between is soft.
    for (int32_t x = 0; x < 1920; x += 97) {
        EXPECT_EQ(p.mask[p.index(x, 0)], 0.0f);
        EXPECT_EQ(p.mask[p.index(x, 1079)], 1.0f);
    }
    EXPECT_GT(std::count_if(p.mask.begin(), p.mask.end(), [](float m) { return m > 0.0f && m < 1.0f; }), 1920 * 3 / 4);
}

TEST(SeamView, UJumpsFromOneToZeroWhereTheFoldedPassTurnsBack) {
    const UVPass seam = make_view_pass(View::Seam, 960, 540);
    const UVPass folded = make_view_pass(View::Folded, 960, 540);
    EXPECT_EQ(seam.mask, folded.mask);
    EXPECT_EQ(seam.uv_scale, 1.0);
    EXPECT_EQ(folded.uv_scale, 1.0);
    // Along the middle row: U rises on the left half alike, then the seam
    // pass starts again near 0 across a few blended pixels, where the
    // folded one turns back from near 1 and falls.
    const int32_t y = 270;
    double fall = 0.0;
    int32_t blended = 0, turns = 0;
    for (int32_t x = 1; x < 960; ++x) {
        const size_t a = seam.index(x - 1, y), b = seam.index(x, y);
        if (seam.mask[a] < 1.0f || seam.mask[b] < 1.0f) continue;
        fall += std::max(0.0f, seam.u[a] - seam.u[b]);
        if (seam.u[b] > 0.1f && seam.u[b] < 0.9f && std::fabs(seam.u[b] - seam.u[a]) > 0.05f) ++blended;
        if (folded.u[b] < folded.u[a]) ++turns;
        if (seam.u[a] < seam.u[b] && folded.u[a] < folded.u[b]) {
            EXPECT_EQ(seam.u[b], folded.u[b]) << "x " << x;
            EXPECT_EQ(seam.v[b], folded.v[b]) << "x " << x;
        }
        EXPECT_LT(std::fabs(folded.u[b] - folded.u[a]), 0.05f) << "x " << x;
    }
    EXPECT_NEAR(fall, 1.0, 0.05);
    EXPECT_GE(blended, 1);
    EXPECT_GT(turns, 100);
}

TEST(TestCard, FineDetailAnAlphaRampAndFloatsMatchingTheBytes) {
    const TestCard card = make_test_card(1920, 1080);
    ASSERT_EQ(card.argb8.size(), size_t{1920} * 1080 * 4);
    ASSERT_EQ(card.argb32.size(), card.argb8.size());
    for (size_t i = 0; i < card.argb8.size(); ++i)
        ASSERT_EQ(card.argb32[i], static_cast<float>(card.argb8[i]) / 255.0f) << i;

    size_t edges = 0, clear = 0, partial = 0;
    for (int32_t y = 0; y < card.height; ++y) {
        for (int32_t x = 0; x + 1 < card.width; ++x) {
            const uint8_t* p = &card.argb8[(static_cast<size_t>(y) * card.width + x) * 4];
            int diff = 0;
            for (int c = 1; c < 4; ++c) diff = std::max(diff, std::abs(p[c] - p[c + 4]));
            if (diff > 96) ++edges;
            if (p[0] == 0) ++clear;
            if (p[0] > 0 && p[0] < 255) ++partial;
        }
    }
    // A strong step between neighbours in a large share of the card, which
    // is what makes nearest, bilinear and mipmapped lookups differ.
    EXPECT_GT(edges, card.argb8.size() / 4 / 5);
    EXPECT_GT(clear, 0u);
    EXPECT_GT(partial, 1000u);
}

struct MipCase {
    const char* name;
    int32_t width, height;
    size_t texels;  // stored texels over all levels
};

class MipLevelBytes : public ::testing::TestWithParam<MipCase> {};

TEST_P(MipLevelBytes, SumsEveryHalvingDownToOneTexel) {
    const MipCase c = GetParam();
    EXPECT_EQ(mip_level_bytes(c.width, c.height), c.texels * 16);
}

INSTANTIATE_TEST_SUITE_P(Grids, MipLevelBytes,
                         ::testing::Values(
                             // 320x240, 160x120, 80x60, 40x30, 20x15, 10x8, 5x4, 3x2, 2x1, 1x1
                             MipCase{"vga", 640, 480, 76800 + 19200 + 4800 + 1200 + 300 + 80 + 20 + 6 + 2 + 1},
                             MipCase{"five_by_three", 5, 3, 6 + 2 + 1}, MipCase{"four_by_one", 4, 1, 2 + 1},
                             MipCase{"one_texel", 1, 1, 0}, MipCase{"empty", 0, 0, 0}, MipCase{"column", 1, 3, 2 + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::bench
