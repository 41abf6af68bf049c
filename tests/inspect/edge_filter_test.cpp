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
    EXPECT_EQ(e.chosen.shape, c.shape);
    EXPECT_TRUE(e.shapes_apart);
    EXPECT_LE(e.best.rms, e.runner_up.rms);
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

// A frame whose one straight edge grows softer along it: no edge is sharp
// all along, so nothing is measured (and nothing reads past an empty list).
TEST(PixelFilter, OnlyEdgeVaryingMeasuresNothing) {
    const double c = std::cos(0.25), d = std::sin(-0.25);
    CoverageSpec s;
    s.polygon = {{-500, -500}, {900, -500}, {900, 900}, {-500, 900}};
    s.occluders = {{c, d, c * 96 + d * 80, 0.42, 1.6, -80, 80}};
    const PixelFilterEstimate e = measure_pixel_filter(test::render_coverage(s), s.width, s.height);
    EXPECT_FALSE(e.measured);
    EXPECT_GT(e.segments_found, 0);
    EXPECT_EQ(e.soft_edges, 1);
    EXPECT_EQ(e.segments, 0);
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

// A pass of the screen as EXR channels, premultiplied by the coverage: a
// four-cornered screen carries the whole texture, U from its first corner
// to its second, V up from its fourth to its first (the perspective map of
// the unit square onto it); other shapes U across the frame and V up it.
struct CoveragePass {
    CoverageSpec spec;
    std::vector<float> u, v, mask;

    explicit CoveragePass(const CoverageSpec& s) : spec(s), mask(test::render_coverage(s)) {
        const bool quad = s.polygon.size() == 4 && !s.disc;
        const test::SquareMap map = quad ? test::SquareMap(s.polygon) : test::SquareMap();
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                const float m = mask[static_cast<size_t>(y) * s.width + x];
                double su = (x + 0.5) / s.width, sv = 1.0 - (y + 0.5) / s.height;
                if (quad) map.inverse(x + 0.5, y + 0.5, su, sv), sv = 1.0 - sv;
                u.push_back(m * static_cast<float>(su));
                v.push_back(m * static_cast<float>(sv));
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

// The screen and what passes in front of it, told apart by the pass's
// coordinates: a defocused bar across the screen, a sharp one (as sharp as
// the pixel filter), and a frame the screen fills, whose only straight edges
// are the bars'.
TEST(PixelFilter, OnlyTheScreensOwnOutlineIsMeasured) {
    const double a = std::cos(0.35), b = std::sin(0.35);
    const test::SoftEdge soft{a, b, a * 120 + b * 100, 1.2, 1.2, -200, 200};
    const test::SoftEdge sharp{a, b, a * 120 + b * 100, 0.42, 0.42, -200, 200};
    for (const test::SoftEdge& bar : {soft, sharp}) {
        CoverageSpec s;
        s.polygon = kScreen;
        s.occluders = {bar};
        const InspectReport r = inspect_pass(CoveragePass(s).input(512));
        const PixelFilterEstimate& e = r.pixel_filter;
        ASSERT_TRUE(e.measured) << bar.sigma0;
        EXPECT_EQ(e.occluder_edges, 1) << bar.sigma0;
        EXPECT_EQ(e.edges, 3) << bar.sigma0;  // the bar hides the screen's right edge
        EXPECT_EQ(e.soft_edges, 0) << bar.sigma0;
        EXPECT_EQ(e.chosen.shape, PixelFilter::BlackmanHarris) << bar.sigma0;
        EXPECT_NEAR(e.chosen.width, 1.5, 0.02) << bar.sigma0;
        EXPECT_EQ(r.suggest.pixel_filter_width, 1.5) << bar.sigma0;
    }
    CoverageSpec filled;
    filled.polygon = {{-60.2, -41.3}, {250.7, -52.9}, {262.3, 214.6}, {-48.8, 201.1}};
    const double c = std::cos(-0.2), d = std::sin(-0.2);
    filled.occluders = {soft, {c, d, c * 60 + d * 80, 0.42, 0.42, -200, 200}};
    const InspectReport r = inspect_pass(CoveragePass(filled).input(512));
    EXPECT_FALSE(r.pixel_filter.measured);
    EXPECT_EQ(r.pixel_filter.why, Unmeasured::OnlyOccluders);
    EXPECT_GE(r.pixel_filter.occluder_edges, 1);
    EXPECT_EQ(r.suggest.pixel_filter_width, 1.5);
    EXPECT_NE(
        format_report(r, {"pass.exr", "card.png"}).find("  not measured: the only straight edges lie inside the\n"),
        std::string::npos);
}

// A screen whose own outline the render blurred: each edge a Gaussian ramp
// of the pixel filter's spread plus the blur's along its normal, coordinates
// running over the screen.
struct BlurredScreen {
    int32_t width = 192, height = 160;
    std::vector<float> coverage, u, v;
    // sxx, sxy, syy: the blur's covariance in pixels squared (rows downward).
    BlurredScreen(double sxx, double sxy, double syy) {
        const double filter = pixel_filter_sigma(PixelFilter::BlackmanHarris, 1.5);
        const test::SquareMap map(kScreen);
        std::vector<test::SoftEdge> sides;
        for (size_t i = 0; i < kScreen.size(); ++i) {
            const Point &p = kScreen[i], &q = kScreen[(i + 1) % kScreen.size()];
            const double len = std::hypot(q.x - p.x, q.y - p.y);
            // The outward normal of an outline clockwise on screen.
            const double nx = (q.y - p.y) / len, ny = -(q.x - p.x) / len;
            const double sigma = std::sqrt(filter * filter + nx * nx * sxx + 2 * nx * ny * sxy + ny * ny * syy);
            sides.push_back({nx, ny, nx * p.x + ny * p.y, sigma, sigma, -1e3, 1e3});
        }
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                double m = 1.0, su, sv;
                for (const test::SoftEdge& e : sides) m *= e.keep(x + 0.5, y + 0.5);
                map.inverse(x + 0.5, y + 0.5, su, sv);
                coverage.push_back(static_cast<float>(m));
                u.push_back(static_cast<float>(su));
                v.push_back(static_cast<float>(1.0 - sv));
            }
    }
    PixelFilterEstimate measure() const {
        const EdgeCoordinates uv{&u, &v, 0.0, 1.0, 0.0, 1.0};
        return measure_pixel_filter(coverage, width, height, &uv);
    }
    // The pass as EXR channels, premultiplied, with a texture of 512 texels a side.
    InspectInput input() {
        for (size_t i = 0; i < coverage.size(); ++i) pu.push_back(u[i] * coverage[i]), pv.push_back(v[i] * coverage[i]);
        const auto plane = [&](const std::vector<float>& p) {
            PlaneView view;
            view.data = reinterpret_cast<const unsigned char*>(p.data());
            view.pixel_stride = 4;
            view.row_bytes = 4 * static_cast<int64_t>(width);
            view.width = width;
            view.height = height;
            return view;
        };
        InspectInput in;
        in.channels = {{"R", 1, plane(pu)}, {"G", 1, plane(pv)}, {"B", 1, plane(coverage)}};
        in.texture_width = in.texture_height = 512;
        return in;
    }
    std::vector<float> pu, pv;
};

// Blur of the screen's own is measured apart from the pixel filter: along
// one direction (a pan along the rows; the near-level edges stay sharp and
// give the filter) or even (out of focus, hiding the filter).
TEST(PixelFilter, ScreensOwnBlurMeasuredApart) {
    const PixelFilterEstimate pan = BlurredScreen(1.5 * 1.5, 0.0, 0.0).measure();
    ASSERT_TRUE(pan.measured);
    EXPECT_GE(pan.soft_edges, 2);
    EXPECT_EQ(pan.blur.kind, BlurKind::Motion);
    EXPECT_NEAR(std::fmod(pan.blur.angle + 90.0, 180.0), 90.0, 8.0);  // along the rows
    EXPECT_NEAR(pan.blur.major, 1.5, 0.25);
    // The sharp edges lean 7 and 11 degrees off the rows, so the pan
    // widens them a little too.
    EXPECT_NEAR(pan.chosen.width, 1.6, 0.25);
    // The command smears along the pan by the smear's length, 1.5 sqrt(12),
    // and leaves the sharpness alone.
    BlurredScreen panned(1.5 * 1.5, 0.0, 0.0);
    const InspectReport moving = inspect_pass(panned.input());
    EXPECT_NEAR(moving.suggest.motion_blur_length, 1.5 * std::sqrt(12.0), 0.9);
    EXPECT_NEAR(std::fmod(moving.suggest.motion_blur_angle + 90.0, 180.0), 90.0, 8.0);
    EXPECT_GE(moving.suggest.motion_blur_angle, 0.0);
    EXPECT_LT(moving.suggest.motion_blur_angle, 180.0);
    EXPECT_EQ(moving.suggest.filter_sharpness, 1.0);
    EXPECT_EQ(moving.suggest.defocus_radius, 0.0);
    const std::string pan_text = format_report(moving, {"pass.exr", "card.png"});
    EXPECT_NE(pan_text.find("  -> \"Motion blur length\" "), std::string::npos) << pan_text;

    BlurredScreen defocused(1.2 * 1.2, 0.0, 1.2 * 1.2);
    const PixelFilterEstimate defocus = defocused.measure();
    EXPECT_FALSE(defocus.measured);
    EXPECT_EQ(defocus.why, Unmeasured::OutlineBlurred);
    EXPECT_EQ(defocus.blur.kind, BlurKind::Defocus);
    EXPECT_NEAR(defocus.blur.major, 1.2, 0.2);
    // The command blurs by a disc of radius twice the blur's spread, 2.4,
    // on the default pixel filter at full sharpness.
    const InspectReport r = inspect_pass(defocused.input());
    EXPECT_EQ(r.suggest.filter, Filter::Elliptical);
    EXPECT_NEAR(r.suggest.defocus_radius, 2.4, 0.4);
    EXPECT_EQ(r.suggest.motion_blur_length, 0.0);
    EXPECT_EQ(r.suggest.filter_sharpness, 1.0);
    EXPECT_EQ(r.suggest.pixel_filter_width, 1.5);
    const std::string text = format_report(r, {"pass.exr", "card.png"});
    EXPECT_NE(text.find("  -> \"Defocus radius\" "), std::string::npos) << text;
    const std::string json = format_json(r, {"pass.exr", "card.png"});
    EXPECT_NE(json.find("\"Defocus radius\":"), std::string::npos) << json;
}

// A blur neither along one direction nor even is no line and no disc: the
// command widens Elliptical evenly instead, by the filter's and the blur's
// variance together, 0.4155 / sqrt(0.4155^2 + (1.5^2 + 0.8^2) / 2).
TEST(PixelFilter, UnevenBlurWidensTheSharpness) {
    BlurredScreen uneven(1.5 * 1.5, 0.0, 0.8 * 0.8);
    const InspectReport r = inspect_pass(uneven.input());
    ASSERT_EQ(r.pixel_filter.blur.kind, BlurKind::Mixed);
    EXPECT_NEAR(r.suggest.filter_sharpness, 0.33, 0.06);
    EXPECT_EQ(r.suggest.motion_blur_length, 0.0);
    EXPECT_EQ(r.suggest.defocus_radius, 0.0);
}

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
    // The fit's own terms only in the verbose report.
    for (const char* word : {"rms", "segment", "standard deviation"}) {
        EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
        ReportNames verbose{"pass.exr", ""};
        verbose.verbose = true;
        EXPECT_EQ(format_report(r, verbose).find(word) != std::string::npos, !c.disc) << word;
    }
    if (c.disc) {
        EXPECT_NE(text.find("  not measured: no straight, sharp edge of the screen slanted\n  off the pixel grid\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("  -> nothing to go by, so the default, Blackman-Harris 1.5,\n     stands"),
                  std::string::npos)
            << text;
        EXPECT_NE(json.find("\"pixel_filter\":{\"measured\":false,"), std::string::npos) << json;
    } else {
        const std::string line =
            "  " + pixel_filter_text(c.shape) + " " + std::to_string(c.width).substr(0, 4) + " px, give or take ";
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_NE(text.find("  confidence high, from 4 edges of the screen's outline\n"), std::string::npos) << text;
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
        // Elliptical integrates a box as a box.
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
