// The render core's rows: encoding, addressing, glare and the constant pixel; narrow with --gtest_filter='*RenderRow*'
// (or Encode, Glare, ConstantPixel).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/row_renderer.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr unsigned char kUntouched = 0xAB;

// An output buffer as a host lends it: rows padded past the last pixel and
// every byte preset, so a test sees any byte written outside the row.
struct OutputWorld {
    PixelDepth depth;
    std::vector<unsigned char> bytes;
    OutputRows rows;

    OutputWorld(int32_t w, int32_t h, PixelDepth d, int32_t ox = 0, int32_t oy = 0) : depth(d) {
        rows.width = w;
        rows.origin_x = ox;
        rows.origin_y = oy;
        rows.row_bytes = w * 4 * channel_size(d) + 8;
        rows.depth = d;
        bytes.assign(static_cast<size_t>(rows.row_bytes) * h, kUntouched);
        rows.data = bytes.data();
    }

    // Channel (0 = A, 1 = R, 2 = G, 3 = B) of buffer pixel (col, row), as stored.
    double raw(int32_t col, int32_t row, int channel) const {
        const unsigned char* p = bytes.data() + static_cast<int64_t>(row) * rows.row_bytes +
                                 (static_cast<int64_t>(col) * 4 + channel) * channel_size(depth);
        if (depth == PixelDepth::Float32) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        if (depth == PixelDepth::Bits16) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        return *p;
    }

    bool row_untouched(int32_t row) const {
        const unsigned char* p = bytes.data() + static_cast<int64_t>(row) * rows.row_bytes;
        for (int64_t i = 0; i < rows.row_bytes; ++i)
            if (p[i] != kUntouched) return false;
        return true;
    }
};

// A render over a float UV pass shown as "Diagnostic: mask", so the shaded
// colour of each pixel is its mask value as grey over opaque alpha: tests
// choose exact shaded values by writing masks.
struct Scene {
    TestImage pass;
    UVSource source;
    Texture texture;
    Settings settings;
    RowJob job;

    Scene(int32_t w, int32_t h) : pass(w, h, PixelDepth::Float32) {
        source = pass.uv_source();
        settings.output = OutputMode::DiagnosticMask;
        job.source = &source;
        job.texture = &texture;
        job.settings = &settings;
    }
    void set_mask(int32_t x, int32_t y, double m) { pass.set_argb(x, y, 1.0, 0.5, 0.5, m); }

    void render(OutputWorld& out, int32_t row) {
        job.output = out.rows;
        render_row(job, row);
    }
};

// ---- encoding ----------------------------------------------------------------

