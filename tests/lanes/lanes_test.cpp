// The row renderer shades runs of pixels in vector lanes where it can. At
// every instruction set the machine has (and with the lanes turned off), over
// every outside mode, filter, depth and output mode, Mipmap and Elliptical
// through a chain included, with NaN, infinite and huge UVs in the pass and a
// texture view that covers only part of its texel grid, the rows must hold
// exactly what shade_pixel, the glare rule and the encoding give for each
// pixel, bit for bit, with the pass in one interleaved buffer or in packed
// planes of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/fetch.h"
#include "base/lane_targets.h"
#include "core/row_renderer.h"
#include "core/shader.h"
#include "lanes/lanes.h"
#include "sampling/mip_chain.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::encode_reference;
using test::TestImage;

// Every instruction set the lanes run on here, then -1: the lanes declined.
std::vector<int64_t> targets_and_scalar() {
    std::vector<int64_t> t = detail::lane_targets(detail::LaneFamily::Shading);
    t.push_back(-1);
    return t;
}

std::string target_label(int64_t t) { return t == -1 ? std::string("scalar") : detail::lane_target_name(t); }

struct ForcedTarget {
    explicit ForcedTarget(int64_t t) { detail::force_lane_target(detail::LaneFamily::Shading, t); }
    ~ForcedTarget() { detail::force_lane_target(detail::LaneFamily::Shading, 0); }
};

// A UV pass over a wide screen (more than one run of lanes per row) with
// stray values: NaN, infinities, huge and tiny numbers in U, V and the mask.
// It is held twice: as one buffer of u, v, mask interleaved, and as three
// packed planes of their own (as a file's channels come).
struct Pass {
    int32_t w = 270, h = 5;
    std::vector<float> planes;  // u, v, mask interleaved
    std::vector<float> packed;  // the u plane, then v, then mask
    UVSource source;
    UVSource packed_source;

    explicit Pass(std::mt19937& rng) {
        std::uniform_real_distribution<double> U(0.0, 1.0);
        const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              3e38f,
                              1e-40f,
                              -0.0f,
                              40.0f,
                              -7.5f};
        planes.resize(static_cast<size_t>(w) * h * 3);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                float* f = &planes[(static_cast<size_t>(y) * w + x) * 3];
                const double m = std::clamp(std::min(x - 3.0, w - 4.0 - x) * 0.3, 0.0, 1.0);
                // The texture seen through the screen, reaching past its
                // edges so that every outside mode shows.
                const double u = -0.3 + 1.6 * (x + 0.5) / w + 0.01 * U(rng);
                const double v = -0.2 + 1.4 * (y + 0.5) / h + 0.05 * x / w;
                f[0] = static_cast<float>(u * m);
                f[1] = static_cast<float>(v * m);
                f[2] = static_cast<float>(m);
                if (U(rng) < 0.06) f[rng() % 3] = kOdd[rng() % std::size(kOdd)];
                if (U(rng) < 0.03) f[2] = static_cast<float>(U(rng) * 0.001);
            }
        auto plane = [&](int k) { return float_plane(planes.data() + k, w, h, 1, -1, 3); };
        source.u = plane(0);
        source.v = plane(1);
        source.mask = plane(2);

        const size_t area = static_cast<size_t>(w) * h;
        packed.resize(3 * area);
        for (size_t i = 0; i < area; ++i)
            for (int k = 0; k < 3; ++k) packed[k * area + i] = planes[3 * i + k];
        packed_source = source;
        PlaneView* views[3] = {&packed_source.u, &packed_source.v, &packed_source.mask};
        for (int k = 0; k < 3; ++k) {
            views[k]->data = reinterpret_cast<const unsigned char*>(packed.data() + k * area);
            views[k]->pixel_stride = 4;
            views[k]->row_bytes = 4LL * w;
        }
    }
};

class Lanes : public ::testing::TestWithParam<PixelDepth> {};

TEST_P(Lanes, TargetsExistOnThisProcessor) {
#if defined(__x86_64__)
    // Every x86-64 processor this runs on has at least SSE4.
    EXPECT_FALSE(detail::lane_targets(detail::LaneFamily::Shading).empty());
#endif
}

