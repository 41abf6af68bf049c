// The pixel shader over a mip chain; narrow with --gtest_filter='*ShaderMipmap*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/pixel_shader.h"
#include "core/shader.h"
#include "sampling/mip_chain.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

constexpr int kTex = 64;

// 64 x 64 opaque checkerboard of single texels, black and white: mean 0.5,
// and every level of its chain is exactly 0.5 grey.
TestImage checkerboard() {
    TestImage img(kTex, kTex, PixelDepth::Float32);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) {
            const double c = (x + y) % 2;
            img.set_argb(x, y, 1.0, c, c, c);
        }
    return img;
}

// A w x h float pass that shows the whole texture: output pixel centres land
// half a texel past a texel edge, i.e. on texel centres, so a point sampler
// sees one texel per pixel.
TestImage full_screen_pass(int w, int h) {
    TestImage img(w, h, PixelDepth::Float32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = ((x + 0.5) * kTex / w + 0.5) / kTex;
            const double v = ((y + 0.5) * kTex / h + 0.5) / kTex;
            img.set_argb(x, y, 1.0, u, v, 1.0);
        }
    return img;
}

Settings settings(Filter f, int32_t samples) {
    Settings s;
    s.v_up = false;
    s.outside = Outside::Repeat;
    s.filter = f;
    s.samples = samples;
    return s;
}

// The largest distance of any output pixel's red from the checkerboard's mean.
float worst_error(const UVSource& src, const Texture& t, const Settings& s, int w, int h) {
    float worst = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) worst = std::max(worst, std::fabs(shade_pixel(src, t, s, x, y).r - 0.5f));
    return worst;
}

struct MinifyCase {
    const char* name;
    int w, h;  // output size showing all 64 x 64 texels
    int32_t samples;
    float bilinear_error_at_least;
};

void PrintTo(const MinifyCase& c, std::ostream* os) { *os << c.name; }

class ShaderMipmap : public ::testing::TestWithParam<MinifyCase> {};

