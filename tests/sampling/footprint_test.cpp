// The texture footprint from the UV pass's differences; narrow with --gtest_filter='*Footprint*'.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "sampling/footprint.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

constexpr double kExtent = 64.0;  // texel positions k / 64 * 64 are exact
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Settings plain() {
    Settings s;
    s.v_up = false;
    return s;
}

// A line of seven pass pixels through the centre (index 3) along one axis,
// each with its texel position along that axis (a), across it (b) and its
// mask; every other pass pixel is uncovered. Stored premultiplied.
struct Line {
    double a[7], b[7], m[7];
};

struct FootprintCase {
    const char* name;
    Line line;
    double step;
    double along, across;  // expected derivative along the line's axis
};

void PrintTo(const FootprintCase& c, std::ostream* os) { *os << c.name; }

// 7 x 7 float pass with the line through (3, 3) horizontal or vertical.
TestImage make_pass(const Line& l, bool vertical) {
    TestImage img(7, 7, PixelDepth::Float32);
    for (int k = 0; k < 7; ++k) {
        const double tx = vertical ? l.b[k] : l.a[k];
        const double ty = vertical ? l.a[k] : l.b[k];
        const int col = vertical ? 3 : k, row = vertical ? k : 3;
        img.set_argb(col, row, 1.0, tx / kExtent * l.m[k], ty / kExtent * l.m[k], l.m[k]);
    }
    return img;
}

Texture texture() {
    Texture t;
    t.extent_x = t.extent_y = kExtent;
    return t;
}

class Footprint : public ::testing::TestWithParam<std::tuple<FootprintCase, bool>> {};

// Each case runs along x (giving dx) and, transposed, along y (giving dy);
// the other derivative has no covered neighbour and stays zero.
TEST_P(Footprint, ChoosesAndScalesTheDifference) {
    const auto& [c, vertical] = GetParam();
    const TestImage img = make_pass(c.line, vertical);
    UVSource src = img.uv_source();
    (vertical ? src.step_y : src.step_x) = c.step;
    double dx[2] = {kNaN, kNaN}, dy[2] = {kNaN, kNaN};
    detail::footprint(src, texture(), plain(), 3, 3, dx, dy);
    const double* d = vertical ? dy : dx;
    const double* other = vertical ? dx : dy;
    EXPECT_DOUBLE_EQ(d[vertical ? 1 : 0], c.along);
    EXPECT_DOUBLE_EQ(d[vertical ? 0 : 1], c.across);
    EXPECT_EQ(other[0], 0.0);
    EXPECT_EQ(other[1], 0.0);
}

constexpr double kOff = 0.0;
#define FULL \
    { 1, 1, 1, 1, 1, 1, 1 }