TEST_P(Lanes, RowsEqualShadePixelBitForBitAtEveryTarget) {
    const PixelDepth depth = GetParam();
    std::mt19937 rng(11 + static_cast<int>(depth));
    std::uniform_real_distribution<double> U(0.0, 1.0);
    Pass pass(rng);

    // A texture view that covers its grid only in part (an origin off the
    // grid's corner, an extent beyond the view), rows stored bottom up.
    TestImage tex(13, 9, depth, 2, -1);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x) tex.set_argb(x, y, U(rng) < 0.15 ? 0.0 : U(rng), U(rng), U(rng), U(rng));
    Texture flipped = tex.texture();
    flipped.data = tex.bytes.data() + (tex.height - 1) * tex.row_bytes;
    flipped.row_bytes = -tex.row_bytes;

    TestImage glare(pass.w, pass.h, depth, 1, -1);
    for (int32_t y = 0; y < pass.h; ++y)
        for (int32_t x = 0; x < pass.w; ++x) glare.set_argb(x, y, U(rng), U(rng), U(rng), U(rng));
    const PixelView glare_view = glare.view();

    const int32_t channel = static_cast<int32_t>(channel_size(depth));
    int scene = 0;
    for (int64_t target : targets_and_scalar()) {
        ForcedTarget forced(target);
        for (int outside = 0; outside <= 4; ++outside)
            for (Filter filter : {Filter::Nearest, Filter::Bilinear, Filter::Mipmap})
                for (double step : {1.0, 0.75}) {
                    Settings s;
                    s.output = scene % 7 == 0 ? OutputMode::CleanUV : OutputMode::MappedTexture;
                    s.filter = filter;
                    const int32_t kSamples[] = {1, 3, 2, 1, 8, 4, 1, 6};
                    s.samples = kSamples[scene % 8];
                    s.outside = static_cast<Outside>(outside == 4 ? 9 : outside);
                    s.mask_from = static_cast<MaskFrom>(rng() % 3);
                    s.uv_premultiplied = U(rng) < 0.7;
                    s.mask_to_alpha = U(rng) < 0.7;
                    s.mask_level = U(rng) < 0.3 ? 0.5f : 1.0f;
                    s.flip_u = U(rng) < 0.3;
                    s.v_up = U(rng) < 0.7;
                    if (U(rng) < 0.3) {
                        s.u_min = 0.1;
                        s.u_max = 0.9;
                        s.v_min = 1.0;
                        s.v_max = 0.2;
                    }
                    if (U(rng) < 0.4) {
                        s.fine_tune = true;
                        s.move_x = 0.1;
                        s.move_y = -0.05;
                        s.scale_x = 0.8;
                        s.scale_y = 1.3;
                        s.rot_cos = std::cos(0.3);
                        s.rot_sin = std::sin(0.3);
                    }
                    UVSource source = (scene / 2) % 2 == 0 ? pass.source : pass.packed_source;
                    source.step_x = source.step_y = step;
                    Texture texture = scene % 3 == 0 ? flipped : tex.texture();
                    texture.extent_x = 15.3;
                    texture.extent_y = 8.2;

                    const int32_t ow = static_cast<int32_t>(pass.w / step) + 4;
                    const int32_t oh = static_cast<int32_t>(pass.h / step) + 2;
                    std::vector<unsigned char> out(static_cast<size_t>(ow) * oh * 4 * channel, 0xAB);
                    RowJob ctx;
                    OutputRows& world = ctx.output;
                    world.data = out.data();
                    world.row_bytes = ow * 4 * channel;
                    world.width = ow;
                    world.origin_x = -1;
                    world.origin_y = -2;
                    world.depth = depth;
                    ctx.source = &source;
                    ctx.texture = &texture;
                    ctx.settings = &s;
                    const bool with_glare = scene % 2 == 0;
                    ctx.glare = with_glare ? &glare_view : nullptr;
                    ctx.glare_amount = 0.4f;
                    for (int32_t row = 0; row < oh; ++row) render_row(ctx, row);

                    for (int32_t row = 0; row < oh; ++row)
                        for (int32_t col = 0; col < ow; ++col) {
                            const int32_t x = world.origin_x + col, y = world.origin_y + row;
                            Rgba p = shade_pixel(source, texture, s, x, y);
                            if (with_glare && p.a > 0.0f) {
                                const Argb g = read_pixel(glare_view, x, y);
                                const float k = g.a * ctx.glare_amount;
                                p.r += k * g.r;
                                p.g += k * g.g;
                                p.b += k * g.b;
                            }
                            unsigned char expected[16];
                            const float argb[4] = {p.a, p.r, p.g, p.b};
                            for (int k = 0; k < 4; ++k) encode_reference(depth, argb[k], expected + k * channel);
                            const unsigned char* got = out.data() + static_cast<size_t>(row) * world.row_bytes +
                                                       static_cast<size_t>(col) * 4 * channel;
                            ASSERT_EQ(std::memcmp(got, expected, 4 * channel), 0)
                                << target_label(target) << " scene " << scene << " outside " << outside << " filter "
                                << static_cast<int>(filter) << " step " << step << " pixel " << x << "," << y;
                        }
                    ++scene;
                }
    }
}