TEST_P(ShaderMipmap, MinifiedCheckerboardConvergesToItsMean) {
    const MinifyCase& c = GetParam();
    const TestImage tex = checkerboard();
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;
    const TestImage pass = full_screen_pass(c.w, c.h);
    const UVSource src = pass.uv_source();
    EXPECT_LT(worst_error(src, t, settings(Filter::Mipmap, c.samples), c.w, c.h), 1e-6f);
    EXPECT_GE(worst_error(src, t, settings(Filter::Bilinear, c.samples), c.w, c.h), c.bilinear_error_at_least);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShaderMipmap,
                         ::testing::Values(MinifyCase{"eight_texels_a_pixel", 8, 8, 1, 0.49f},
                                           MinifyCase{"eight_texels_a_pixel_3x3_samples", 8, 8, 3, 0.05f},
                                           MinifyCase{"grazing_16_by_2", 4, 32, 1, 0.49f},
                                           MinifyCase{"uneven_6_4_texels", 10, 10, 1, 0.2f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The chain of a 64 x 64 texture with each stored level painted red = its
// number (level 0, the texture, is black): red of a shaded pixel names the
// level of detail it was read at.
struct LevelTagged {
    TestImage tex{kTex, kTex, PixelDepth::Float32};
    MipChain chain;
    LevelTagged() {
        for (int y = 0; y < kTex; ++y)
            for (int x = 0; x < kTex; ++x) tex.set_argb(x, y, 1.0, 0.0, 0.0, 0.0);
        chain.build(tex.texture());
        for (size_t k = 0; k < chain.levels.size(); ++k)
            for (size_t i = 0; i < chain.levels[k].pixels.size(); i += 4) chain.levels[k].pixels[i] = k + 1.0f;
    }
    Texture texture() const {
        Texture t = tex.texture();
        t.mips = &chain;
        return t;
    }
};

struct LevelCase {
    int32_t samples;
    float level;
};

// Eight texels per output pixel: the footprint is divided by the samples per
// axis, so n x n samples read log2(8 / n); at 8 x 8 each sample spans one
// texel and falls back to the texture itself.
TEST(ShaderMipmap, FootprintIsSharedBySamplesDividedByN) {
    const LevelTagged tagged;
    const TestImage pass = full_screen_pass(8, 8);
    const LevelCase cases[] = {{1, 3.0f}, {2, 2.0f}, {4, 1.0f}, {8, 0.0f}};
    for (const LevelCase& c : cases)
        EXPECT_FLOAT_EQ(shade_pixel(pass.uv_source(), tagged.texture(), settings(Filter::Mipmap, c.samples), 4, 3).r,
                        c.level)
            << c.samples;
}

// A centre whose mask is below half the mask level gives zero derivatives:
// every sample still goes through the mip sampler, which falls back to the
// direct bilinear lookup.
TEST(ShaderMipmap, UncoveredFootprintCentreFallsBackToBilinear) {
    const LevelTagged tagged;
    TestImage pass = full_screen_pass(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pass.set_unit(x, y, 3, 0.25);  // mask
    // The pass is premultiplied: scale U and V with the mask.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            pass.set_unit(x, y, 1, ((x + 0.5) * 8 + 0.5) / kTex * 0.25);
            pass.set_unit(x, y, 2, ((y + 0.5) * 8 + 0.5) / kTex * 0.25);
        }
    for (int32_t n : {1, 3}) {
        const Rgba mip = shade_pixel(pass.uv_source(), tagged.texture(), settings(Filter::Mipmap, n), 4, 3);
        const Rgba bil = shade_pixel(pass.uv_source(), tagged.texture(), settings(Filter::Bilinear, n), 4, 3);
        EXPECT_EQ(mip.r, 0.0f) << n;
        EXPECT_EQ(mip.a, bil.a) << n;
        EXPECT_EQ(mip.g, bil.g) << n;
    }
}

// The elliptical filter at the screen's edge: a column of pixels the screen
// covers a third of, beside fully covered ones, still reads the minified
// checkerboard as its mean grey. Too thinly covered to difference, it takes
// its covered neighbour's footprint (the mipmapped filter reads a point
// there), and the covered share of its filter as parts beside its centre.
TEST(ShaderMipmap, EllipticalFiltersThinlyCoveredEdgePixels) {
    const TestImage tex = checkerboard();
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;
    TestImage pass = full_screen_pass(8, 8);
    for (int y = 0; y < 8; ++y) {
        const double m = 1.0 / 3.0;
        pass.set_unit(0, y, 3, m);
        pass.set_unit(0, y, 1, (0.5 * 8 + 0.5) / kTex * m);
        pass.set_unit(0, y, 2, ((y + 0.5) * 8 + 0.5) / kTex * m);
    }
    for (int y = 1; y < 7; ++y) {
        const Rgba e = shade_pixel(pass.uv_source(), t, settings(Filter::Elliptical, 1), 0, y);
        EXPECT_NEAR(e.r, 0.5f, 0.05f) << y;
        EXPECT_NEAR(e.a, 1.0f / 3.0f, 1e-4f) << y;
        const Rgba m = shade_pixel(pass.uv_source(), t, settings(Filter::Mipmap, 1), 0, y);
        EXPECT_GT(std::fabs(m.r - 0.5f), 0.4f) << y;
    }
}

// A pixel the pass blends across a UV seam, as a renderer's pixel filter
// leaves it: two islands side by side, U running up to 0.9 on one and on
// from 0.1 on the other, along a line 11.9 pixels in. Pixel 11 holds 17 % of
// the far side, and so a U between the sides that lands in the texture's
// green middle; drawn as both sides it is 83 % of the red right end and 17 %
// of the blue left one, under every outside mode, and the pixels away from
// the seam are as without it.
TEST(ShaderMipmap, EllipticalDrawsASeamPixelAsBothSides) {
    TestImage tex(64, 8, PixelDepth::Float32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) tex.set_argb(x, y, 1.0, x >= 52 ? 1.0 : 0.0, x >= 12 && x < 52, x < 12);
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;
    TestImage pass(24, 8, PixelDepth::Float32);
    const double at = 11.9;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            const double low = 0.9 + 0.01 * (x + 0.5 - at);
            const double w = 0.5 * std::erfc(-(x + 0.5 - at) / 0.42 / std::sqrt(2.0));
            pass.set_argb(x, y, 1.0, low - 0.8 * w, 0.3 + 0.01 * y, 1.0);
        }
    for (Outside o : {Outside::Black, Outside::Repeat, Outside::Mirror, Outside::ExtendEdge}) {
        Settings on = settings(Filter::Elliptical, 1);
        on.outside = o;
        Settings off = on;
        off.seams = false;
        const std::string name(choice_text(o));
        for (int y = 2; y < 6; ++y) {
            const Rgba both = shade_pixel(pass.uv_source(), t, on, 11, y);
            EXPECT_LT(both.g, 0.05f) << name << " " << y;
            EXPECT_NEAR(both.r, 0.83f, 0.1f) << name << " " << y;
            EXPECT_NEAR(both.b, 0.17f, 0.1f) << name << " " << y;
            EXPECT_NEAR(both.a, 1.0f, 1e-3f) << name << " " << y;
            EXPECT_GT(shade_pixel(pass.uv_source(), t, off, 11, y).g, 0.5f) << name << " " << y;
            for (int x : {3, 8, 16, 20}) {
                const Rgba a = shade_pixel(pass.uv_source(), t, on, x, y),
                           b = shade_pixel(pass.uv_source(), t, off, x, y);
                EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << name << " " << x << "," << y;
            }
        }
    }
}

// A cylinder's seam under Black: U runs to 1 and starts again at 0, so each
// side's coordinate, extrapolated to the seam pixel's centre, lands a
// fraction of a texel beyond the texture's edge. The sides stay on the
// texture: the pixel keeps its whole alpha, red and blue by their shares.
TEST(ShaderMipmap, EllipticalSeamAtTheTextureEdgeKeepsItsAlphaUnderBlack) {
    TestImage tex(64, 8, PixelDepth::Float32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) tex.set_argb(x, y, 1.0, x >= 52 ? 1.0 : 0.0, x >= 12 && x < 52, x < 12);
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;
    TestImage pass(24, 8, PixelDepth::Float32);
    const double at = 12.2;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            const double w = 0.5 * std::erfc(-(x + 0.5 - at) / 0.42 / std::sqrt(2.0));
            pass.set_argb(x, y, 1.0, 1.0 + 0.07 * (x + 0.5 - at) - w, 0.3 + 0.01 * y, 1.0);
        }
    Settings s = settings(Filter::Elliptical, 1);
    s.outside = Outside::Black;
    for (int x : {11, 12}) {
        const double w = 0.5 * std::erfc(-(x + 0.5 - at) / 0.42 / std::sqrt(2.0));
        const Rgba c = shade_pixel(pass.uv_source(), t, s, x, 4);
        EXPECT_NEAR(c.a, 1.0f, 1e-3f) << x;
        EXPECT_LT(c.g, 0.05f) << x;
        EXPECT_NEAR(c.b, w, 0.1) << x;
    }
}

// Across an occluder's soft edge the screen shows at less than half
// coverage for several pixels on end, so no neighbour of those pixels has a
// footprint either: the elliptical filter differences them against their
// faint neighbours and still reads the minified checkerboard as grey, where
// a point lookup would read one black or white texel.
TEST(ShaderMipmap, EllipticalFiltersAcrossASoftThinBand) {
    const TestImage tex = checkerboard();
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;
    TestImage pass = full_screen_pass(8, 8);
    const double band[4] = {0.05, 0.15, 0.3, 0.45};  // columns 0 to 3; 4 on are covered
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
            const double m = band[x];
            pass.set_unit(x, y, 3, m);
            pass.set_unit(x, y, 1, ((x + 0.5) * 8 + 0.5) / kTex * m);
            pass.set_unit(x, y, 2, ((y + 0.5) * 8 + 0.5) / kTex * m);
        }
    for (int y = 1; y < 7; ++y)
        for (int x = 0; x < 4; ++x) {
            const Rgba e = shade_pixel(pass.uv_source(), t, settings(Filter::Elliptical, 1), x, y);
            EXPECT_NEAR(e.r, 0.5f, 0.05f) << x << "," << y;
            EXPECT_NEAR(e.a, static_cast<float>(band[x]), 1e-4f) << x << "," << y;
        }
}

