// inspect's helpers and its channel choice; narrow with --gtest_filter='*InspectHelpers*' or '*UVChannels*'.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "inspect/channels.h"
#include "inspect/pass_stats.h"
#include "inspect/texel_stats.h"

namespace velora {
namespace {

struct ChannelCase {
    const char* name;
    std::vector<std::string> names;
    std::vector<int32_t> dimensions;  // 1 for every channel when empty
    int32_t u, v, mask;
};

class UVChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(UVChannels, NameScans) {
    const ChannelCase& c = GetParam();
    std::vector<PassChannel> channels;
    for (size_t i = 0; i < c.names.size(); ++i)
        channels.push_back({c.names[i], c.dimensions.empty() ? 1 : c.dimensions[i], {}});
    const ChannelRoles got = find_uv_channels(channels);
    EXPECT_EQ(got.index[kRoleU], c.u);
    EXPECT_EQ(got.index[kRoleV], c.v);
    EXPECT_EQ(got.index[kRoleMask], c.mask);
}

INSTANTIATE_TEST_SUITE_P(Cases, UVChannels,
                         ::testing::Values(ChannelCase{"exact_names_first", {"A", "B", "G", "R", "uv.R"}, {}, 3, 2, 1},
                                           ChannelCase{"suffixes", {"uv.R", "uv.G", "uv.B"}, {}, 0, 1, 2},
                                           ChannelCase{"no_mask", {"uv.red", "uv.green"}, {}, 0, 1, -1},
                                           ChannelCase{
                                               "wide_channel_skipped", {"R", "uv.R", "G", "B"}, {3, 1, 1, 1}, 1, 2, 3},
                                           ChannelCase{"none", {}, {}, -1, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InspectHelpers, HalfExactFloats) {
    EXPECT_TRUE(detail::is_half_exact(0.0f));
    EXPECT_TRUE(detail::is_half_exact(1.0f + 1.0f / 1024.0f));
    EXPECT_FALSE(detail::is_half_exact(1.0f + 1.0f / 2048.0f));
    EXPECT_TRUE(detail::is_half_exact(65504.0f));
    EXPECT_FALSE(detail::is_half_exact(65520.0f));
    EXPECT_TRUE(detail::is_half_exact(std::ldexp(3.0f, -24)));  // subnormal half
    EXPECT_FALSE(detail::is_half_exact(std::ldexp(1.0f, -25)));
    EXPECT_FALSE(detail::is_half_exact(0.1f));
    EXPECT_FALSE(detail::is_half_exact(std::numeric_limits<float>::quiet_NaN()));
}

TEST(InspectHelpers, WilsonLowerBound) {
    EXPECT_EQ(detail::wilson_lower(0, 0), 0.0);
    // Unanimity among few votes is weak evidence, among many strong.
    EXPECT_NEAR(detail::wilson_lower(5, 5), 0.566, 0.001);
    EXPECT_NEAR(detail::wilson_lower(100, 100), 0.963, 0.001);
    EXPECT_LT(detail::wilson_lower(60, 100), 0.6);
}

TEST(InspectHelpers, NearestRankQuantile) {
    std::vector<double> v = {5, 1, 4, 2, 3};
    EXPECT_EQ(detail::quantile(v, 0.5), 3);
    EXPECT_EQ(detail::quantile(v, 0.95), 5);
    EXPECT_EQ(detail::quantile(v, 0.0), 1);
    std::vector<double> none;
    EXPECT_EQ(detail::quantile(none, 0.5), 0);
}

TEST(InspectHelpers, HeatRampStops) {
    uint8_t c[3];
    detail::heat_colour(0.25, c);  // cyan: one texel per pixel
    EXPECT_EQ(c[0], 30);
    EXPECT_EQ(c[1], 170);
    EXPECT_EQ(c[2], 210);
    detail::heat_colour(std::numeric_limits<double>::quiet_NaN(), c);
    EXPECT_EQ(c[0], 20);
    detail::heat_colour(7.0, c);  // clamped to magenta
    EXPECT_EQ(c[0], 200);
    EXPECT_EQ(c[2], 200);
}

TEST(InspectHelpers, HeatmapPanels) {
    TexelMap map;
    map.width = 2;
    map.height = 1;
    map.long_axis = {1.0f, -1.0f};  // one texel per pixel; uncovered
    map.short_axis = {1.0f, -1.0f};
    const Heatmap h = draw_heatmap(map);
    // Widened for the legend, which starts below the one row of panels.
    ASSERT_GT(h.width, 2 * 2 + 4);
    ASSERT_EQ(h.legend_top, 1);
    ASSERT_GT(h.height, 1);
    ASSERT_EQ(h.rgb.size(), static_cast<size_t>(h.width) * h.height * 3);
    auto px = [&](int x) { return std::vector<int>{h.rgb[x * 3], h.rgb[x * 3 + 1], h.rgb[x * 3 + 2]}; };
    EXPECT_EQ(px(0), (std::vector<int>{30, 170, 210}));  // 1 texel per pixel: cyan
    EXPECT_EQ(px(1), (std::vector<int>{48, 48, 48}));    // uncovered
    EXPECT_EQ(px(2), (std::vector<int>{0, 0, 0}));       // gap
    EXPECT_EQ(px(6), (std::vector<int>{20, 30, 120}));   // 1:1, isotropic: dark blue
}

// The legend is in the picture: under each half a ramp running from the
// ramp's low end to its high end, light text, and the grey of "not covered".
TEST(InspectHelpers, HeatmapLegendDrawnIn) {
    TexelMap map;
    map.width = 200;
    map.height = 10;
    map.long_axis.assign(2000, 1.0f);
    map.short_axis.assign(2000, 1.0f);
    const Heatmap h = draw_heatmap(map);
    ASSERT_EQ(h.width, 2 * 200 + 4);  // wide enough already
    ASSERT_EQ(h.legend_top, 10);
    auto px = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * h.width + x) * 3;
        return std::vector<int>{h.rgb[i], h.rgb[i + 1], h.rgb[i + 2]};
    };
    int ramp_row = -1, light = 0, grey = 0;
    for (int y = h.legend_top; y < h.height; ++y) {
        if (ramp_row < 0 && px(0, y) == std::vector<int>{20, 30, 120}) ramp_row = y;
        for (int x = 0; x < h.width; ++x) {
            if (px(x, y) == std::vector<int>{220, 220, 220}) ++light;
            if (px(x, y) == std::vector<int>{48, 48, 48}) ++grey;
        }
    }
    ASSERT_GE(ramp_row, 0);
    EXPECT_EQ(px(199, ramp_row), (std::vector<int>{200, 60, 200}));  // magenta at the left ramp's end
    EXPECT_EQ(px(204, ramp_row), (std::vector<int>{20, 30, 120}));   // the right ramp starts again
    EXPECT_EQ(px(403, ramp_row), (std::vector<int>{200, 60, 200}));
    EXPECT_EQ(px(202, ramp_row), (std::vector<int>{0, 0, 0}));  // the gap
    EXPECT_GT(light, 200);                                      // titles and values
    EXPECT_GT(grey, 0);                                         // the "not covered" swatch
}

}  // namespace
}  // namespace velora