// The lanes shade a run of samples by themselves exactly as the scalar
// shader: a run with every kind of centre, one lane set at a time.
TEST_P(Lanes, CentresMatchTheShaderAtEveryTarget) {
    const PixelDepth depth = GetParam();
    TestImage tex(4, 3, depth);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) tex.set_argb(x, y, 0.25 * (x + 1), 0.1 * y, 0.3, 0.9 - 0.2 * x);
    const Texture texture = tex.texture();
    Settings s;
    s.samples = 1;
    s.outside = Outside::Mirror;
    detail::LaneLookup lookup;
    ASSERT_TRUE(detail::make_lane_lookup(texture, s, 1.0, 1.0, lookup));

    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, 0.5f, 1.0f, -0.25f, 1.25f, 7.0f, -3.0f, 1e-7f, inf, -inf, 1e30f, 0.999999f};
    float u[detail::kLaneSpan] = {}, v[detail::kLaneSpan] = {}, m[detail::kLaneSpan] = {};
    int32_t n = 0;
    for (float a : values)
        for (float b : values)
            if (n < detail::kLaneSpan) {
                u[n] = a;
                v[n] = b;
                m[n] = n % 9 == 0 ? 0.0f : (n % 4 == 0 ? 0.3f : 1.0f);
                ++n;
            }
    // The same samples through the public shader: a one-row float pass.
    std::vector<float> planes(static_cast<size_t>(n) * 3);
    for (int32_t i = 0; i < n; ++i) {
        planes[3 * i] = u[i];
        planes[3 * i + 1] = v[i];
        planes[3 * i + 2] = m[i];
    }
    UVSource source;
    for (int k = 0; k < 3; ++k) {
        PlaneView& p = k == 0 ? source.u : (k == 1 ? source.v : source.mask);
        p = float_plane(planes.data() + k, n, 1, 0, 0, 3);
    }
    // The lanes take canonical samples, as the row renderer hands them over.
    for (int32_t i = 0; i < n; ++i) {
        const UVSample c = detail::canonical_sample(s, u[i], v[i], m[i]);
        u[i] = c.u;
        v[i] = c.v;
        m[i] = c.mask;
    }
    for (int64_t target : detail::lane_targets(detail::LaneFamily::Shading)) {
        ForcedTarget forced(target);
        float r[detail::kLaneSpan], g[detail::kLaneSpan], b[detail::kLaneSpan], a[detail::kLaneSpan];
        detail::LaneRun run;
        run.u = u;
        run.v = v;
        run.m = m;
        run.count = n;
        ASSERT_TRUE(detail::shade_in_lanes(lookup, run, r, g, b, a));
        for (int32_t i = 0; i < n; ++i) {
            const Rgba want = shade_pixel(source, texture, s, i, 0);
            const Rgba got{r[i], g[i], b[i], a[i]};
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                << target_label(target) << " u " << u[i] << " v " << v[i] << " mask " << m[i];
        }
    }
}

// The encoded pixels shade_pixel, the glare rule and the encoding give for
// ow x oh output pixels from (ox, oy), row after row.
std::vector<unsigned char> expected_rows(const RowJob& ctx, PixelDepth depth, int32_t ow, int32_t oh, int32_t ox,
                                         int32_t oy) {
    const int32_t channel = static_cast<int32_t>(channel_size(depth));
    std::vector<unsigned char> want(static_cast<size_t>(ow) * oh * 4 * channel);
    for (int32_t row = 0; row < oh; ++row)
        for (int32_t col = 0; col < ow; ++col) {
            const int32_t x = ox + col, y = oy + row;
            Rgba p = shade_pixel(*ctx.source, *ctx.texture, *ctx.settings, x, y);
            if (ctx.glare != nullptr && p.a > 0.0f) {
                const Argb g = read_pixel(*ctx.glare, x, y);
                const float k = g.a * ctx.glare_amount;
                p.r += k * g.r;
                p.g += k * g.g;
                p.b += k * g.b;
            }
            const float argb[4] = {p.a, p.r, p.g, p.b};
            unsigned char* at = want.data() + (static_cast<size_t>(row) * ow + col) * 4 * channel;
            for (int k = 0; k < 4; ++k) encode_reference(depth, argb[k], at + k * channel);
        }
    return want;
}

// Renders every row of `ctx`'s output and compares each pixel with `want`
// (expected_rows), bit for bit; the first difference fails with `label` and
// the pixel.
void expect_rows_equal(RowJob& ctx, PixelDepth depth, int32_t ow, int32_t oh, int32_t ox, int32_t oy,
                       const std::vector<unsigned char>& want, const std::string& label) {
    const int32_t channel = static_cast<int32_t>(channel_size(depth));
    std::vector<unsigned char> out(static_cast<size_t>(ow) * oh * 4 * channel, 0xAB);
    OutputRows& world = ctx.output;
    world.data = out.data();
    world.row_bytes = ow * 4 * channel;
    world.width = ow;
    world.origin_x = ox;
    world.origin_y = oy;
    world.depth = depth;
    for (int32_t row = 0; row < oh; ++row) render_row(ctx, row);
    world = OutputRows{};
    for (int32_t row = 0; row < oh; ++row)
        for (int32_t col = 0; col < ow; ++col) {
            const size_t at = (static_cast<size_t>(row) * ow + col) * 4 * channel;
            ASSERT_EQ(std::memcmp(out.data() + at, want.data() + at, 4 * channel), 0)
                << label << " pixel " << ox + col << "," << oy + row;
        }
}

