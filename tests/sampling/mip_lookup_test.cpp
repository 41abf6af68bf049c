// Mipmapped lookup, bilinear levels and the fallback; narrow with --gtest_filter='*MipLookup*' (or BilinearLevel,
// MipFallback).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sampling/mip_chain.h"
#include "sampling/mip_lookup.h"
#include "sampling/texture_lookup.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// A texture whose every level names itself and every texel its place: at
// level k, texel (i, j) holds r = k, g = 2^i, b = 2^j, a = 1 (level 0 in the
// float texture, the stored levels overwritten after the build). Sums of
// distinct powers of two are exact in float, so a mean of probes tells which
// texels were read, and red tells which levels.
struct TaggedTexture {
    TestImage img;
    MipChain chain;

    TaggedTexture(int32_t w, int32_t h) : img(w, h, PixelDepth::Float32) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) img.set_argb(x, y, 1.0, 0.0, std::ldexp(1.0, x), std::ldexp(1.0, y));
        chain.build(img.texture());
        for (size_t k = 0; k < chain.levels.size(); ++k) {
            MipChain::Level& l = chain.levels[k];
            for (int32_t y = 0; y < l.height; ++y)
                for (int32_t x = 0; x < l.width; ++x) {
                    float* p = l.pixels.data() + (static_cast<size_t>(y) * l.width + x) * 4;
                    p[0] = static_cast<float>(k + 1);
                    p[1] = std::ldexp(1.0f, x);
                    p[2] = std::ldexp(1.0f, y);
                    p[3] = 1.0f;
                }
        }
    }

    Texture texture() const {
        Texture t = img.texture();
        t.mips = &chain;
        return t;
    }
};

Settings plain(Outside o, Filter f = Filter::Mipmap) {
    Settings s;
    s.v_up = false;
    s.outside = o;
    s.filter = f;
    return s;
}

void expect_rgba(const Rgba& c, const Rgba& e) {
    EXPECT_FLOAT_EQ(c.r, e.r);
    EXPECT_FLOAT_EQ(c.g, e.g);
    EXPECT_FLOAT_EQ(c.b, e.b);
    EXPECT_FLOAT_EQ(c.a, e.a);
}

void expect_same_bits(const Rgba& c, const Rgba& e) {
    EXPECT_EQ(c.r, e.r);
    EXPECT_EQ(c.g, e.g);
    EXPECT_EQ(c.b, e.b);
    EXPECT_EQ(c.a, e.a);
}

// ---- lookups worked out by hand --------------------------------------------

struct LookupCase {
    const char* name;
    int32_t w, h;  // texture size (powers of two: positions map exactly)
    Outside outside;
    double cx, cy;  // sample centre in level-0 texels
    double ddx_x, ddx_y, ddy_x, ddy_y;
    Rgba expected;
};