struct EncodeCase {
    const char* name;
    PixelDepth depth;
    float value;
    double stored;  // the integer code, or the float itself
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// The shaded pixel is opaque black; a float glare pixel of alpha 1 and red
// `value` at amount 1 makes the red channel exactly `value`, so any value,
// NaN and out-of-range ones included, reaches the encoder.
TEST_P(Encode, RedChannel) {
    const EncodeCase& c = GetParam();
    Scene scene(1, 1);
    scene.set_mask(0, 0, 0.0);
    TestImage glare(1, 1, PixelDepth::Float32);
    glare.set_argb(0, 0, 1.0, c.value, 0.0, 0.0);
    const PixelView gv = glare.view();
    scene.job.glare = &gv;
    scene.job.glare_amount = 1.0f;
    OutputWorld out(1, 1, c.depth);
    scene.render(out, 0);
    if (std::isnan(c.stored)) EXPECT_TRUE(std::isnan(out.raw(0, 0, 1)));
    else EXPECT_EQ(out.raw(0, 0, 1), c.stored);
    const double white = c.depth == PixelDepth::Float32 ? 1.0 : c.depth == PixelDepth::Bits16 ? 32768 : 255;
    EXPECT_EQ(out.raw(0, 0, 0), white);  // alpha
    EXPECT_EQ(out.raw(0, 0, 2), 0.0);    // green
}

INSTANTIATE_TEST_SUITE_P(
    Depths, Encode,
    ::testing::Values(
        EncodeCase{"b16_one", PixelDepth::Bits16, 1.0f, 32768}, EncodeCase{"b16_half", PixelDepth::Bits16, 0.5f, 16384},
        EncodeCase{"b16_above_one", PixelDepth::Bits16, 2.0f, 32768},
        EncodeCase{"b16_negative", PixelDepth::Bits16, -0.1f, 0}, EncodeCase{"b16_nan", PixelDepth::Bits16, kNaN, 0},
        EncodeCase{"b16_half_code_rounds_up", PixelDepth::Bits16, 0.5f / 32768.0f, 1},
        EncodeCase{"b16_below_half_code", PixelDepth::Bits16, 0.49f / 32768.0f, 0},
        EncodeCase{"b8_one", PixelDepth::Bits8, 1.0f, 255}, EncodeCase{"b8_half", PixelDepth::Bits8, 0.5f, 128},
        EncodeCase{"b8_fifth", PixelDepth::Bits8, 0.2f, 51}, EncodeCase{"b8_above_one", PixelDepth::Bits8, 3.0f, 255},
        EncodeCase{"b8_negative", PixelDepth::Bits8, -1.0f, 0}, EncodeCase{"b8_nan", PixelDepth::Bits8, kNaN, 0},
        EncodeCase{"b8_infinity", PixelDepth::Bits8, std::numeric_limits<float>::infinity(), 255},
        EncodeCase{"f32_above_one", PixelDepth::Float32, 1.7f, 1.7f},
        EncodeCase{"f32_negative", PixelDepth::Float32, -0.5f, -0.5f},
        EncodeCase{"f32_nan", PixelDepth::Float32, kNaN, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// A depth code outside the enumeration writes 8-bit pixels.
TEST(RenderRow, UnknownDepthWritesEightBit) {
    Scene scene(1, 1);
    scene.set_mask(0, 0, 1.0);
    OutputWorld out(1, 1, PixelDepth::Bits8);
    scene.job.output = out.rows;
    scene.job.output.depth = static_cast<PixelDepth>(7);
    render_row(scene.job, 0);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out.raw(0, 0, ch), 255);
    EXPECT_EQ(out.bytes[4], kUntouched);
}

// ---- addressing ----------------------------------------------------------------

// An output buffer placed at (1, 1) over a 4 x 3 pass whose mask names each
// pixel: row r of the buffer shows pass row 1 + r from column 1, and only that
// row of the buffer is written, at every depth.
TEST(RenderRow, WritesItsRowAtBufferCoordinates) {
    for (PixelDepth d : {PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8}) {
        SCOPED_TRACE(test::depth_name(d));
        Scene scene(4, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) scene.set_mask(x, y, (y * 4 + x) / 16.0);
        OutputWorld out(4, 3, d, 1, 1);
        scene.render(out, 1);
        EXPECT_TRUE(out.row_untouched(0));
        EXPECT_TRUE(out.row_untouched(2));
        const double scale = d == PixelDepth::Float32 ? 1.0 : d == PixelDepth::Bits16 ? 32768 : 255;
        for (int c = 0; c < 4; ++c) {
            // Pass pixel (1 + c, 2); the last column lies beyond the pass,
            // where the mask reads 0.
            const double m = 1 + c < 4 ? (2 * 4 + 1 + c) / 16.0 : 0.0;
            const double expected = d == PixelDepth::Float32 ? m : std::floor(m * scale + 0.5);
            EXPECT_EQ(out.raw(c, 1, 1), expected) << "column " << c;
        }
        // The padding after the last pixel of the row is not written.
        const int64_t used = 4 * 4 * channel_size(d);
        EXPECT_EQ(out.bytes[static_cast<size_t>(out.rows.row_bytes + used)], kUntouched);
    }
}

// ---- glare -------------------------------------------------------------------

struct GlareCase {
    const char* name;
    double shaded_mask;  // the shaded pixel: grey of this value, alpha 1 (or 0 when the mode maps nothing)
    bool transparent_pixel;
    float amount;
    double ga, gr;  // glare pixel alpha and grey
    float expected_r, expected_a;
};

class Glare : public ::testing::TestWithParam<GlareCase> {};

TEST_P(Glare, AddsToColour) {
    const GlareCase& c = GetParam();
    Scene scene(1, 1);
    scene.set_mask(0, 0, c.shaded_mask);
    if (c.transparent_pixel) scene.settings.output = OutputMode::MappedTexture;  // uncovered: (0, 0, 0, 0)
    TestImage glare(1, 1, PixelDepth::Float32);
    glare.set_argb(0, 0, c.ga, c.gr, c.gr, c.gr);
    const PixelView gv = glare.view();
    scene.job.glare = &gv;
    scene.job.glare_amount = c.amount;
    OutputWorld out(1, 1, PixelDepth::Float32);
    scene.render(out, 0);
    EXPECT_FLOAT_EQ(out.raw(0, 0, 0), c.expected_a);
    for (int ch = 1; ch < 4; ++ch) EXPECT_FLOAT_EQ(out.raw(0, 0, ch), c.expected_r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Glare,
    ::testing::Values(GlareCase{"half_grey_at_fifty_percent", 0.2, false, 0.5f, 1.0, 0.5, 0.45f, 1.0f},
                      GlareCase{"weighted_by_glare_alpha", 0.2, false, 1.0f, 0.5, 0.4, 0.4f, 1.0f},
                      GlareCase{"transparent_glare_adds_nothing", 0.2, false, 1.0f, 0.0, 1.0, 0.2f, 1.0f},
                      GlareCase{"never_lights_a_transparent_pixel", 0.0, true, 0.5f, 1.0, 0.5, 0.0f, 0.0f},
                      GlareCase{"zero_amount_adds_nothing", 0.2, false, 0.0f, 1.0, 1.0, 0.2f, 1.0f},
                      GlareCase{"nan_amount_adds_nothing", 0.2, false, kNaN, 1.0, 1.0, 0.2f, 1.0f},
                      GlareCase{"not_clamped", 0.9, false, 1.0f, 1.0, 0.8, 1.7f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A glare layer covering only the first of two pixels lights only that one.
TEST(RenderRow, NoGlareOutsideTheGlareLayer) {
    Scene scene(2, 1);
    scene.set_mask(0, 0, 0.2);
    scene.set_mask(1, 0, 0.2);
    TestImage glare(1, 1, PixelDepth::Float32);
    glare.set_argb(0, 0, 1.0, 0.5, 0.5, 0.5);
    const PixelView gv = glare.view();
    scene.job.glare = &gv;
    scene.job.glare_amount = 0.5f;
    OutputWorld out(2, 1, PixelDepth::Float32);
    scene.render(out, 0);
    EXPECT_FLOAT_EQ(out.raw(0, 0, 1), 0.45f);
    EXPECT_FLOAT_EQ(out.raw(1, 0, 1), 0.2f);
}

// ---- constant pixel ------------------------------------------------------------

struct ConstantCase {
    const char* name;
    OutputMode mode;
    double a, r, g, b;  // in memory order, 8-bit codes
};

class ConstantPixel : public ::testing::TestWithParam<ConstantCase> {};

// Without a UV pass every pixel is the mode's constant, glare or not, and
// the pass itself is never read.
TEST_P(ConstantPixel, FillsTheRow) {
    const ConstantCase& c = GetParam();
    Scene scene(3, 1);
    for (int x = 0; x < 3; ++x) scene.set_mask(x, 0, 0.5);
    scene.settings.output = c.mode;
    scene.job.uv_missing = true;
    TestImage glare(3, 1, PixelDepth::Bits8);
    for (int x = 0; x < 3; ++x) glare.set_argb(x, 0, 1.0, 1.0, 1.0, 1.0);
    const PixelView gv = glare.view();
    scene.job.glare = &gv;
    scene.job.glare_amount = 1.0f;
    OutputWorld out(3, 1, PixelDepth::Bits8);
    scene.render(out, 0);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(out.raw(x, 0, 0), c.a);
        EXPECT_EQ(out.raw(x, 0, 1), c.r);
        EXPECT_EQ(out.raw(x, 0, 2), c.g);
        EXPECT_EQ(out.raw(x, 0, 3), c.b);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConstantPixel,
    ::testing::Values(ConstantCase{"mapped_texture_is_clear", OutputMode::MappedTexture, 0, 0, 0, 0},
                      ConstantCase{"clean_uv_is_clear", OutputMode::CleanUV, 0, 0, 0, 0},
                      ConstantCase{"diagnostic_uv_is_magenta", OutputMode::DiagnosticUV, 255, 255, 0, 255},
                      ConstantCase{"diagnostic_mask_is_magenta", OutputMode::DiagnosticMask, 255, 255, 0, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- an empty row ---------------------------------------------------------------

TEST(RenderRow, ZeroWidthWritesNothing) {
    Scene scene(1, 1);
    OutputWorld out(0, 1, PixelDepth::Float32);
    out.bytes.assign(16, kUntouched);  // a row of padding only
    out.rows.data = out.bytes.data();
    out.rows.row_bytes = 16;
    scene.render(out, 0);
    EXPECT_TRUE(out.row_untouched(0));
}

}  // namespace
}  // namespace velora