// Renders every row of `ctx`'s output and compares each pixel with
// shade_pixel, the glare rule and the encoding, bit for bit.
void expect_rows_match(RowJob& ctx, PixelDepth depth, int32_t ow, int32_t oh, int32_t ox, int32_t oy,
                       const std::string& label) {
    expect_rows_equal(ctx, depth, ow, oh, ox, oy, expected_rows(ctx, depth, ow, oh, ox, oy), label);
}

// A UV pass whose rows minify the texture by very different amounts: the
// U and V waves of each row run from standing still (zero footprints) through
// about a texel a pixel (the direct lookup against the blend of two levels)
// to many texels (every level, and past the coarsest), stretched along x or
// y (many probes), with seams where U jumps (the backward difference wins),
// masks below half the mask level (neighbours that do not count), empty
// pixels and stray NaN, infinite and huge values.
struct MipPass {
    int32_t w = 270, h = 9;
    std::vector<float> planes;  // u, v, mask interleaved
    UVSource source;

    explicit MipPass(std::mt19937& rng) {
        std::uniform_real_distribution<double> U(0.0, 1.0);
        const double kRate[] = {0.0, 0.004, 0.02, 0.05, 0.3, 2.5, 0.09, 0.0, 1.0};
        const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -3e38f,
                              1e-40f,
                              -0.0f,
                              9.0f};
        planes.resize(static_cast<size_t>(w) * h * 3);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                float* f = &planes[(static_cast<size_t>(y) * w + x) * 3];
                const double m = std::clamp(std::min(x - 2.0, w - 3.0 - x) * 0.25, 0.0, 1.0);
                const double ru = kRate[y % 9], rv = kRate[(y + 4) % 9];
                double u = 0.5 + 0.7 * std::sin(ru * x + 0.35 * y);
                double v = 0.5 + 0.6 * std::cos(rv * x * 0.8 + 0.9 * y);
                if (y % 9 == 7) {
                    // Exact steps along x: forward and backward differences tie.
                    u = (x % 64) / 64.0;
                    v = 0.25 + 0.125 * (y % 3);
                }
                if (U(rng) < 0.02) u += 0.9;
                f[0] = static_cast<float>(u * m);
                f[1] = static_cast<float>(v * m);
                f[2] = static_cast<float>(m);
                if (U(rng) < 0.05) f[2] = static_cast<float>(U(rng) * 0.45);
                if (U(rng) < 0.03) f[0] = f[1] = f[2] = 0.0f;
                if (U(rng) < 0.04) f[rng() % 3] = kOdd[rng() % std::size(kOdd)];
            }
        for (int k = 0; k < 3; ++k) {
            PlaneView& p = k == 0 ? source.u : (k == 1 ? source.v : source.mask);
            p = float_plane(planes.data() + k, w, h, -2, 1, 3);
        }
    }
};

