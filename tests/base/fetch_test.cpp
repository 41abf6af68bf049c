// The UV fetch at every depth, mask and premultiplication; narrow with --gtest_filter='*Fetch*'.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/fetch.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// Stores known values in tiny test images, reads a pixel back through detail::fetch and checks the
// returned u, v and mask. A table of float cases covers bad and extreme values under both
// premultiplication settings, while separate tests take 8-bit planes, a null mask plane and a
// pixel outside the image. Comparisons are exact, so expected values must be the very floats the
// fetch yields.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct FetchCase {
    const char* name;
    double u, v, mask;  // stored float values
    bool premultiplied;
    MaskFrom mask_from;
    float eu, ev, em;
};

class FetchFloat : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchFloat, SanitisesAndPremultiplies) {
    const FetchCase& c = GetParam();
    TestImage img(1, 1, PixelDepth::Float32);
    img.set_argb(0, 0, 1.0, c.u, c.v, c.mask);
    Settings s;
    s.uv_premultiplied = c.premultiplied;
    s.mask_from = c.mask_from;
    const UVSample r = detail::fetch(img.uv_source(), s, 0, 0);
    EXPECT_EQ(r.u, c.eu);
    EXPECT_EQ(r.v, c.ev);
    EXPECT_EQ(r.mask, c.em);
}

// Unpremultiplied u and v are multiplied by the mask: 0.5 and 0.25 at mask 0.5 give 0.25 and
// 0.125. A bad mask counts as 0, which wipes u and v only where that multiply happens;
// premultiplied ones stay as stored. A bad u or v empties the whole sample, mask included, and so
// does a product past float's range, as 1e30 * 1e30 is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFloat,
    ::testing::Values(
        FetchCase{"premultiplied_as_stored", 0.2, 0.3, 0.5, true, MaskFrom::BlueChannel, 0.2f, 0.3f, 0.5f},
        FetchCase{"unpremultiplied_multiplied", 0.5, 0.25, 0.5, false, MaskFrom::BlueChannel, 0.25f, 0.125f, 0.5f},
        FetchCase{"negative_mask_is_zero", 0.5, 0.5, -0.5, false, MaskFrom::BlueChannel, 0, 0, 0},
        FetchCase{"tiny_negative_mask_is_zero", 0.5, 0.5, -1e-40, true, MaskFrom::BlueChannel, 0.5f, 0.5f, 0},
        FetchCase{"nan_mask_is_zero", 0.5, 0.5, kNaN, true, MaskFrom::BlueChannel, 0.5f, 0.5f, 0},
        FetchCase{"inf_mask_is_zero", 0.5, 0.5, kInf, false, MaskFrom::BlueChannel, 0, 0, 0},
        FetchCase{"mask_above_one_kept", 0.25, 0.5, 2.0, false, MaskFrom::BlueChannel, 0.5f, 1.0f, 2.0f},
        FetchCase{"denormal_mask_kept", 0.0, 0.0, 1e-40, true, MaskFrom::BlueChannel, 0, 0, static_cast<float>(1e-40)},
        FetchCase{"nan_u_empties_sample", kNaN, 0.5, 1.0, true, MaskFrom::BlueChannel, 0, 0, 0},
        FetchCase{"inf_v_empties_sample", 0.5, -kInf, 1.0, false, MaskFrom::BlueChannel, 0, 0, 0},
        FetchCase{"overflow_to_inf_empties", 1e30, 0.5, 1e30, false, MaskFrom::BlueChannel, 0, 0, 0},
        FetchCase{"mask_none_ignores_plane", 0.3, 0.6, kNaN, false, MaskFrom::None, 0.3f, 0.6f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fetch, EightBitUnpremultiplied) {
    TestImage img(1, 1, PixelDepth::Bits8);
    img.set_raw(0, 0, 1, 255);
    img.set_raw(0, 0, 2, 0);
    img.set_raw(0, 0, 3, 128);
    Settings s;
    s.uv_premultiplied = false;
    const UVSample r = detail::fetch(img.uv_source(), s, 0, 0);
    // Built from kScale8 instead of a decimal literal, so that the exact comparisons below see the
    // same rounding.
    const float m = 128.0f * kScale8;
    EXPECT_EQ(r.mask, m);
    EXPECT_EQ(r.u, 1.0f * m);
    EXPECT_EQ(r.v, 0.0f);
}

TEST(Fetch, MissingMaskPlane) {
    TestImage img(2, 1, PixelDepth::Float32);
    img.set_argb(0, 0, 1, 0.4, 0.7, 1.0);
    UVSource src = img.uv_source();
    src.mask.data = nullptr;
    Settings s;
    s.uv_premultiplied = false;
    UVSample r = detail::fetch(src, s, 0, 0);
    EXPECT_EQ(r.u + r.v + r.mask, 0.0f);  // U and V planes exist, mask does not: empty
    // Premultiplied values need no multiply, so the stored u and v survive although the absent
    // mask still reads as 0.
    s.uv_premultiplied = true;
    r = detail::fetch(src, s, 0, 0);
    EXPECT_EQ(r.u, 0.4f);
    EXPECT_EQ(r.v, 0.7f);
    EXPECT_EQ(r.mask, 0.0f);
    s.mask_from = MaskFrom::None;
    r = detail::fetch(src, s, 0, 0);
    EXPECT_EQ(r.mask, 1.0f);
    EXPECT_EQ(r.u, 0.4f);
}

TEST(Fetch, OutsideThePlanes) {
    TestImage img(1, 1, PixelDepth::Float32, 5, 5);
    img.set_argb(0, 0, 1, 0.4, 0.7, 1.0);
    Settings s;
    UVSample r = detail::fetch(img.uv_source(), s, 4, 5);
    EXPECT_EQ(r.u + r.v + r.mask, 0.0f);
    s.mask_from = MaskFrom::None;  // fully covered everywhere, even outside the planes
    r = detail::fetch(img.uv_source(), s, 4, 5);
    EXPECT_EQ(r.mask, 1.0f);
    // Coverage comes from the setting here, but u and v still have no plane to come from and stay
    // 0.
    EXPECT_EQ(r.u + r.v, 0.0f);
}

}  // namespace
}  // namespace velora
