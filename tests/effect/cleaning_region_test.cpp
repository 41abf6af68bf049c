// The region the grain cleaner works over; narrow with --gtest_filter='*Region*'.
#include <gtest/gtest.h>

#include <limits>

#include "effect/smart_render.h"

namespace velora {
namespace {

struct RegionCase {
    const char* name;
    A_long ox, oy, ow, oh;   // the output buffer
    double step;             // both axes
    int32_t ux, uy, uw, uh;  // the U plane
    CleanRegion expected;
};

class Region : public ::testing::TestWithParam<RegionCase> {};

TEST_P(Region, AroundWhatTheOutputReads) {
    const RegionCase& c = GetParam();
    PF_EffectWorld out{};
    out.origin_x = c.ox;
    out.origin_y = c.oy;
    out.width = c.ow;
    out.height = c.oh;
    UVSource s;
    s.step_x = s.step_y = c.step;
    s.u.origin_x = c.ux;
    s.u.origin_y = c.uy;
    s.u.width = c.uw;
    s.u.height = c.uh;
    const CleanRegion r = CleaningRegion(out, s);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, Region,
    ::testing::Values(
        // Clipped to the plane at the top-left, a 3-pixel margin elsewhere.
        RegionCase{"full_resolution", 0, 0, 100, 50, 1.0, 0, 0, 1920, 1080, {0, 0, 103, 53}},
        RegionCase{"half_resolution", 10, 20, 100, 50, 2.0, 0, 0, 4000, 4000, {17, 37, 223, 143}},
        RegionCase{"clipped_at_the_far_edges", 90, 40, 10, 10, 1.0, 0, 0, 100, 50, {87, 37, 100, 50}},
        RegionCase{"plane_with_an_origin", 0, 0, 10, 10, 1.0, 5, 6, 100, 100, {5, 6, 13, 13}},
        RegionCase{"fractional_step_rounds_outward", 3, 3, 3, 3, 1.5, 0, 0, 100, 100, {1, 1, 12, 12}},
        // Beyond the plane: empty, so nothing is cleaned.
        RegionCase{"output_beyond_the_plane", 200, 0, 50, 50, 1.0, 0, 0, 100, 100, {197, 0, 100, 53}},
        // At the end of the coordinate range nothing overflows.
        RegionCase{
            "at_the_coordinate_limit", kMax - 10, 0, 10, 10, 1.0, kMax - 20, 0, 20, 20, {kMax - 13, 0, kMax, 13}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