// Mipmap through a chain: at every instruction set, outside mode, sample
// count and step, over texel grids from a few texels (the coarsest level
// reached at once) to one far larger than the texture's view, with the
// fine-tune scaling footprints up past the coarsest level, the rows equal
// shade_pixel's pixels.
TEST_P(Lanes, MipmappedRowsEqualShadePixelBitForBitAtEveryTarget) {
    const PixelDepth depth = GetParam();
    std::mt19937 rng(23 + static_cast<int>(depth));
    std::uniform_real_distribution<double> U(0.0, 1.0);
    MipPass pass(rng);
    UVSource source = pass.source;

    TestImage tex(37, 23, depth, -3, 2);
    for (int32_t y = 0; y < tex.height; ++y)
        for (int32_t x = 0; x < tex.width; ++x) tex.set_argb(x, y, U(rng) < 0.1 ? 0.0 : U(rng), U(rng), U(rng), U(rng));
    Texture flipped = tex.texture();
    flipped.data = tex.bytes.data() + (tex.height - 1) * tex.row_bytes;
    flipped.row_bytes = -tex.row_bytes;

    TestImage glare(pass.w + 8, pass.h + 4, depth, -6, -1);
    for (int32_t y = 0; y < glare.height; ++y)
        for (int32_t x = 0; x < glare.width; ++x) glare.set_argb(x, y, U(rng), U(rng), U(rng), U(rng));
    const PixelView glare_view = glare.view();

    // Texel grids: the view's own, one of a few texels, one far beyond the view.
    struct Grid {
        double ex, ey;
    };
    const Grid kGrids[] = {{34.0, 25.0}, {5.5, 3.2}, {300.7, 41.0}, {1.0, 1.0}};

    int scene = 0;
    for (int64_t target : targets_and_scalar()) {
        ForcedTarget forced(target);
        for (int outside = 0; outside <= 4; ++outside)
            for (const Grid& grid : kGrids)
                for (int variant = 0; variant < 4; ++variant) {
                    // Unit steps read the cells around a run; other steps
                    // (neighbours 1 and 3 pass pixels away) each pixel's own.
                    const double kSteps[] = {1.0, 1.0, 0.75, 2.5};
                    const double step = kSteps[variant];
                    Settings s;
                    s.filter = Filter::Mipmap;
                    const int32_t kSamples[] = {1, 1, 3, 1, 2, 1};
                    s.samples = step == 1.0 ? kSamples[scene % 6] : 1;
                    s.outside = static_cast<Outside>(outside == 4 ? 9 : outside);
                    s.mask_from = static_cast<MaskFrom>(rng() % 3);
                    s.uv_premultiplied = U(rng) < 0.8;
                    s.mask_to_alpha = U(rng) < 0.7;
                    s.mask_level = U(rng) < 0.3 ? 0.5f : 1.0f;
                    s.flip_u = U(rng) < 0.3;
                    s.v_up = U(rng) < 0.6;
                    if (U(rng) < 0.3) {
                        s.u_min = 0.1;
                        s.u_max = 0.9;
                        s.v_min = 1.0;
                        s.v_max = 0.2;
                    }
                    if (variant == 1 || U(rng) < 0.3) {
                        // Scaled up: footprints past the coarsest level.
                        const bool far = variant == 1;
                        s.fine_tune = true;
                        s.move_x = 0.1;
                        s.move_y = -0.05;
                        s.scale_x = far ? 40.0 : 8.0;
                        s.scale_y = far ? 12.0 : 0.7;
                        s.rot_cos = std::cos(0.5);
                        s.rot_sin = std::sin(0.5);
                    }
                    source.step_x = source.step_y = step;
                    Texture texture = scene % 3 == 0 ? flipped : tex.texture();
                    texture.extent_x = grid.ex;
                    texture.extent_y = grid.ey;
                    MipChain chain;
                    chain.build(texture);
                    texture.mips = &chain;

                    RowJob ctx;
                    ctx.source = &source;
                    ctx.texture = &texture;
                    ctx.settings = &s;
                    ctx.glare = scene % 2 == 0 ? &glare_view : nullptr;
                    ctx.glare_amount = 0.4f;
                    const int32_t ow = static_cast<int32_t>(pass.w / step) + 6;
                    const int32_t oh = static_cast<int32_t>(pass.h / step) + 2;
                    expect_rows_match(ctx, depth, ow, oh, -5, 0,
                                      target_label(target) + " scene " + std::to_string(scene) + " outside " +
                                          std::to_string(outside) + " grid " + std::to_string(grid.ex) + " step " +
                                          std::to_string(step) + " samples " + std::to_string(s.samples));
                    if (HasFatalFailure()) return;
                    ++scene;
                }
    }
}

// A float UV pass of w x h pixels whose canonical-looking values come from
// uvm(x, y, u, v, m), with its planes interleaved.
struct FunctionPass {
    int32_t w, h;
    std::vector<float> planes;
    UVSource source;

    template <typename F>
    FunctionPass(int32_t width, int32_t height, F&& uvm) : w(width), h(height) {
        planes.resize(static_cast<size_t>(w) * h * 3);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                float* f = &planes[(static_cast<size_t>(y) * w + x) * 3];
                uvm(x, y, f[0], f[1], f[2]);
            }
        for (int k = 0; k < 3; ++k) {
            PlaneView& p = k == 0 ? source.u : (k == 1 ? source.v : source.mask);
            p = float_plane(planes.data() + k, w, h, 0, 0, 3);
        }
    }
};