// log2(1.5) as the blend fraction; level 1 at (0.75, 0.75) mixes its texels
// (0,0), (1,0), (0,1), (1,1) by 9/16, 3/16, 3/16, 1/16: g = b = 1.25.
const float kF = static_cast<float>(std::log2(1.5));
const float kBlend = 2.0f + (1.25f - 2.0f) * kF;

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class MipLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(MipLookup, ReadsTheExpectedLevelsAndTexels) {
    const LookupCase& c = GetParam();
    TaggedTexture tex(c.w, c.h);
    const Rgba r =
        sample_texture_mip(tex.texture(), plain(c.outside), c.cx / c.w, c.cy / c.h, c.ddx_x, c.ddx_y, c.ddy_x, c.ddy_y);
    expect_rgba(r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MipLookup,
    ::testing::Values(
        // One probe at level-0 texel (1, 1); lambda = log2 1.5 blends it with level 1.
        LookupCase{"one_probe_blends_levels_0_and_1",
                   4,
                   4,
                   Outside::ExtendEdge,
                   1.5,
                   1.5,
                   1.5,
                   0,
                   0,
                   1.5,
                   {kF, kBlend, kBlend, 1.0f}},
        // Eight probes at x = 4.5 .. 11.5, level 0 only: texels 4..11.
        LookupCase{"eight_probes_one_texel_apart",
                   16,
                   2,
                   Outside::ExtendEdge,
                   8,
                   0.5,
                   8,
                   0,
                   0,
                   1,
                   {0.0f, (4096.0f - 16.0f) / 8.0f, 1.0f, 1.0f}},
        // 64 / 1 asks for 64 probes; 16 are made, 4 texels apart, at level
        // log2(64 / 16) = 2, one on each centre of that level's 16 columns.
        LookupCase{"probe_count_capped_at_16",
                   64,
                   4,
                   Outside::ExtendEdge,
                   32,
                   2,
                   64,
                   0,
                   0,
                   1,
                   {2.0f, 65535.0f / 16.0f, 1.0f, 1.0f}},
        // Equal lengths: one probe at level log2 4 = 2, on texel (1, 2) there.
        LookupCase{"equal_axes_one_probe", 16, 16, Outside::ExtendEdge, 6, 10, 0, 4, 4, 0, {2.0f, 2.0f, 4.0f, 1.0f}},
        // lambda = log2 1000 is beyond the four stored levels: the 1 x 1 level.
        LookupCase{"footprint_larger_than_chain",
                   16,
                   16,
                   Outside::ExtendEdge,
                   6,
                   10,
                   1000,
                   0,
                   0,
                   1000,
                   {4.0f, 1.0f, 1.0f, 1.0f}},
        // No stored level: lambda is clamped to 0 and the texture is read.
        LookupCase{"one_by_one_grid_reads_the_texture",
                   1,
                   1,
                   Outside::ExtendEdge,
                   0.5,
                   0.5,
                   4,
                   0,
                   0,
                   4,
                   {0.0f, 1.0f, 1.0f, 1.0f}},
        // Probes at x = 5.5, 6.5, 7.5, 8.5: the last is beyond the extent and
        // adds nothing, but the sum is still divided by four.
        LookupCase{"black_drops_probes_outside",
                   8,
                   2,
                   Outside::Black,
                   7,
                   0.5,
                   4,
                   0,
                   0,
                   1,
                   {0.0f, (32.0f + 64.0f + 128.0f) / 4.0f, 0.75f, 0.75f}},
        // The extent itself is inside: at x = 8 level 0 reads column 7 (clamped
        // pair), rows 0 and 1 halved; level 1 its column 3 and row 0.
        LookupCase{"black_keeps_probe_on_the_border",
                   8,
                   2,
                   Outside::Black,
                   8,
                   1,
                   1.5,
                   0,
                   0,
                   1.5,
                   {kF, 128.0f + (8.0f - 128.0f) * kF, 1.5f + (1.0f - 1.5f) * kF, 1.0f}},
        // Level 1 is 4 wide: x = 9 / 2 = 4.5 sits on its column 4, which wraps
        // to 0 (wrapping by the texture's 8 would miss the level).
        LookupCase{
            "repeat_wraps_level_1_at_its_size", 8, 8, Outside::Repeat, 9, 1, 2, 0, 0, 2, {1.0f, 1.0f, 1.0f, 1.0f}},
        // Level 2 is 2 wide: x = -2 / 4 = -0.5 is column -1, which wraps to 1.
        LookupCase{
            "repeat_wraps_level_2_at_its_size", 8, 8, Outside::Repeat, -2, 2, 4, 0, 0, 4, {2.0f, 2.0f, 1.0f, 1.0f}},
        // The same point without wrapping: clamped to column 0.
        LookupCase{
            "extend_edge_clamps_level_2", 8, 8, Outside::ExtendEdge, -2, 2, 4, 0, 0, 4, {2.0f, 1.0f, 1.0f, 1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the fall-back to the direct bilinear lookup -------------------------------

struct FallbackCase {
    const char* name;
    bool with_chain;
    double ddx_x, ddx_y, ddy_x, ddy_y;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class MipFallback : public ::testing::TestWithParam<FallbackCase> {};

// Whatever the settings' filter, the fall-back interpolates bilinearly, bit
// for bit as the direct lookup does.
TEST_P(MipFallback, IsTheDirectBilinearLookup) {
    const FallbackCase& c = GetParam();
    TaggedTexture tex(8, 8);
    Texture t = tex.texture();
    if (!c.with_chain) t.mips = nullptr;
    const Rgba direct = sample_texture(t, plain(Outside::Repeat, Filter::Bilinear), 0.3, 0.45);
    for (Filter f : {Filter::Mipmap, Filter::Nearest})
        expect_same_bits(
            sample_texture_mip(t, plain(Outside::Repeat, f), 0.3, 0.45, c.ddx_x, c.ddx_y, c.ddy_x, c.ddy_y), direct);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MipFallback,
    ::testing::Values(FallbackCase{"longer_axis_exactly_1_001", true, 1.0, 0, 0, 1.001},
                      FallbackCase{"zero_footprint", true, 0, 0, 0, 0}, FallbackCase{"no_chain", false, 40, 0, 0, 40},
                      FallbackCase{"nan_footprint", true, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MipFallback, JustAboveTheThresholdProbes) {
    // Two probes at 2.5 -+ 0.25 mix texels (1, 2) and (2, 3) about 1:3 and
    // 3:1: g = (3.5 + 5) / 2, not texel 2's 4 as the direct lookup reads.
    TaggedTexture tex(8, 1);
    const Rgba r = sample_texture_mip(tex.texture(), plain(Outside::ExtendEdge), 2.5 / 8, 0.5, 1.0011, 0, 0, 1);
    EXPECT_NEAR(r.g, 4.25f, 1e-3);
}

TEST(MipLookup, EmptyChainGridIsTransparentBlack) {
    TestImage img(4, 4, PixelDepth::Float32);
    Texture t = img.texture();
    t.extent_x = 0.0;  // a 0 x 4 grid: levels of no texels
    MipChain chain;
    chain.build(t);
    t.mips = &chain;
    const Rgba r = sample_texture_mip(t, plain(Outside::Repeat), 0.5, 0.5, 8, 0, 0, 8);
    expect_same_bits(r, Rgba{});
}

TEST(MipLookup, InfiniteFootprintStaysDefined) {
    // Infinite lengths: 16 probes at the coarsest level, whose positions are
    // not finite and so read nothing; no NaN, no undefined conversion.
    TaggedTexture tex(8, 8);
    const double inf = std::numeric_limits<double>::infinity();
    const Rgba r = sample_texture_mip(tex.texture(), plain(Outside::Repeat), 0.5, 0.5, inf, 0, 0, 1);
    EXPECT_FALSE(std::isnan(r.r) || std::isnan(r.g) || std::isnan(r.b) || std::isnan(r.a));
    const Rgba both = sample_texture_mip(tex.texture(), plain(Outside::Repeat), 0.5, 0.5, inf, 0, 0, inf);
    EXPECT_FALSE(std::isnan(both.a));
}

// ---- one level's bilinear read ---------------------------------------------------

TEST(BilinearLevel, LevelZeroPremultipliesAndHonoursTheView) {
    // The view covers buffer column 1 only of a 2-texel grid: texel 0 is
    // transparent black, texel 1 half-transparent red.
    TestImage img(1, 1, PixelDepth::Bits8, 1, 0);
    img.set_argb(0, 0, 0.5, 1.0, 0.0, 0.0);
    Texture t = img.texture();
    t.extent_x = 2;
    t.extent_y = 1;
    MipChain chain;
    chain.build(t);
    const Rgba mid = detail::bilinear_level(t, chain, Outside::ExtendEdge, 0, 1.0, 0.5);
    const float a = 128 * kScale8, r = 255 * kScale8;
    EXPECT_FLOAT_EQ(mid.a, 0.5f * a);
    EXPECT_FLOAT_EQ(mid.r, 0.5f * (r * a));
    // The stored level holds the same premultiplied mean.
    const Rgba l1 = detail::bilinear_level(t, chain, Outside::ExtendEdge, 1, 0.5, 0.5);
    EXPECT_FLOAT_EQ(l1.a, 0.5f * a);
    EXPECT_FLOAT_EQ(l1.r, 0.5f * (r * a));
}

TEST(BilinearLevel, MirrorFoldsAtTheLevelsSize) {
    TaggedTexture tex(8, 8);
    // Level 1 is 4 x 4; x = 4.5 is column 4, mirrored to 3; x = -0.5 is -1 -> 0.
    EXPECT_EQ(detail::bilinear_level(tex.texture(), tex.chain, Outside::Mirror, 1, 4.5, 0.5).g, 8.0f);
    EXPECT_EQ(detail::bilinear_level(tex.texture(), tex.chain, Outside::Mirror, 1, -0.5, 0.5).g, 1.0f);
    // Half way between columns 3 and mirrored 4 (= 3): a flat edge.
    EXPECT_EQ(detail::bilinear_level(tex.texture(), tex.chain, Outside::Mirror, 1, 4.0, 0.5).g, 8.0f);
}

}  // namespace
}  // namespace velora
