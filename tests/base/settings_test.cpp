// Settings derived from parameter values, fine-tune and the samples table; narrow with --gtest_filter='*Settings*' or
// '*FineTune*'.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "base/settings.h"

namespace velora {
namespace {

// Fills a ParamValues with raw parameter values, passes it through derive_settings and checks the
// Settings that come out. The tests cover defaults, unit conversions, popup choices, checkboxes
// and the handling of out-of-range or NaN input, which differs by parameter: some are clamped,
// some fall back to a default and a move keeps its NaN. Several tests reuse one ParamValues across
// steps, so a value set earlier stays in force until it is overwritten.
TEST(Settings, DefaultsMatchParameterDefaults) {
    const Settings d;
    const Settings p = derive_settings(ParamValues{});
    // Defaults exist twice, in Settings itself and in ParamValues as derived. Running the same
    // checks on both catches a default changed in one place only.
    for (const Settings* s : {&d, &p}) {
        EXPECT_TRUE(s->uv_premultiplied);
        EXPECT_EQ(s->mask_from, MaskFrom::BlueChannel);
        EXPECT_EQ(s->mask_level, 1.0f);
        EXPECT_TRUE(s->v_up);
        EXPECT_FALSE(s->flip_u);
        EXPECT_EQ(s->u_min, 0.0);
        EXPECT_EQ(s->u_max, 1.0);
        EXPECT_EQ(s->v_min, 0.0);
        EXPECT_EQ(s->v_max, 1.0);
        EXPECT_FALSE(s->fine_tune);
        EXPECT_EQ(s->outside, Outside::Black);
        EXPECT_EQ(s->filter, Filter::Bilinear);
        EXPECT_EQ(s->samples, 3);
        EXPECT_EQ(s->output, OutputMode::MappedTexture);
        EXPECT_TRUE(s->mask_to_alpha);
    }
}

// The first five numbers are parameter values, with moves and scales in percent; the rest are the
// derived fields. A derived scale is the reciprocal of its parameter, so 200 percent becomes 100 /
// 200 = 0.5 and 25 percent becomes 4.
struct FineTuneCase {
    const char* name;
    double mx, my, sx, sy;
    int32_t angle;  // 16.16 degrees
    bool active;
    double move_x, move_y, scale_x, scale_y, rot_cos, rot_sin;
};

class FineTune : public ::testing::TestWithParam<FineTuneCase> {};

TEST_P(FineTune, Derivation) {
    const FineTuneCase& c = GetParam();
    ParamValues p;
    p.move_x = c.mx;
    p.move_y = c.my;
    p.scale_x = c.sx;
    p.scale_y = c.sy;
    p.rotation = c.angle;
    const Settings s = derive_settings(p);
    EXPECT_EQ(s.fine_tune, c.active);
    EXPECT_EQ(s.move_x, c.move_x);
    EXPECT_EQ(s.move_y, c.move_y);
    EXPECT_EQ(s.scale_x, c.scale_x);
    EXPECT_EQ(s.scale_y, c.scale_y);
    EXPECT_EQ(s.rot_cos, c.rot_cos);
    EXPECT_EQ(s.rot_sin, c.rot_sin);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Not exactly 0, because pi / 2 has no exact double. The test compares with EXPECT_EQ, so the
// expected cosine has to carry the same tiny remainder.
const double kCos90 = std::cos(90.0 * std::numbers::pi / 180.0);
// One unit of a 16.16 angle is 1/65536 degree, here in radians. It shows that even the smallest
// nonzero angle turns fine-tune on.
const double kRadStep = (1.0 / 65536.0) * std::numbers::pi / 180.0;

INSTANTIATE_TEST_SUITE_P(
    Cases, FineTune,
    ::testing::Values(FineTuneCase{"neutral_is_exact_identity", 0, 0, 100, 100, 0, false, 0, 0, 1, 1, 1, 0},
                      FineTuneCase{"rotation_90", 0, 0, 100, 100, 90 << 16, true, 0, 0, 1, 1, kCos90, 1.0},
                      FineTuneCase{"scales_200_and_25", 0, 0, 200, 25, 0, true, 0, 0, 0.5, 4.0, 1, 0},
                      FineTuneCase{"scale_floor", 0, 0, 0.0001, 100, 0, true, 0, 0, 100000.0, 1, 1, 0},
                      FineTuneCase{"nan_scale_is_floored", 0, 0, kNaN, 100, 0, true, 0, 0, 100000.0, 1, 1, 0},
                      FineTuneCase{"move_x_minus_50", -50, 0, 100, 100, 0, true, -0.5, 0, 1, 1, 1, 0},
                      FineTuneCase{"move_y_25", 0, 25, 100, 100, 0, true, 0, 0.25, 1, 1, 1, 0},
                      FineTuneCase{"smallest_angle_step", 0, 0, 100, 100, 1, true, 0, 0, 1, 1, std::cos(kRadStep),
                                   std::sin(kRadStep)}),
    [](const auto& info) { return std::string(info.param.name); });

// Kept out of the table because NaN never equals itself, so EXPECT_EQ could not check it. Unlike a
// NaN scale, a NaN move is passed on as it is and counts as a change from neutral.
TEST(FineTune, NaNMoveActivates) {
    ParamValues p;
    p.move_x = kNaN;
    const Settings s = derive_settings(p);
    EXPECT_TRUE(s.fine_tune);
    EXPECT_TRUE(std::isnan(s.move_x));
}

TEST(Settings, SamplesTableAndClamp) {
    // Choices count from 1: 1 to 6 select 1, 2, 3, 4, 6 and 8 samples. Choice 0 is held to the
    // first entry, and 7 and 8 to the last.
    const int32_t expected[] = {1, 1, 2, 3, 4, 6, 8, 8, 8};  // choices 0..8
    for (int32_t choice = 0; choice <= 8; ++choice) {
        ParamValues p;
        p.samples_choice = choice;
        EXPECT_EQ(derive_settings(p).samples, expected[choice]) << "choice " << choice;
    }
    // The lowest integer is the edge case for a one-based choice: subtracting 1 from it before
    // clamping would overflow.
    ParamValues p;
    p.samples_choice = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(derive_settings(p).samples, 1);
}

// Each value set here differs from its default, so a parameter that derive_settings failed to
// carry over would show up. Popup choices count from 1, which makes outside = 3 the mirror and
// filter = 3 the mipmap.
TEST(Settings, PopupsCheckboxesAndLevel) {
    ParamValues p;
    p.mask_from = 2;
    p.output = 4;
    p.outside = 3;
    p.filter = 3;
    p.uv_premultiplied = 0;
    p.v_up = 0;
    p.flip_u = -7;  // any nonzero is on
    p.mask_to_alpha = 0;
    p.mask_level = 0.1;
    p.u_min = -2.5;
    p.v_max = 7.25;
    const Settings s = derive_settings(p);
    EXPECT_EQ(s.mask_from, MaskFrom::Alpha);
    EXPECT_EQ(s.output, OutputMode::DiagnosticMask);
    EXPECT_EQ(s.outside, Outside::Mirror);
    EXPECT_EQ(s.filter, Filter::Mipmap);
    EXPECT_FALSE(s.uv_premultiplied);
    EXPECT_FALSE(s.v_up);
    EXPECT_TRUE(s.flip_u);
    EXPECT_FALSE(s.mask_to_alpha);
    // The level is stored as a float, and 0.1f is not equal to the double 0.1, so the expected
    // value needs the suffix.
    EXPECT_EQ(s.mask_level, 0.1f);
    // Range ends beyond 0 to 1 are kept, not clamped.
    EXPECT_EQ(s.u_min, -2.5);
    EXPECT_EQ(s.v_max, 7.25);
}

// The fourth filter choice, and the sharpness held to its slider's valid
// range, NaN and values beyond float's range included.
TEST(Settings, EllipticalFilterAndSharpness) {
    ParamValues p;
    p.filter = 4;
    EXPECT_EQ(derive_settings(p).filter, Filter::Elliptical);
    EXPECT_EQ(derive_settings(p).filter_sharpness, 1.0f);
    // Finite values are held to 0.1 to 10, while NaN gives the default 1 and not either end. The
    // clamp has to come before the narrowing to float, since converting 1e300 to float is
    // undefined.
    const struct {
        double in;
        float out;
    } cases[] = {{1.5, 1.5f},
                 {0.1, 0.1f},
                 {0.01, 0.1f},
                 {10.0, 10.0f},
                 {1e300, 10.0f},
                 {-1e300, 0.1f},
                 {std::numeric_limits<double>::quiet_NaN(), 1.0f}};
    for (const auto& c : cases) {
        p.filter_sharpness = c.in;
        EXPECT_EQ(derive_settings(p).filter_sharpness, c.out) << c.in;
    }
}

// The renderer's pixel filter: Blackman-Harris 1.5 px unless set; each shape
// by its choice, a choice beyond the list as the default, and the width held
// to its valid range with NaN as the default.
TEST(Settings, PixelFilterShapeAndWidth) {
    ParamValues p;
    EXPECT_EQ(derive_settings(p).pixel_filter, PixelFilter::BlackmanHarris);
    EXPECT_EQ(derive_settings(p).pixel_filter_width, 1.5f);
    // Choices 0 and 4 lie just outside the list on either side. Both must give the default;
    // clamping instead would turn 4 into Box.
    const struct {
        int32_t choice;
        PixelFilter shape;
    } shapes[] = {{1, PixelFilter::BlackmanHarris},
                  {2, PixelFilter::Gaussian},
                  {3, PixelFilter::Box},
                  {0, PixelFilter::BlackmanHarris},
                  {4, PixelFilter::BlackmanHarris}};
    for (const auto& c : shapes) {
        p.pixel_filter = c.choice;
        EXPECT_EQ(derive_settings(p).pixel_filter, c.shape) << c.choice;
    }
    // The shape choice is still 4 from the loop above, so these widths are derived under the
    // fallback shape.
    const struct {
        double in;
        float out;
    } widths[] = {{2.0, 2.0f}, {0.001, 0.01f}, {1e300, 10.0f}, {std::numeric_limits<double>::quiet_NaN(), 1.5f}};
    for (const auto& c : widths) {
        p.pixel_filter_width = c.in;
        EXPECT_EQ(derive_settings(p).pixel_filter_width, c.out) << c.in;
    }
}

// The screen's blur: lengths and radii held to their ranges (NaN gives
// none), the angle from the host's 16.16 fixed-point degrees to its
// direction.
TEST(Settings, ScreenBlur) {
    ParamValues p;
    const Settings d = derive_settings(p);
    EXPECT_EQ(d.motion_blur_length, 0.0);
    EXPECT_EQ(d.defocus_radius, 0.0);
    EXPECT_EQ(d.motion_blur_cos, 1.0);
    EXPECT_EQ(d.motion_blur_sin, 0.0);
    struct Case {
        double in, length, radius;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One input drives both parameters, which share the lower limit of 0 but not the upper: 1e9
    // becomes a length of 1000 and a radius of 500.
    for (const Case& c :
         {Case{7.25, 7.25, 7.25}, Case{-3.0, 0.0, 0.0}, Case{nan, 0.0, 0.0}, Case{1e9, 1000.0, 500.0}}) {
        p.motion_blur_length = p.defocus_radius = c.in;
        const Settings s = derive_settings(p);
        EXPECT_EQ(s.motion_blur_length, c.length) << c.in;
        EXPECT_EQ(s.defocus_radius, c.radius) << c.in;
    }
    // The fixed-point value is the degrees times 65536, so half a degree is 1 << 15: (45 << 16) +
    // (1 << 15) = 2981888, and 2981888 / 65536 = 45.5. The negative angle is negated after the
    // shift, which keeps the shift itself on a positive number.
    for (const auto& [fixed, degrees] :
         {std::pair{90 << 16, 90.0}, std::pair{-(30 << 16), -30.0}, std::pair{(45 << 16) + (1 << 15), 45.5}}) {
        p.motion_blur_angle = fixed;
        const Settings s = derive_settings(p);
        // A tolerance leaves room for rounding when the conversion to radians multiplies and
        // divides in another order.
        EXPECT_NEAR(s.motion_blur_cos, std::cos(degrees * std::numbers::pi / 180.0), 1e-15) << degrees;
        EXPECT_NEAR(s.motion_blur_sin, std::sin(degrees * std::numbers::pi / 180.0), 1e-15) << degrees;
    }
}

// Seams drawn as both sides: on unless the checkbox is off (any nonzero
// value is on, as for every checkbox).
TEST(Settings, SeamsAsBothSides) {
    ParamValues p;
    EXPECT_TRUE(derive_settings(p).seams);
    // The -7 tells a nonzero test apart from one for exactly 1 or for values above 0.
    for (const auto& [in, out] : {std::pair{0, false}, std::pair{1, true}, std::pair{-7, true}}) {
        p.seams = in;
        EXPECT_EQ(derive_settings(p).seams, out) << in;
    }
}

}  // namespace
}  // namespace velora
