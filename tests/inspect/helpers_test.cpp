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
    const PassChannelChoice got = find_uv_channels(channels);
    EXPECT_EQ(got.u, c.u);
    EXPECT_EQ(got.v, c.v);
    EXPECT_EQ(got.mask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UVChannels,
    ::testing::Values(ChannelCase{"exact_names_first", {"A", "B", "G", "R", "uv.R"}, {}, 3, 2, 1},
                      ChannelCase{"suffixes", {"uv.R", "uv.G", "uv.B"}, {}, 0, 1, 2},
                      ChannelCase{"no_mask", {"uv.red", "uv.green"}, {}, 0, 1, -1},
                      ChannelCase{"wide_channel_skipped", {"R", "uv.R", "G", "B"}, {3, 1, 1, 1}, 1, 2, 3},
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
    ASSERT_EQ(h.width, 2 * 2 + 4);
    ASSERT_EQ(h.rgb.size(), static_cast<size_t>(h.width) * 3);
    auto px = [&](int x) { return std::vector<int>{h.rgb[x * 3], h.rgb[x * 3 + 1], h.rgb[x * 3 + 2]}; };
    EXPECT_EQ(px(0), (std::vector<int>{30, 170, 210}));  // 1 texel per pixel: cyan
    EXPECT_EQ(px(1), (std::vector<int>{48, 48, 48}));    // uncovered
    EXPECT_EQ(px(2), (std::vector<int>{0, 0, 0}));       // gap
    EXPECT_EQ(px(6), (std::vector<int>{20, 30, 120}));   // 1:1, isotropic: dark blue
}

}  // namespace
}  // namespace velora