// The elliptical filter through a chain: at every instruction set, outside
// mode, sample count and step, the rows equal shade_pixel's pixels. The
// passes and settings reach every part of the filter: magnified footprints
// summed against the tent, along the texture's axes (a pass whose U follows
// x alone and V y alone) and turned off them (the rank-one split), the blend
// between the tent sum and the elliptical average, the average at one level
// and blended between two, footprints thinner than the eccentricity clamp
// and larger than the whole chain, texel grids from a few texels to far
// beyond the view (the borders under every outside mode), and centres so far
// out (a fine-tune scale of 3e8 and 1e200) that the lanes leave them, or
// their footprints, to the scalar sampler, beside ones they take.
TEST_P(Lanes, EllipticalRowsEqualShadePixelBitForBitAtEveryTarget) {
    const PixelDepth depth = GetParam();
    std::mt19937 rng(31 + static_cast<int>(depth));
    std::uniform_real_distribution<double> U(0.0, 1.0);
    MipPass waves(rng);
    const FunctionPass separable(270, 9, [](int32_t x, int32_t y, float& u, float& v, float& m) {
        const float cover = static_cast<float>(std::clamp(std::min(x - 2.0, 267.0 - x) * 0.25, 0.0, 1.0));
        u = static_cast<float>(0.5 + 0.45 * std::sin(0.012 * x * (1 + y % 3))) * cover;
        v = static_cast<float>(0.1 + 0.004 * (y + 1) * (y + 1)) * cover;
        m = cover;
    });

    TestImage tex(37, 23, depth, -3, 2);
    for (int32_t y = 0; y < tex.height; ++y)
        for (int32_t x = 0; x < tex.width; ++x) tex.set_argb(x, y, U(rng) < 0.1 ? 0.0 : U(rng), U(rng), U(rng), U(rng));
    Texture flipped = tex.texture();
    flipped.data = tex.bytes.data() + (tex.height - 1) * tex.row_bytes;
    flipped.row_bytes = -tex.row_bytes;

    struct Grid {
        double ex, ey;
    };
    const Grid kGrids[] = {{34.0, 25.0}, {5.5, 3.2}, {300.7, 41.0}, {1.0, 1.0}};
    // The pixel filter: its shape, width and the sharpness, from footprints
    // summed against the tent alone to the elliptical average alone.
    struct PixelFilterCase {
        PixelFilter shape;
        float width, sharpness;
    };
    const PixelFilterCase kFilters[] = {{PixelFilter::BlackmanHarris, 1.5f, 1.0f},
                                        {PixelFilter::Gaussian, 2.5f, 0.6f},
                                        {PixelFilter::Box, 0.4f, 1.0f},
                                        {PixelFilter::BlackmanHarris, 1.5f, 4.0f},
                                        {PixelFilter::Gaussian, 1.0f, std::numeric_limits<float>::quiet_NaN()}};
    // The screen's own blur on top: none, a streak alone, a streak and a
    // defocus disc (lengths and radii in output pixels, angles in degrees).
    struct BlurCase {
        double length, degrees, radius;
    };
    const BlurCase kBlurs[] = {{0.0, 0.0, 0.0}, {6.0, 30.0, 0.0}, {2.5, 100.0, 1.5}};

    // Each scene's expected pixels are made once, then every target renders
    // it (the scalar rows are shade_pixel's own path).
    const std::vector<int64_t> targets = detail::lane_targets(detail::LaneFamily::Shading);
    int scene = 0;
    for (int outside = 0; outside <= 4; ++outside)
        for (const Grid& grid : kGrids)
            for (int variant = 0; variant < 5; ++variant) {
                // Unit steps read the cells around a run; other steps
                // (neighbours 1 and 3 pass pixels away) each pixel's own.
                const double kSteps[] = {1.0, 1.0, 0.75, 2.5, 1.0};
                const double step = kSteps[variant];
                const bool axes = variant == 4 || scene % 4 == 1;
                Settings s;
                s.filter = Filter::Elliptical;
                const PixelFilterCase& pf = kFilters[scene % std::size(kFilters)];
                s.pixel_filter = pf.shape;
                s.pixel_filter_width = pf.width;
                s.filter_sharpness = pf.sharpness;
                const BlurCase& blur = kBlurs[(scene / 2) % std::size(kBlurs)];
                s.motion_blur_length = blur.length;
                s.motion_blur_cos = std::cos(blur.degrees * std::numbers::pi / 180.0);
                s.motion_blur_sin = std::sin(blur.degrees * std::numbers::pi / 180.0);
                s.defocus_radius = blur.radius;
                const int32_t kSamples[] = {1, 1, 3, 1, 2, 1, 4};
                s.samples = step == 1.0 ? kSamples[scene % 7] : 1;
                s.outside = static_cast<Outside>(outside == 4 ? 9 : outside);
                s.mask_from = static_cast<MaskFrom>(rng() % 3);
                s.uv_premultiplied = axes || U(rng) < 0.8;
                s.mask_to_alpha = U(rng) < 0.7;
                s.mask_level = U(rng) < 0.3 ? 0.5f : 1.0f;
                s.flip_u = U(rng) < 0.3;
                s.v_up = U(rng) < 0.6;
                if (axes) {
                    s.mask_from = MaskFrom::BlueChannel;
                } else if (U(rng) < 0.3) {
                    s.u_min = 0.1;
                    s.u_max = 0.9;
                    s.v_min = 1.0;
                    s.v_max = 0.2;
                }
                if (variant == 1 || (!axes && U(rng) < 0.3)) {
                    // Scaled up: footprints past the coarsest level, or
                    // centres beyond the lanes' reach.
                    const double kScales[][2] = {{40.0, 12.0}, {3e8, 2.0}, {8.0, 1e200}, {8.0, 0.7}};
                    const double* scale = kScales[variant == 1 ? (scene / 2) % 3 : 3];
                    s.fine_tune = true;
                    s.move_x = 0.1;
                    s.move_y = -0.05;
                    s.scale_x = scale[0];
                    s.scale_y = scale[1];
                    s.rot_cos = std::cos(0.5);
                    s.rot_sin = std::sin(0.5);
                }
                UVSource source = axes ? separable.source : waves.source;
                source.step_x = source.step_y = step;
                Texture texture = scene % 3 == 0 ? flipped : tex.texture();
                texture.extent_x = grid.ex;
                texture.extent_y = grid.ey;
                MipChain chain;
                chain.build(texture);
                texture.mips = &chain;

                RowJob ctx;
                ctx.source = &source;
                ctx.texture = &texture;
                ctx.settings = &s;
                const int32_t ow = static_cast<int32_t>(waves.w / step) + 6;
                const int32_t oh = static_cast<int32_t>(waves.h / step) + 2;
                const std::vector<unsigned char> want = expected_rows(ctx, depth, ow, oh, -5, 0);
                for (int64_t target : targets) {
                    ForcedTarget forced(target);
                    expect_rows_equal(ctx, depth, ow, oh, -5, 0, want,
                                      target_label(target) + " scene " + std::to_string(scene) + " outside " +
                                          std::to_string(outside) + " grid " + std::to_string(grid.ex) + " step " +
                                          std::to_string(step) + " samples " + std::to_string(s.samples) + " blur " +
                                          std::to_string((scene / 2) % std::size(kBlurs)) + (axes ? " axes" : ""));
                    if (HasFatalFailure()) return;
                }
                ++scene;
            }
}

