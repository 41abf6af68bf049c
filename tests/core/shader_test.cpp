// The pixel shader in every output mode; narrow with --gtest_filter='*Shader*' or '*DiagnosticMask*'.
#include <gtest/gtest.h>

#include <cmath>

#include "core/shader.h"
#include "sampling/texture_lookup.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// A one-pixel float UV pass holding (u, v, mask) as stored.
struct OnePixelPass {
    TestImage img{1, 1, PixelDepth::Float32};
    OnePixelPass(double u, double v, double m) { img.set_argb(0, 0, 1.0, u, v, m); }
    UVSource source() const { return img.uv_source(); }
};

// An opaque texture of one colour.
TestImage flat_texture(double a, double r, double g, double b, int w = 4, int h = 4) {
    TestImage t(w, h, PixelDepth::Float32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.set_argb(x, y, a, r, g, b);
    return t;
}

void expect_rgba(const Rgba& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

struct MaskCase {
    const char* name;
    double mask;
    float r, g, b;
};

class DiagnosticMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DiagnosticMask, Shows) {
    const MaskCase& c = GetParam();
    OnePixelPass pass(0.5, 0.5, c.mask);
    Settings s;
    s.output = OutputMode::DiagnosticMask;
    expect_rgba(shade_pixel(pass.source(), Texture{}, s, 0, 0), c.r, c.g, c.b, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticMask,
                         ::testing::Values(MaskCase{"half", 0.5, 0.5f, 0.5f, 0.5f},
                                           MaskCase{"just_above_one", 1.0005, 1.0f, 1.0f, 1.0f},
                                           MaskCase{"well_above_one_is_red", 1.5, 1.0f, 0.0f, 0.0f},
                                           MaskCase{"uncovered_is_opaque_black", 0.0, 0.0f, 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shader, UncoveredPixelPerMode) {
    OnePixelPass pass(0.5, 0.5, 0.0);
    const TestImage tex = flat_texture(1, 1, 1, 1);
    Settings s;
    for (OutputMode mode : {OutputMode::MappedTexture, OutputMode::CleanUV}) {
        s.output = mode;
        expect_rgba(shade_pixel(pass.source(), tex.texture(), s, 0, 0), 0, 0, 0, 0);
    }
    s.output = OutputMode::DiagnosticUV;
    expect_rgba(shade_pixel(pass.source(), tex.texture(), s, 0, 0), 0, 0, 0, 1);
}

TEST(Shader, CleanUV) {
    Settings s;
    s.output = OutputMode::CleanUV;
    s.uv_premultiplied = false;
    OnePixelPass pass(0.3, 0.6, 0.5);
    expect_rgba(shade_pixel(pass.source(), Texture{}, s, 0, 0), 0.3f, 0.6f, 0.0f, 0.5f);
    OnePixelPass wide(2.0, -1.0, 0.5);
    expect_rgba(shade_pixel(wide.source(), Texture{}, s, 0, 0), 1.25f, -0.25f, 0.0f, 0.5f);
    // A mask below the 0.0001 floor: the premultiplied value is divided by
    // 0.0001 and so shrinks toward 0.
    s.uv_premultiplied = true;
    OnePixelPass tiny(0.00005 * 0.5, 0.0, 0.00005);
    const Rgba c = shade_pixel(tiny.source(), Texture{}, s, 0, 0);
    EXPECT_FLOAT_EQ(c.r, 0.25f);
    // Coverage is mask / mask level, at most 1.
    s.mask_level = 0.25f;
    OnePixelPass half(0.1, 0.1, 0.5);
    EXPECT_FLOAT_EQ(shade_pixel(half.source(), Texture{}, s, 0, 0).a, 1.0f);
}

TEST(Shader, DiagnosticUV) {
    Settings s;
    s.output = OutputMode::DiagnosticUV;
    OnePixelPass pass(0.25, 0.8, 1.0);
    s.flip_u = true;
    s.v_up = true;  // not applied in this mode
    expect_rgba(shade_pixel(pass.source(), Texture{}, s, 0, 0), 0.75f, 0.8f, 0.0f, 1.0f);
    s.flip_u = false;
    s.u_min = s.u_max = 0.2;  // degenerate range: any U above it is out
    expect_rgba(shade_pixel(pass.source(), Texture{}, s, 0, 0), 1.0f, 0.8f, 1.0f, 1.0f);
    s.u_min = 0.5;
    s.u_max = 1.0;
    expect_rgba(shade_pixel(pass.source(), Texture{}, s, 0, 0), 0.0f, 0.8f, 1.0f, 1.0f);
}

TEST(Shader, MappedAlphaAndCoverage) {
    const TestImage tex = flat_texture(1.0, 0.2, 0.4, 0.6);
    Settings s;
    s.samples = 1;
    s.mask_level = 0.5f;
    OnePixelPass pass(0.5 * 0.25, 0.5 * 0.25, 0.25);
    expect_rgba(shade_pixel(pass.source(), tex.texture(), s, 0, 0), 0.2f, 0.4f, 0.6f, 0.5f);
    s.mask_to_alpha = false;
    expect_rgba(shade_pixel(pass.source(), tex.texture(), s, 0, 0), 0.2f, 0.4f, 0.6f, 1.0f);
}

TEST(Shader, TransparentTextureAndTinyAlpha) {
    OnePixelPass pass(0.5, 0.5, 1.0);
    Settings s;
    const TestImage clear = flat_texture(0.0, 1.0, 1.0, 1.0);
    expect_rgba(shade_pixel(pass.source(), clear.texture(), s, 0, 0), 0, 0, 0, 0);
    // A sum of alpha below 1e-8: no colour, the tiny mean as alpha, no NaN.
    s.samples = 1;
    const TestImage faint = flat_texture(1e-9, 1.0, 1.0, 1.0);
    const Rgba c = shade_pixel(pass.source(), faint.texture(), s, 0, 0);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_FLOAT_EQ(c.a, 1e-9f);
}

// A 256 x 1 texture whose red names the column, read with Nearest, so the
// mean red of a pixel tells which texels its samples hit.
TestImage column_texture() {
    TestImage t(256, 1, PixelDepth::Float32);
    for (int x = 0; x < 256; ++x) t.set_argb(x, 0, 1.0, x / 255.0, 0.0, 0.0);
    return t;
}

TEST(Shader, SingleSampleUsesCentreUVOnly) {
    TestImage pass(3, 1, PixelDepth::Float32);
    pass.set_argb(0, 0, 1, 0.9, 0.5, 1.0);
    pass.set_argb(1, 0, 1, 0.5, 0.5, 1.0);
    pass.set_argb(2, 0, 1, 0.1, 0.5, 1.0);
    const TestImage tex = column_texture();
    Settings s;
    s.samples = 1;
    s.filter = Filter::Nearest;
    EXPECT_FLOAT_EQ(shade_pixel(pass.uv_source(), tex.texture(), s, 1, 0).r, 128 / 255.0f);
}

TEST(Shader, SupersamplesInterpolateCoverageWeighted) {
    // Pass pixels (0,0) u=0, (1,0) u=0.5, (0,1) u=0.25, (1,1) u=0.75, all
    // covered; outside the pass the mask is 0. The four samples of output
    // pixel (0, 0) at 2 x 2 land on U = 0, 0.125, 0.0625, 0.1875, i.e.
    // texels 0, 32, 16, 48: mean red 24/255.
    TestImage pass(2, 2, PixelDepth::Float32);
    pass.set_argb(0, 0, 1, 0.0, 0.5, 1.0);
    pass.set_argb(1, 0, 1, 0.5, 0.5, 1.0);
    pass.set_argb(0, 1, 1, 0.25, 0.5, 1.0);
    pass.set_argb(1, 1, 1, 0.75, 0.5, 1.0);
    const TestImage tex = column_texture();
    Settings s;
    s.samples = 2;
    s.filter = Filter::Nearest;
    const Rgba c = shade_pixel(pass.uv_source(), tex.texture(), s, 0, 0);
    EXPECT_FLOAT_EQ(c.r, 24 / 255.0f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
}

TEST(Shader, SupersamplesFallBackToCentreWhereNeighboursAreEmpty) {
    // Step 8: output pixel (0, 0) centres on pass pixel (4, 4); its 2 x 2
    // samples interpolate pixels 1-2 and 5-6, which are all uncovered.
    TestImage pass(8, 8, PixelDepth::Float32);
    pass.set_argb(4, 4, 1, 0.5, 0.5, 1.0);
    UVSource src = pass.uv_source();
    src.step_x = src.step_y = 8.0;
    const TestImage tex = column_texture();
    Settings s;
    s.samples = 2;
    s.filter = Filter::Nearest;
    const Rgba c = shade_pixel(src, tex.texture(), s, 0, 0);
    EXPECT_FLOAT_EQ(c.r, 128 / 255.0f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
}

TEST(Shader, EverySampleCountAveragesAFlatTexture) {
    TestImage pass(4, 4, PixelDepth::Float32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) pass.set_argb(x, y, 1, 0.5, 0.5, 1.0);
    const TestImage tex = flat_texture(0.5, 0.2, 0.4, 0.8);
    for (int32_t n : kSamples) {
        Settings s;
        s.samples = n;
        const Rgba c = shade_pixel(pass.uv_source(), tex.texture(), s, 1, 1);
        // Float sums of up to 64 samples: exact to a few units in the last place.
        EXPECT_NEAR(c.r, 0.2f, 1e-6f) << n;
        EXPECT_NEAR(c.b, 0.8f, 1e-6f) << n;
        EXPECT_NEAR(c.a, 0.5f, 1e-6f) << n;
    }
}

TEST(Shader, ExtremeStepsDoNotOverflow) {
    OnePixelPass pass(0.5, 0.5, 1.0);
    UVSource src = pass.source();
    const TestImage tex = flat_texture(1, 1, 1, 1);
    Settings s;
    s.samples = 8;
    for (double step : {1e300, -1e300, std::nan(""), static_cast<double>(INFINITY)}) {
        src.step_x = step;
        const Rgba c = shade_pixel(src, tex.texture(), s, 1000, 0);
        EXPECT_EQ(c.a, 0.0f) << step;  // the centre lands outside the pass
    }
}

}  // namespace
}  // namespace velora