INSTANTIATE_TEST_SUITE_P(
    Cases, Footprint,
    ::testing::Combine(
        ::testing::Values(
            FootprintCase{"unit_step_is_the_neighbour_difference",
                          {{7, 8, 9, 10, 12, 13, 14}, {5, 5, 5, 5, 5, 5, 5}, FULL},
                          1.0,
                          1,
                          0},
            FootprintCase{
                "equal_lengths_take_forward", {{0, 0, 10, 10, 11, 0, 0}, {5, 5, 4, 5, 5, 5, 5}, FULL}, 1.0, 1, 0},
            FootprintCase{"shorter_backward_wins", {{0, 0, 9, 10, 13, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, FULL}, 1.0, 1, 0},
            // The seam: the forward step wraps by most of the texture.
            FootprintCase{"seam_takes_backward", {{0, 0, 61, 62, 0.5, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, FULL}, 1.0, 1, 0},
            // The screen's edge: the backward pixel is uncovered.
            FootprintCase{"edge_takes_forward",
                          {{0, 0, 9.5, 10, 13, 0, 0}, {5, 5, 5, 5, 5, 5, 7}, {1, 1, kOff, 1, 1, 1, 1}},
                          1.0,
                          3,
                          0},
            FootprintCase{"only_backward_covered",
                          {{0, 0, 9, 10, 10.5, 0, 0}, {5, 5, 6, 5, 5, 5, 5}, {1, 1, 1, 1, kOff, 1, 1}},
                          1.0,
                          1,
                          -1},
            FootprintCase{"no_neighbour_is_zero",
                          {{0, 0, 9, 10, 11, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, {1, 1, kOff, 1, kOff, 1, 1}},
                          1.0,
                          0,
                          0},
            // Half of the mask level counts (forward), just below does not (backward).
            FootprintCase{"half_mask_counts",
                          {{0, 0, 9.5, 10, 12, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, {1, 1, 0.49, 1, 0.5, 1, 1}},
                          1.0,
                          2,
                          0},
            // ox = round(2.5) = 3; the pixels one and two away are ignored.
            FootprintCase{"step_2_5_reaches_three_pixels",
                          {{4, 60, 60, 10, 60, 60, 16}, {5, 5, 5, 5, 5, 5, 5}, FULL},
                          2.5,
                          6 * (2.5 / 3),
                          0},
            FootprintCase{
                "step_2_reaches_two_pixels", {{0, 6, 60, 10, 60, 14, 0}, {5, 5, 5, 5, 5, 5, 5}, FULL}, 2.0, 4, 0},
            FootprintCase{"step_0_5_halves", {{0, 0, 9, 10, 12, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, FULL}, 0.5, 0.5, 0},
            FootprintCase{
                "step_1_49_rounds_to_one", {{0, 0, 8, 10, 12, 60, 0}, {5, 5, 5, 5, 5, 5, 5}, FULL}, 1.49, 2 * 1.49, 0},
            // Positions are not wrapped: a step beyond the texture stays long.
            FootprintCase{"positions_are_unwrapped",
                          {{0, 0, 70, 75, 80, 0, 0}, {-10, -10, -10, -10, -10, -10, -10}, FULL},
                          1.0,
                          5,
                          0}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_y" : "_x");
    });

#undef FULL

struct CentreCase {
    const char* name;
    double mask, mask_level;
    bool covered;
};

void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

class FootprintCentre : public ::testing::TestWithParam<CentreCase> {};

// An uncovered centre zeroes both derivatives (filling them, whatever they
// held) although its neighbours are covered.
TEST_P(FootprintCentre, CountsFromHalfTheMaskLevel) {
    const CentreCase& c = GetParam();
    Line l{{8, 9, 9, 10, 12, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, {1, 1, 1, c.mask, 1, 1, 1}};
    const TestImage img = make_pass(l, false);
    Settings s = plain();
    s.mask_level = static_cast<float>(c.mask_level);
    double dx[2] = {kNaN, kNaN}, dy[2] = {kNaN, kNaN};
    detail::footprint(img.uv_source(), texture(), s, 3, 3, dx, dy);
    EXPECT_EQ(dx[0], c.covered ? 1.0 : 0.0);  // backward 10 - 9 beats forward 2
    EXPECT_EQ(dx[1], 0.0);
    EXPECT_EQ(dy[0], 0.0);
    EXPECT_EQ(dy[1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FootprintCentre,
                         ::testing::Values(CentreCase{"full", 1.0, 1.0, true},
                                           CentreCase{"half_of_level", 0.25, 0.5, true},
                                           CentreCase{"below_half", 0.49, 1.0, false},
                                           CentreCase{"zero", 0.0, 1.0, false},
                                           CentreCase{"level_two_half", 1.0, 2.0, true},
                                           CentreCase{"level_two_below_half", 0.99, 2.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pass pixel at the top of the 32-bit range has no forward neighbour: it
// is not covered (no overflow, no pixel read twice); the backward one is.
TEST(Footprint, NeighboursBeyondTheIntRangeAreUncovered) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    Line l{{0, 0, 9, 10, 0, 0, 0}, {5, 5, 5, 5, 5, 5, 5}, {0, 0, 1, 1, 0, 0, 0}};
    TestImage img = make_pass(l, false);
    img.origin_x = kMax - 3;  // pass column 3 is x = INT32_MAX
    img.origin_y = kMin;      // row 0 is y = INT32_MIN
    double dx[2], dy[2];
    detail::footprint(img.uv_source(), texture(), plain(), kMax, kMin + 3, dx, dy);
    EXPECT_EQ(dx[0], 1.0);
    EXPECT_EQ(dy[0], 0.0);

    // A step so large no neighbour has a 32-bit coordinate.
    UVSource src = img.uv_source();
    src.step_x = 1e300;
    src.step_y = std::numeric_limits<double>::infinity();
    detail::footprint(src, texture(), plain(), kMax, kMin + 3, dx, dy);
    EXPECT_EQ(dx[0], 0.0);
    EXPECT_EQ(dy[1], 0.0);
}

// ---- the covered share of the filter at a screen edge ---------------------------

// The central differences of a hard edge's coverage Phi(a + t / sigma) along
// its normal (nx, ny), for neighbours one pixel away.
void hard_edge_gradient(double a, double nx, double ny, double sigma, double& gx, double& gy) {
    gx = 0.5 * (detail::normal_cdf(a + nx / sigma) - detail::normal_cdf(a - nx / sigma));
    gy = 0.5 * (detail::normal_cdf(a + ny / sigma) - detail::normal_cdf(a - ny / sigma));
}

// A hard edge at coverage 1/2 leaves the half of the filter towards the
// normal, which splits at its median 0.6745 into parts of standard normal
// mass 1/4 each: means (phi(0) - phi(m)) / (1/4) = 0.3247 and
// phi(m) / (1/4) = 1.2711 about the half's 0.7979, standard deviations
// 0.1930 and 0.4916. The normal comes back whatever the edge's direction
// (which the differences of a sharp edge give only through the model: they
// saturate within a pixel).
TEST(EdgeStrata, AHardEdgeLeavesTheHalfTowardsTheScreen) {
    constexpr double kSigma = 0.4155;
    for (double angle : {0.0, 0.5, 2.0, -2.8}) {
        const double nx = std::cos(angle), ny = std::sin(angle);
        double gx, gy;
        hard_edge_gradient(0.0, nx, ny, kSigma, gx, gy);
        const detail::EdgeStrata e = detail::edge_strata(0.5, gx, gy, kSigma);
        ASSERT_EQ(e.count, 2) << angle;
        EXPECT_NEAR(e.nx, nx, 1e-6) << angle;
        EXPECT_NEAR(e.ny, ny, 1e-6) << angle;
        const double want_offset[2] = {(0.3247 - 0.7979) * kSigma, (1.2711 - 0.7979) * kSigma};
        const double want_spread[2] = {0.1930, 0.4916};
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(e.weight[k], 0.5, 1e-9) << angle;
            EXPECT_NEAR(e.offset[k], want_offset[k], 0.02 * kSigma) << angle;  // cells of 3/32 sigma
            EXPECT_NEAR(e.spread[k], want_spread[k], 0.01) << angle;
        }
    }
}

// An edge blurred far beyond the filter (differences a hundredth of a hard
// edge's) cuts nothing: the parts are the filter's own halves, means
// +-0.7979 standard deviations and spreads sqrt(1 - 2/pi). No difference,
// NaN, and coverages of 0 or 1 read no edge.
TEST(EdgeStrata, ASoftOrNoEdge) {
    constexpr double kSigma = 0.4155;
    double gx, gy;
    hard_edge_gradient(0.0, 0.0, 1.0, kSigma, gx, gy);
    const detail::EdgeStrata soft = detail::edge_strata(0.5, 0.01 * gx, 0.01 * gy, kSigma);
    ASSERT_EQ(soft.count, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(soft.offset[k], (k == 0 ? -0.7979 : 0.7979) * kSigma, 0.02 * kSigma);
        EXPECT_NEAR(soft.spread[k], std::sqrt(1.0 - 2.0 / std::numbers::pi), 0.02);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double c, gx, gy;
    } none[] = {{0.5, 0.0, 0.0}, {0.5, nan, 0.1}, {nan, 0.3, 0.0}, {0.0, 0.3, 0.0}, {1.0, 0.3, 0.0}};
    for (const auto& k : none) EXPECT_EQ(detail::edge_strata(k.c, k.gx, k.gy, kSigma).count, 0) << k.c;
}

}  // namespace
}  // namespace velora