// Only Mipmap with a chain takes the mipmapped path: without a chain Mipmap
// shades as Bilinear, and a chain changes nothing for the other filters.
TEST(ShaderMipmap, MipPathOnlyWithMipmapAndAChain) {
    const TestImage tex = checkerboard();
    MipChain chain;
    chain.build(tex.texture());
    const Texture bare = tex.texture();
    Texture with_chain = bare;
    with_chain.mips = &chain;
    const TestImage pass = full_screen_pass(10, 10);
    const UVSource src = pass.uv_source();
    for (int32_t n : {1, 2}) {
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const Rgba bil = shade_pixel(src, bare, settings(Filter::Bilinear, n), x, y);
                const Rgba mip_bare = shade_pixel(src, bare, settings(Filter::Mipmap, n), x, y);
                const Rgba bil_chain = shade_pixel(src, with_chain, settings(Filter::Bilinear, n), x, y);
                const Rgba near_bare = shade_pixel(src, bare, settings(Filter::Nearest, n), x, y);
                const Rgba near_chain = shade_pixel(src, with_chain, settings(Filter::Nearest, n), x, y);
                EXPECT_EQ(mip_bare.r, bil.r);
                EXPECT_EQ(mip_bare.a, bil.a);
                EXPECT_EQ(bil_chain.r, bil.r);
                EXPECT_EQ(near_chain.r, near_bare.r);
            }
    }
}