// A supersampled pixel whose samples find no coverage around them (a mask
// too small for the 1e-6 threshold amid empty pixels) takes the centre UV
// for every sample: the lanes must find that UV as the shader does, at any
// number of samples, next to runs of ordinary covered pixels.
TEST_P(Lanes, SamplesWithoutCoverageTakeTheCentreUVAtEveryTarget) {
    const PixelDepth depth = GetParam();
    std::mt19937 rng(5 + static_cast<int>(depth));
    std::uniform_real_distribution<double> U(0.0, 1.0);
    // Packed planes of three rows: in the middle row every fourth pixel up to
    // column 200 holds mask 1e-6 and a premultiplied UV that the floor of
    // 0.0001 on the mask turns into a UV in [0, 1]; its neighbours are empty.
    // From column 220 on every row is covered.
    const int32_t w = 270, h = 3;
    std::vector<float> planes(static_cast<size_t>(3 * w * h), 0.0f);
    float* pu = planes.data();
    float* pv = pu + w * h;
    float* pm = pv + w * h;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (x >= 220) {
                pm[i] = 1.0f;
                pu[i] = static_cast<float>(U(rng));
                pv[i] = static_cast<float>(U(rng));
            } else if (y == 1 && x % 4 == 1 && x <= 200) {
                pm[i] = 1e-6f;
                pu[i] = static_cast<float>(U(rng) * 1e-4);
                pv[i] = static_cast<float>(U(rng) * 1e-4);
            }
        }
    UVSource source;
    PlaneView* views[3] = {&source.u, &source.v, &source.mask};
    for (int k = 0; k < 3; ++k) {
        views[k]->data = reinterpret_cast<const unsigned char*>(planes.data() + k * w * h);
        views[k]->pixel_stride = 4;
        views[k]->row_bytes = 4LL * w;
        views[k]->width = w;
        views[k]->height = h;
        views[k]->depth = PixelDepth::Float32;
    }
    TestImage tex(16, 16, depth);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) tex.set_argb(x, y, 0.2 + 0.8 * U(rng), U(rng), U(rng), U(rng));
    const Texture texture = tex.texture();

    for (int64_t target : targets_and_scalar()) {
        ForcedTarget forced(target);
        for (int32_t n : {2, 3, 5, 8}) {
            Settings s;
            s.samples = n;
            s.filter = Filter::Bilinear;
            s.outside = Outside::Repeat;
            s.mask_from = MaskFrom::BlueChannel;
            s.uv_premultiplied = true;
            RowJob ctx;
            ctx.source = &source;
            ctx.texture = &texture;
            ctx.settings = &s;
            expect_rows_match(ctx, depth, w, h, 0, 0, target_label(target) + " samples " + std::to_string(n));
        }
    }
}

