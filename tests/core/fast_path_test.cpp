// The row renderer shades with the decoding of each view fixed for the row;
// velora::shade_pixel decodes every read by the view's own depth. Over a
// varied set of scenes, at every depth, UV form and output mode, the rows
// must hold exactly what shade_pixel, the glare rule and the encoding give
// for each pixel, bit for bit.
// Narrow a failure with --gtest_filter='FastPath.*'.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/row_renderer.h"
#include "core/shader.h"
#include "sampling/mip_chain.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::encode_reference;
using test::TestImage;

enum class UVForm { LayerPixels, FloatChannels, CleanedPlanes };

struct Case {
    PixelDepth depth;
    UVForm form;
    uint32_t seed;
};

std::string case_name(const Case& c) {
    static const char* const kForm[] = {"layer_pixels", "float_channels", "cleaned_planes"};
    return std::string(test::depth_name(c.depth)) + "_" + kForm[static_cast<int>(c.form)];
}

class FastPath : public ::testing::TestWithParam<Case> {};

TEST_P(FastPath, RowsEqualShadePixelBitForBit) {
    const Case& c = GetParam();
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const int32_t w = 23, h = 17;

    // A tilted screen with soft edges, a few stray values, premultiplied.
    TestImage pass(w, h, c.depth, 1, -2);
    std::vector<float> planes(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double m = std::clamp(std::min({x - 2.0, w - 3.0 - x, y - 1.0, h - 2.0 - y}) * 0.45, 0.0, 1.0);
            if (U(rng) < 0.04) m = U(rng) * 1.3;
            const double u = (x + 0.5) / w * 1.1 + 0.02 * U(rng), v = 1.0 - (y + 0.5) / h + 0.1 * x / w;
            pass.set_argb(x, y, m, u * m, v * m, m);
            float* f = &planes[(static_cast<size_t>(y) * w + x) * 3];
            f[0] = static_cast<float>(u * m);
            f[1] = static_cast<float>(v * m);
            f[2] = static_cast<float>(m);
        }
    UVSource source = pass.uv_source();
    auto interleaved = [&](int k) { return float_plane(planes.data() + k, w, h, 1, -2, 3); };
    if (c.form != UVForm::LayerPixels) {
        source.u = interleaved(0);
        source.v = interleaved(1);
        if (c.form == UVForm::FloatChannels) source.mask = interleaved(2);
    }

    TestImage tex(13, 9, c.depth);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x) tex.set_argb(x, y, U(rng) < 0.15 ? 0.0 : U(rng), U(rng), U(rng), U(rng));
    TestImage glare(w, h, c.depth, 1, -2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) glare.set_argb(x, y, U(rng), U(rng), U(rng), U(rng));
    const PixelView glare_view = glare.view();

    const int32_t channel = static_cast<int32_t>(channel_size(c.depth));
    int scenes = 0;
    for (OutputMode mode :
         {OutputMode::MappedTexture, OutputMode::CleanUV, OutputMode::DiagnosticUV, OutputMode::DiagnosticMask})
        for (Filter filter : {Filter::Nearest, Filter::Bilinear, Filter::Mipmap, Filter::Elliptical})
            for (int32_t samples : {1, 3, 4})
                for (double step : {1.0, 2.0, 0.5}) {
                    if (mode != OutputMode::MappedTexture && (filter != Filter::Bilinear || samples != 3)) continue;
                    Settings s;
                    s.output = mode;
                    s.filter = filter;
                    s.samples = samples;
                    s.outside = static_cast<Outside>(rng() % 4);
                    s.mask_from = static_cast<MaskFrom>(rng() % 3);
                    s.uv_premultiplied = U(rng) < 0.8;
                    s.mask_to_alpha = U(rng) < 0.7;
                    s.flip_u = U(rng) < 0.3;
                    if (U(rng) < 0.4) {
                        s.fine_tune = true;
                        s.move_x = 0.1;
                        s.scale_x = 0.8;
                        s.rot_cos = std::cos(0.3);
                        s.rot_sin = std::sin(0.3);
                    }
                    source.step_x = source.step_y = step;
                    Texture texture = tex.texture();
                    MipChain chain;
                    if (filter == Filter::Mipmap || filter == Filter::Elliptical) {
                        chain.build(texture);
                        texture.mips = &chain;
                    }

                    const int32_t ow = static_cast<int32_t>(w / step) + 4, oh = static_cast<int32_t>(h / step) + 4;
                    std::vector<unsigned char> out(static_cast<size_t>(ow) * oh * 4 * channel, 0xAB);
                    RowJob ctx;
                    OutputRows& world = ctx.output;
                    world.data = out.data();
                    world.row_bytes = ow * 4 * channel;
                    world.width = ow;
                    world.origin_x = -2;
                    world.origin_y = -3;
                    world.depth = c.depth;
                    ctx.source = &source;
                    ctx.texture = &texture;
                    ctx.settings = &s;
                    ctx.glare = &glare_view;
                    ctx.glare_amount = 0.4f;
                    for (int32_t row = 0; row < oh; ++row) render_row(ctx, row);

                    for (int32_t row = 0; row < oh; ++row)
                        for (int32_t col = 0; col < ow; ++col) {
                            const int32_t x = world.origin_x + col, y = world.origin_y + row;
                            Rgba p = shade_pixel(source, texture, s, x, y);
                            const Argb g = read_pixel(glare_view, x, y);
                            if (p.a > 0.0f) {
                                const float k = g.a * ctx.glare_amount;
                                p.r += k * g.r;
                                p.g += k * g.g;
                                p.b += k * g.b;
                            }
                            unsigned char expected[16];
                            const float argb[4] = {p.a, p.r, p.g, p.b};
                            for (int k = 0; k < 4; ++k) encode_reference(c.depth, argb[k], expected + k * channel);
                            const unsigned char* got = out.data() + static_cast<size_t>(row) * world.row_bytes +
                                                       static_cast<size_t>(col) * 4 * channel;
                            ASSERT_EQ(std::memcmp(got, expected, 4 * channel), 0)
                                << "scene " << scenes << " pixel " << x << "," << y;
                        }
                    ++scenes;
                }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FastPath,
                         ::testing::Values(Case{PixelDepth::Bits8, UVForm::LayerPixels, 1},
                                           Case{PixelDepth::Bits8, UVForm::FloatChannels, 2},
                                           Case{PixelDepth::Bits8, UVForm::CleanedPlanes, 3},
                                           Case{PixelDepth::Bits16, UVForm::LayerPixels, 4},
                                           Case{PixelDepth::Bits16, UVForm::FloatChannels, 5},
                                           Case{PixelDepth::Bits16, UVForm::CleanedPlanes, 6},
                                           Case{PixelDepth::Float32, UVForm::LayerPixels, 7},
                                           Case{PixelDepth::Float32, UVForm::FloatChannels, 8}),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace velora