// The seam search's first test, made once per run of a row, leaves out no
// pixel the full search draws as both sides. The passes carry seams read
// along x (a slanted wrap of U), along y (V jumping between two islands)
// and on a diagonal, next to the cases the search turns down (a fold of the
// mapping, noise, NaN and infinite pixels, soft and holed mask edges); the
// runs start left of the pass and end right of it, cross the scratch's
// chunk boundary, and the rows reach above and below it.
TEST(ShaderMipmap, SeamFirstTestKeepsEverySeamPixel) {
    TestImage tex(48, 30, PixelDepth::Float32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 48; ++x) tex.set_argb(x, y, 1.0, (x * 7 % 11) / 10.0, (y * 5 % 7) / 6.0, 0.5);
    MipChain chain;
    chain.build(tex.texture());
    Texture t = tex.texture();
    t.mips = &chain;
    const auto phi = [](double d) { return 0.5 * std::erfc(-d / 0.42 / std::sqrt(2.0)); };
    const auto hash = [](int x, int y) {
        return ((static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u)) % 1000u / 1000.0;
    };
    struct Case {
        const char* name;
        bool seams;       // the full search finds some
        bool smooth;      // a mapping without noise: few pixels pass the first test
        bool float_only;  // holds values only a float pass carries
        std::function<void(int, int, double&, double&, double&)> uvm;
    };
    const Case cases[] = {
        {"wrap along x", true, true, false,
         [&](int x, int y, double& u, double& v, double& m) {
             const double at = 120.0 + 0.3 * y, lu = 0.95 + 0.004 * (x + 0.5 - at);
             u = lu - phi(x + 0.5 - at) * 0.9, v = 0.2 + 0.01 * y, m = 1.0;
         }},
        {"islands along y", true, true, false,
         [&](int x, int y, double& u, double& v, double& m) {
             const double at = 14.3 + 0.05 * x;
             u = 0.1 + 0.002 * x, v = 0.15 + 0.01 * (y + 0.5 - at) + 0.5 * phi(y + 0.5 - at), m = 1.0;
         }},
        {"diagonal", true, true, false,
         [&](int x, int y, double& u, double& v, double& m) {
             const double d = (x - 100.0 - y) / std::sqrt(2.0), w = phi(d);
             u = 0.3 + 0.003 * x + 0.5 * w, v = 0.2 + 0.01 * y + 0.3 * w, m = 1.0;
         }},
        {"fold", false, true, false,
         [&](int x, int y, double& u, double& v, double& m) {
             u = 0.9 - 0.005 * std::fabs(x - 150.5), v = 0.2 + 0.01 * y, m = 1.0;
         }},
        {"noise", false, false, false,
         [&](int x, int y, double& u, double& v, double& m) { u = hash(x, y), v = hash(y + 7, x), m = 1.0; }},
        {"soft and holed mask over a wrap", true, true, false,
         [&](int x, int y, double& u, double& v, double& m) {
             const double at = 60.0 + 0.2 * y;
             m = std::clamp(std::min(x - 3.0, 280.0 - x) * 0.3, 0.0, 1.0) * ((x + 2 * y) % 37 == 0 ? 0.3 : 1.0);
             u = (0.95 + 0.004 * (x + 0.5 - at) - phi(x + 0.5 - at) * 0.9) * m, v = (0.3 + 0.01 * y) * m;
         }},
        {"NaN and infinities over a wrap", true, false, true,
         [&](int x, int y, double& u, double& v, double& m) {
             const double at = 200.0 - 0.4 * y;
             u = 0.95 + 0.004 * (x + 0.5 - at) - phi(x + 0.5 - at) * 0.9, v = 0.2 + 0.01 * y, m = 1.0;
             if ((x * 3 + y) % 29 == 0) u = std::nan("");
             if ((x + 5 * y) % 31 == 0) v = HUGE_VAL;
             if ((x + y) % 41 == 0) m = std::nan("");
         }},
    };
    constexpr int kW = 300, kH = 30;
    using Shader = detail::PixelShader<Decode::Dynamic, Decode::Dynamic, Decode::Dynamic>;
    detail::SeamRowScratch scratch;
    bool maybe[kW + 16];
    for (const Case& c : cases)
        for (PixelDepth d : {PixelDepth::Bits8, PixelDepth::Bits16, PixelDepth::Float32}) {
            if (c.float_only && d != PixelDepth::Float32) continue;
            TestImage pass(kW, kH, d);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    double u = 0, v = 0, m = 0;
                    c.uvm(x, y, u, v, m);
                    pass.set_argb(x, y, 1.0, u, v, m);
                }
            const UVSource src = pass.uv_source();
            for (Outside o : {Outside::Repeat, Outside::Black}) {
                Settings s = settings(Filter::Elliptical, 1);
                s.outside = o;
                const Shader shader(src, t, s);
                int found = 0, passed = 0;
                for (int y = -1; y <= kH; ++y) {
                    shader.seam_candidates(-8, kW + 16, y, scratch, maybe);
                    for (int x = -8; x < kW + 8; ++x) {
                        Rgba p;
                        const bool seam = shader.shade_seam(x, y, p);
                        found += seam;
                        passed += maybe[x + 8];
                        EXPECT_TRUE(!seam || maybe[x + 8])
                            << c.name << " depth " << static_cast<int>(d) << " at " << x << "," << y;
                    }
                }
                const std::string at = std::string(c.name) + " depth " + std::to_string(static_cast<int>(d));
                if (c.seams) EXPECT_GT(found, kH / 2) << at;
                // On a smooth mapping the first test spares the full search
                // almost everywhere.
                if (c.smooth) EXPECT_LT(passed, (kW + 16) * (kH + 2) / 10) << at << " passed " << passed;
            }
        }
}

}  // namespace
}  // namespace velora
