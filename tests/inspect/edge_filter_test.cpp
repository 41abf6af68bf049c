// The pixel filter measured from a pass's coverage; narrow with --gtest_filter='*PixelFilter*'.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coverage_render.h"
#include "inspect/edge_filter.h"
#include "inspect/inspect.h"

namespace velora {
namespace {

using test::CoverageSpec;
using test::Point;

// The screen: a quadrilateral whose edges lean 6.7 to 10.9 degrees off the
// pixel grid, each one way or the other.
const std::vector<Point> kScreen = {{24.3, 40.7}, {160.2, 14.5}, {178.4, 130.1}, {36.9, 146.6}};

struct FilterCase {
    const char* name;
    PixelFilter shape;
    double width;
    bool eight_bit;
};

class KnownFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(KnownFilter, FoundFromTheScreensEdges) {
    const FilterCase& c = GetParam();
    CoverageSpec s;
    s.polygon = kScreen;
    s.shape = c.shape;
    s.filter_width = c.width;
    s.eight_bit = c.eight_bit;
    const PixelFilterEstimate e = measure_pixel_filter(test::render_coverage(s), s.width, s.height);
    ASSERT_TRUE(e.measured);
    EXPECT_EQ(e.best.shape, c.shape);
    EXPECT_TRUE(e.shapes_apart);
    EXPECT_NEAR(e.best.width, c.width, 0.02 * c.width);
    EXPECT_NEAR(e.sigma, pixel_filter_sigma(c.shape, c.width), 0.02 * e.sigma);
    EXPECT_EQ(e.edges, 4);
    EXPECT_EQ(e.soft_edges, 0);
    EXPECT_STREQ(filter_confidence_word(e.confidence), "high");
}

INSTANTIATE_TEST_SUITE_P(Filters, KnownFilter,
                         ::testing::Values(FilterCase{"blackman_harris_1_5", PixelFilter::BlackmanHarris, 1.5, false},
                                           FilterCase{"gaussian_1_5", PixelFilter::Gaussian, 1.5, false},
                                           FilterCase{"box_1", PixelFilter::Box, 1.0, false},
                                           FilterCase{"blackman_harris_2", PixelFilter::BlackmanHarris, 2.0, false},
                                           FilterCase{"blackman_harris_0_75", PixelFilter::BlackmanHarris, 0.75, false},
                                           FilterCase{"blackman_harris_1_5_8bit", PixelFilter::BlackmanHarris, 1.5,
                                                      true},
                                           FilterCase{"gaussian_1_5_8bit", PixelFilter::Gaussian, 1.5, true},
                                           FilterCase{"box_1_8bit", PixelFilter::Box, 1.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Edges blurred more than the filter blurs are left out, whether the blur is
// even along the edge or grows along it (a surface tilting out of focus,
// sharp where it starts); the screen's own edges still give the filter.
TEST(PixelFilter, SoftEdgesLeftOut) {
    // An occluder in front of the screen's lower right, its edge leaning
    // 20 degrees.
    const double a = std::cos(0.35), b = std::sin(0.35);
    const test::SoftEdge even{a, b, a * 120 + b * 100, 1.2, 1.2, -200, 200};
    // Across the screen's middle, leaning 14 degrees from the vertical:
    // nearly as sharp as the filter at the top, far softer at the bottom.
    const double c = std::cos(0.25), d = std::sin(-0.25);
    const test::SoftEdge growing{c, d, c * 110 + d * 80, 0.42, 1.6, 20, 140};
    for (const test::SoftEdge& occluder : {even, growing}) {
        CoverageSpec s;
        s.polygon = kScreen;
        s.occluders = {occluder};
        const PixelFilterEstimate e = measure_pixel_filter(test::render_coverage(s), s.width, s.height);
        ASSERT_TRUE(e.measured);
        EXPECT_EQ(e.soft_edges, 1) << occluder.sigma0;
        EXPECT_EQ(e.best.shape, PixelFilter::BlackmanHarris) << occluder.sigma0;
        EXPECT_NEAR(e.best.width, 1.5, 0.03) << occluder.sigma0;
    }
}

// Coverage with no straight edge to measure: a disc, a screen filling the
// frame, a screen's edges along the pixel rows and columns (whose pixels
// sample the ramp at one offset each), nothing at all, NaN.
TEST(PixelFilter, NotMeasuredWithoutAStraightSlantedEdge) {
    CoverageSpec disc;
    disc.polygon = {{96.3, 80.2}, {96.3, 20.7}};
    disc.disc = true;
    CoverageSpec upright;
    upright.polygon = {{20.3, 30.6}, {170.6, 30.6}, {170.6, 140.3}, {20.3, 140.3}};
    const std::vector<float> full(192 * 160, 1.0f), nan(192 * 160, std::nanf(""));
    for (const std::vector<float>& coverage : {test::render_coverage(disc), test::render_coverage(upright), full,
                                               std::vector<float>(192 * 160, 0.0f), nan}) {
        const PixelFilterEstimate e = measure_pixel_filter(coverage, 192, 160);
        EXPECT_FALSE(e.measured);
        EXPECT_EQ(e.segments, 0);
    }
    EXPECT_FALSE(measure_pixel_filter({}, 0, 0).measured);
}

// A pass of the screen as EXR channels: U across the frame, V up it, both
// premultiplied by the coverage.
struct CoveragePass {
    CoverageSpec spec;
    std::vector<float> u, v, mask;

    explicit CoveragePass(const CoverageSpec& s) : spec(s), mask(test::render_coverage(s)) {
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                const float m = mask[static_cast<size_t>(y) * s.width + x];
                u.push_back(m * static_cast<float>((x + 0.5) / s.width));
                v.push_back(m * static_cast<float>(1.0 - (y + 0.5) / s.height));
            }
    }
    PlaneView plane(const std::vector<float>& p) const { return float_plane(p.data(), spec.width, spec.height); }
    InspectInput input(double texture) const {
        InspectInput in;
        in.channels = {{"R", 1, plane(u)}, {"G", 1, plane(v)}, {"B", 1, plane(mask)}};
        in.texture_width = in.texture_height = texture;
        return in;
    }
};

struct AdviceCase {
    const char* name;
    PixelFilter shape;
    double width;
    bool disc;
    double texture;  // texels a side; 0: none given
    std::vector<std::string> set;
};

class FilterAdvice : public ::testing::TestWithParam<AdviceCase> {};

// With a texture, "Elliptical" at one sample, and the measured pixel filter
// where it is not the default; with no straight edge the default pixel
// filter, which the report says it assumes; without a texture no filter
// advice, though the report still measures.
TEST_P(FilterAdvice, SuggestsTheMeasuredFilter) {
    const AdviceCase& c = GetParam();
    CoverageSpec s;
    s.polygon = c.disc ? std::vector<Point>{{96.3, 80.2}, {96.3, 20.7}} : kScreen;
    s.disc = c.disc;
    s.shape = c.shape;
    s.filter_width = c.width;
    const CoveragePass pass(s);
    const InspectReport r = inspect_pass(pass.input(c.texture));
    std::vector<std::string> set;
    for (const auto& [name, value] : r.suggest.set) set.push_back(name + "=" + value);
    EXPECT_EQ(set, c.set);
    EXPECT_EQ(r.pixel_filter.measured, !c.disc);
    const std::string text = format_report(r, {"pass.exr", c.texture > 0 ? "card.png" : ""});
    const std::string json = format_json(r, {"pass.exr", ""});
    if (c.disc) {
        EXPECT_NE(text.find("  not measured: no straight, sharp edge slanted off the\n  pixel grid\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("  -> nothing to go by, so the default, Blackman-Harris 1.5,\n     stands"),
                  std::string::npos)
            << text;
        EXPECT_NE(json.find("\"pixel_filter\":{\"measured\":false,"), std::string::npos) << json;
    } else {
        const std::string line =
            "  " + pixel_filter_text(c.shape) + " " + std::to_string(c.width).substr(0, 4) + " px (standard deviation ";
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_NE(text.find("  confidence high ("), std::string::npos) << text;
        EXPECT_NE(json.find("\"pixel_filter\":{\"measured\":true,\"shape\":\"" + pixel_filter_text(c.shape) + "\""),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"confidence_word\":\"high\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"runner_up\":{\"shape\":"), std::string::npos) << json;
    }
}

const std::string kElliptical = "Filter=Elliptical", kOneSample = "Samples per pixel=1";

INSTANTIATE_TEST_SUITE_P(
    Advice, FilterAdvice,
    ::testing::Values(
        AdviceCase{"default_filter", PixelFilter::BlackmanHarris, 1.5, false, 512, {kElliptical, kOneSample}},
        AdviceCase{
            "wider", PixelFilter::BlackmanHarris, 2.0, false, 512, {kElliptical, kOneSample, "Pixel filter width=2"}},
        AdviceCase{
            "gaussian", PixelFilter::Gaussian, 1.5, false, 512, {kElliptical, kOneSample, "Pixel filter=Gaussian"}},
        AdviceCase{"box",
                   PixelFilter::Box,
                   1.0,
                   false,
                   512,
                   {kElliptical, kOneSample, "Pixel filter=Box", "Pixel filter width=1"}},
        // Without the filter to go by, the default pixel filter.
        AdviceCase{"no_straight_edge", PixelFilter::Gaussian, 1.5, true, 512, {kElliptical, kOneSample}},
        AdviceCase{"no_texture", PixelFilter::Box, 1.0, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One short stretch of edge tells a width, but not firmly enough to change
// the default pixel filter by: the command keeps it, and says so.
TEST(PixelFilter, OneShortEdgeIsTooLittleToGoBy) {
    CoverageSpec s;
    s.width = s.height = 40;
    s.polygon = {{-100, 5}, {200, 40}, {200, 300}, {-100, 300}};
    s.shape = PixelFilter::Box;
    s.filter_width = 1.0;
    const InspectReport r = inspect_pass(CoveragePass(s).input(512));
    ASSERT_TRUE(r.pixel_filter.measured);
    EXPECT_EQ(r.pixel_filter.segments, 1);
    EXPECT_STREQ(filter_confidence_word(r.pixel_filter.confidence), "low");
    EXPECT_EQ(r.suggest.filter, Filter::Elliptical);
    EXPECT_EQ(r.suggest.pixel_filter, PixelFilter::BlackmanHarris);
    EXPECT_EQ(r.suggest.pixel_filter_width, 1.5);
    const std::string text = format_report(r, {"pass.exr", "card.png"});
    EXPECT_NE(text.find("  -> too unsure to rely on, so the default, Blackman-Harris 1.5,\n     stands"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace velora