// A pass blended across UV seams, as a renderer's pixel filter leaves it:
// U running to 1 and starting again at 0 along a slanted line, and V jumping
// between two islands further right, with a soft edge at each end. Its seam
// pixels are drawn as both sides (the lanes hand them to the pixel shader),
// bit for bit as shade_pixel at every instruction set, outside mode and
// step; the same rows with the seams off differ on the seams only.
TEST_P(Lanes, SeamRowsEqualShadePixelBitForBitAtEveryTarget) {
    const PixelDepth depth = GetParam();
    std::mt19937 rng(77 + static_cast<int>(depth));
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    const FunctionPass seamed(120, 16, [&phi](int32_t x, int32_t y, float& u, float& v, float& m) {
        const double cover = std::clamp(std::min(x - 1.0, 118.0 - x) * 0.3, 0.0, 1.0);
        const double at = 40.0 + 0.32 * y;  // the wrap's line, pass pixels
        const double lu = 0.99 + 0.0093 * (x + 0.5 - at) + 0.002 * y, lv = 0.2 + 0.011 * y + 0.001 * x;
        const double w = phi((x + 0.5 - at) / 0.42);
        const double j = phi((x + 0.5 - 90.3) / 0.42);
        const double su = (1.0 - w) * lu + w * (lu - 1.0), sv = lv + 0.4 * j;
        u = static_cast<float>(su * cover);
        v = static_cast<float>(sv * cover);
        m = static_cast<float>(cover);
    });
    TestImage tex(48, 30, depth);
    for (int32_t y = 0; y < tex.height; ++y)
        for (int32_t x = 0; x < tex.width; ++x) tex.set_argb(x, y, 0.3 + 0.7 * U(rng), U(rng), U(rng), U(rng));
    Texture texture = tex.texture();
    MipChain chain;
    chain.build(texture);
    texture.mips = &chain;

    const std::vector<int64_t> targets = detail::lane_targets();
    for (int outside = 0; outside <= 3; ++outside)
        for (const double step : {1.0, 2.0, 0.75}) {
            Settings s;
            s.filter = Filter::Elliptical;
            s.samples = 1;
            s.outside = static_cast<Outside>(outside);
            s.v_up = outside % 2 == 0;
            UVSource source = seamed.source;
            source.step_x = source.step_y = step;
            RowJob ctx;
            ctx.source = &source;
            ctx.texture = &texture;
            ctx.settings = &s;
            const int32_t ow = static_cast<int32_t>(seamed.w / step), oh = static_cast<int32_t>(seamed.h / step);
            const std::vector<unsigned char> want = expected_rows(ctx, depth, ow, oh, 0, 0);
            s.seams = false;
            const std::vector<unsigned char> plain = expected_rows(ctx, depth, ow, oh, 0, 0);
            s.seams = true;
            // Seams were found (at unit steps, more than one a row), and only
            // pixels near a seam changed.
            const int32_t bytes = 4 * static_cast<int32_t>(channel_size(depth));
            int32_t changed = 0;
            for (int32_t y = 0; y < oh; ++y)
                for (int32_t x = 0; x < ow; ++x) {
                    const size_t at = (static_cast<size_t>(y) * ow + x) * bytes;
                    if (std::memcmp(want.data() + at, plain.data() + at, bytes) == 0) continue;
                    ++changed;
                    const double px = (x + 0.5) * step, wrap = 40.0 + 0.32 * ((y + 0.5) * step);
                    EXPECT_TRUE(std::fabs(px - wrap) < 3.0 || std::fabs(px - 90.3) < 3.0)
                        << "outside " << outside << " step " << step << " pixel " << x << "," << y;
                }
            EXPECT_GT(changed, step == 1.0 ? oh : 0) << "outside " << outside << " step " << step;
            for (int64_t target : targets) {
                ForcedTarget forced(target);
                expect_rows_equal(
                    ctx, depth, ow, oh, 0, 0, want,
                    target_label(target) + " outside " + std::to_string(outside) + " step " + std::to_string(step));
                if (HasFatalFailure()) return;
            }
        }
}

// Seams the jump of which is read along y (V jumping between two islands
// along a line across the rows) and a run wider than the lanes' span: the
// rows still equal shade_pixel bit for bit at every instruction set.
TEST_P(Lanes, SeamAlongYRowsEqualShadePixelAtEveryTarget) {
    const PixelDepth depth = GetParam();
    std::mt19937 rng(91 + static_cast<int>(depth));
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    const FunctionPass seamed(300, 24, [&phi](int32_t x, int32_t y, float& u, float& v, float& m) {
        const double at = 9.3 + 0.02 * x;
        u = static_cast<float>(0.1 + 0.0025 * x);
        v = static_cast<float>(0.15 + 0.01 * (y + 0.5 - at) + 0.5 * phi((y + 0.5 - at) / 0.42));
        m = 1.0f;
    });
    TestImage tex(48, 30, depth);
    for (int32_t y = 0; y < tex.height; ++y)
        for (int32_t x = 0; x < tex.width; ++x) tex.set_argb(x, y, 0.3 + 0.7 * U(rng), U(rng), U(rng), U(rng));
    Texture texture = tex.texture();
    MipChain chain;
    chain.build(texture);
    texture.mips = &chain;
    Settings s;
    s.filter = Filter::Elliptical;
    s.samples = 1;
    s.outside = Outside::Repeat;
    s.v_up = false;
    RowJob ctx;
    ctx.source = &seamed.source;
    ctx.texture = &texture;
    ctx.settings = &s;
    const std::vector<unsigned char> want = expected_rows(ctx, depth, seamed.w, seamed.h, 0, 0);
    s.seams = false;
    EXPECT_NE(want, expected_rows(ctx, depth, seamed.w, seamed.h, 0, 0));
    s.seams = true;
    for (int64_t target : detail::lane_targets()) {
        ForcedTarget forced(target);
        expect_rows_equal(ctx, depth, seamed.w, seamed.h, 0, 0, want, target_label(target));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, Lanes, ::testing::Values(PixelDepth::Bits8, PixelDepth::Bits16, PixelDepth::Float32),
                         [](const auto& info) { return std::string(test::depth_name(info.param)); });

}  // namespace
}  // namespace velora
