// The elliptical filter: geometry, lookups and fidelity; narrow with --gtest_filter='*Ewa*'.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "sampling/ewa_lookup.h"
#include "sampling/mip_chain.h"
#include "sampling/mip_lookup.h"
#include "sampling/texture_lookup.h"
#include "support/test_image.h"

namespace velora {
namespace {

using detail::EwaCovariance;
using test::TestImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A float texture filled by f(x, y) -> grey level, opaque, with its chain.
struct GreyTexture {
    TestImage img;
    MipChain chain;

    template <typename F>
    GreyTexture(int32_t w, int32_t h, F&& f) : img(w, h, PixelDepth::Float32) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double g = f(x, y);
                img.set_argb(x, y, 1.0, g, g, g);
            }
        chain.build(img.texture());
    }

    Texture texture() const {
        Texture t = img.texture();
        t.mips = &chain;
        return t;
    }
};

Settings plain(Outside o, Filter f = Filter::Elliptical) {
    Settings s;
    s.v_up = false;
    s.outside = o;
    s.filter = f;
    return s;
}

// The lookup at level-0 texel position (cx, cy) of a texture w x h.
Rgba ewa_at(const Texture& t, const Settings& s, double cx, double cy, double ddx_x, double ddx_y, double ddy_x,
            double ddy_y, EwaStats* stats = nullptr) {
    return sample_texture_ewa(t, s, cx / t.extent_x, cy / t.extent_y, ddx_x, ddx_y, ddy_x, ddy_y, stats);
}

// A footprint minified m times along a direction at `angle`, `aniso` times
// longer along it than across.
struct Footprint {
    double ddx_x, ddx_y, ddy_x, ddy_y;
};

Footprint rotated(double m, double aniso, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {m * aniso * c, m * aniso * s, -m * s, m * c};
}

// ---- geometry ----------------------------------------------------------------

TEST(EwaGeometry, AxesOfAFootprintAreItsLengthsWhateverItsAngle) {
    for (double angle : {0.0, 0.3, std::numbers::pi / 4, 2.0}) {
        const Footprint f = rotated(2.0, 3.0, angle);
        const EwaCovariance s = detail::ewa_covariance(f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, 0.5);
        const detail::EwaAxes ax = detail::ewa_axes(s);
        EXPECT_NEAR(ax.major, 0.25 * 36.0, 1e-12) << angle;  // (0.5 * 6)^2
        EXPECT_NEAR(ax.minor, 0.25 * 4.0, 1e-12) << angle;   // (0.5 * 2)^2
    }
}

TEST(EwaGeometry, EccentricityClampRaisesTheMinorAxisOnly) {
    const double angle = 0.7;
    const Footprint f = rotated(1.0, 1000.0, angle);
    const EwaCovariance s = detail::ewa_covariance(f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, 1.0);
    const EwaCovariance c = detail::ewa_clamp_eccentricity(s, 16.0);
    const detail::EwaAxes before = detail::ewa_axes(s), after = detail::ewa_axes(c);
    EXPECT_NEAR(after.major, before.major, 1e-9 * before.major);
    EXPECT_NEAR(std::sqrt(after.major / after.minor), 16.0, 1e-9);
    // The major axis keeps its direction: the covariance maps it onto itself.
    const double ex = std::cos(angle), ey = std::sin(angle);
    EXPECT_NEAR(c.xx * ex + c.xy * ey, after.major * ex, 1e-6 * after.major);
    EXPECT_NEAR(c.xy * ex + c.yy * ey, after.major * ey, 1e-6 * after.major);

    // Within the ratio nothing changes, bit for bit.
    const Footprint g = rotated(1.0, 15.0, angle);
    const EwaCovariance t = detail::ewa_covariance(g.ddx_x, g.ddx_y, g.ddy_x, g.ddy_y, 1.0);
    const EwaCovariance u = detail::ewa_clamp_eccentricity(t, 16.0);
    EXPECT_EQ(u.xx, t.xx);
    EXPECT_EQ(u.xy, t.xy);
    EXPECT_EQ(u.yy, t.yy);
}

TEST(EwaGeometry, LevelPutsTheMinorAxisAtItsTargetWidth) {
    const double target = detail::kEwaMinorSigma * detail::kEwaMinorSigma;
    struct Case {
        double minor_var;
        int32_t count;
        double level;
    } cases[] = {
        {target, 10, 0.0},     {target * 4, 10, 1.0},   {target * 64, 10, 3.0},
        {target * 2, 10, 0.5}, {target * 1e12, 4, 4.0}, {target / 4, 10, 0.0},
        {0.0, 10, 0.0},        {kNaN, 10, 0.0},         {kInf, 3, 3.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(detail::ewa_level(c.minor_var, c.count), c.level) << c.minor_var;
}

TEST(EwaGeometry, EllipseIsTheInverseCovarianceAndSpansMeetItsEdge) {
    const EwaCovariance s0{160.0, 48.0, 36.0};
    for (int32_t level : {0, 1, 2}) {
        const detail::EwaEllipse e = detail::ewa_ellipse(s0, level, 0.5);
        const double k = std::ldexp(1.0, -2 * level);
        const double tv = detail::ewa_texel_variance(level) / 0.5;
        const double xx = s0.xx * k + tv, xy = s0.xy * k, yy = s0.yy * k + tv;
        // [[a, b/2], [b/2, c]] times the level's covariance is the identity.
        EXPECT_NEAR(e.a * xx + 0.5 * e.b * xy, 1.0, 1e-12);
        EXPECT_NEAR(e.a * xy + 0.5 * e.b * yy, 0.0, 1e-12);
        EXPECT_NEAR(0.5 * e.b * xx + e.c * xy, 0.0, 1e-12);
        EXPECT_NEAR(e.hx, detail::kEwaCutoff * std::sqrt(xx), 1e-12);
        // Each row's span ends on the cutoff, and lies within the box.
        for (double dv : {0.0, 0.5 * e.hy, -0.9 * e.hy}) {
            double lo, hi;
            ASSERT_TRUE(detail::ewa_row_span(e, dv, lo, hi));
            for (double du : {lo, hi}) {
                EXPECT_NEAR(e.a * du * du + e.b * du * dv + e.c * dv * dv, detail::kEwaCutoff * detail::kEwaCutoff,
                            1e-9);
                EXPECT_LE(std::fabs(du), e.hx + 1e-9);
            }
        }
        double lo, hi;
        EXPECT_FALSE(detail::ewa_row_span(e, 1.01 * e.hy, lo, hi));
    }
}

TEST(EwaGeometry, WeightFallsFromOneToZeroAtTheCutoff) {
    const double r2 = detail::kEwaCutoff * detail::kEwaCutoff;
    EXPECT_NEAR(detail::ewa_weight(0.0), 1.0 - std::exp(-0.5 * r2), 0.01);
    EXPECT_GT(detail::ewa_weight(0.999 * r2), 0.0f);
    EXPECT_LT(detail::ewa_weight(0.999 * r2), 0.002f);
    for (double q : {r2, r2 + 1.0, kInf, kNaN}) EXPECT_EQ(detail::ewa_weight(q), 0.0f) << q;
    for (double q = 0.0; q < r2 - 0.2; q += 0.1) EXPECT_GE(detail::ewa_weight(q), detail::ewa_weight(q + 0.1)) << q;
}

// The cut weight's variance per unit standard deviation, against the
// weights' own sums over a fine grid of the plane.
TEST(EwaGeometry, WeightVarianceIsTheCutWeightsOwn) {
    const double r = detail::kEwaCutoff;
    double w = 0.0, wx2 = 0.0;
    for (double y = -r; y <= r; y += 0.01)
        for (double x = -r; x <= r; x += 0.01) {
            const double q = x * x + y * y;
            const double g = q < r * r ? std::exp(-0.5 * q) - std::exp(-0.5 * r * r) : 0.0;
            w += g;
            wx2 += g * x * x;
        }
    EXPECT_NEAR(detail::kEwaWeightVariance, wx2 / w, 1e-3);
}

// ---- the lookup ----------------------------------------------------------------

// The weights sum to one: a constant texture comes back as itself, to float
// rounding over the texels summed, for every footprint, level and outside
// mode.
TEST(EwaLookup, ConstantTextureComesBackUnchanged) {
    TestImage img(37, 29, PixelDepth::Float32);
    for (int32_t y = 0; y < 29; ++y)
        for (int32_t x = 0; x < 37; ++x) img.set_argb(x, y, 0.5, 0.2, 0.4, 0.8);
    MipChain chain;
    chain.build(img.texture());
    Texture t = img.texture();
    t.mips = &chain;
    for (Outside o : {Outside::Black, Outside::Repeat, Outside::Mirror, Outside::ExtendEdge})
        for (double m : {1.5, 3.0, 7.0, 40.0})
            for (double aniso : {1.0, 4.0, 100.0})
                for (double angle : {0.0, 0.5, 2.3}) {
                    const Footprint f = rotated(m, aniso, angle);
                    const Rgba c = ewa_at(t, plain(o), 18.3, 14.6, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y);
                    const std::string where = "m " + std::to_string(m) + " aniso " + std::to_string(aniso) + " angle " +
                                              std::to_string(angle);
                    EXPECT_NEAR(c.r, 0.1f, 4e-6) << where;
                    EXPECT_NEAR(c.g, 0.2f, 4e-6) << where;
                    EXPECT_NEAR(c.b, 0.4f, 4e-6) << where;
                    EXPECT_NEAR(c.a, 0.5f, 4e-6) << where;
                }
}

// A checkerboard of 3-texel squares, minified 6 to 40 times at any angle and
// anisotropy, comes out as its mean grey.
TEST(EwaLookup, MinifiedCheckerboardConvergesToItsMean) {
    const GreyTexture tex(96, 96, [](int32_t x, int32_t y) { return ((x / 3 + y / 3) % 2) ? 1.0 : 0.0; });
    const Texture t = tex.texture();
    for (double m : {6.0, 12.0, 40.0})
        for (double aniso : {1.0, 3.0})
            for (double angle : {0.0, 0.4, 1.1})
                for (double cx : {40.2, 51.7}) {
                    const Footprint f = rotated(m, aniso, angle);
                    const Rgba c = ewa_at(t, plain(Outside::Repeat), cx, 47.9, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y);
                    EXPECT_NEAR(c.r, 0.5f, 0.03f) << "m " << m << " aniso " << aniso << " angle " << angle;
                    EXPECT_FLOAT_EQ(c.a, 1.0f);
                }
}

// The reference the lookup is held to: the bilinearly reconstructed texture
// (texel centres at +0.5, edges extended) integrated against a Gaussian of
// covariance sigma^2 J J^T around (cx, cy), by a fine grid of points over
// +-5 standard deviations of the pixel filter.
template <typename F>
double integrated_grey(F&& texel, int32_t w, int32_t h, double cx, double cy, const double j[4], double sigma) {
    const auto grey = [&](double x, double y) {
        const double fx = std::clamp(x - 0.5, 0.0, w - 1.0), fy = std::clamp(y - 0.5, 0.0, h - 1.0);
        const int32_t i0 = static_cast<int32_t>(fx), j0 = static_cast<int32_t>(fy);
        const int32_t i1 = std::min(i0 + 1, w - 1), j1 = std::min(j0 + 1, h - 1);
        const double wx = fx - i0, wy = fy - j0;
        const auto g = [&](int32_t i, int32_t k) { return static_cast<double>(static_cast<float>(texel(i, k))); };
        return (g(i0, j0) * (1 - wx) + g(i1, j0) * wx) * (1 - wy) + (g(i0, j1) * (1 - wx) + g(i1, j1) * wx) * wy;
    };
    constexpr int32_t kSteps = 200;
    double sum = 0.0, wsum = 0.0;
    for (int32_t b = 0; b < kSteps; ++b)
        for (int32_t a = 0; a < kSteps; ++a) {
            const double zx = (-5.0 + 10.0 * (a + 0.5) / kSteps) * sigma,
                         zy = (-5.0 + 10.0 * (b + 0.5) / kSteps) * sigma;
            const double w = std::exp(-0.5 * (zx * zx + zy * zy) / (sigma * sigma));
            sum += w * grey(cx + j[0] * zx + j[2] * zy, cy + j[1] * zx + j[3] * zy);
            wsum += w;
        }
    return sum / wsum;
}

// The same under a Gaussian of covariance [[xx, xy], [xy, yy]] in output
// pixels (rows down), from its Cholesky factor.
template <typename F>
double integrated_grey_cov(F&& texel, int32_t w, int32_t h, double cx, double cy, const double j[4], double xx,
                           double xy, double yy) {
    const double l00 = std::sqrt(xx), l10 = xy / l00, l11 = std::sqrt(yy - l10 * l10);
    // The footprint composed with the factor: unit normal offsets to texels.
    const double jl[4] = {j[0] * l00 + j[2] * l10, j[1] * l00 + j[3] * l10, j[2] * l11, j[3] * l11};
    return integrated_grey(texel, w, h, cx, cy, jl, 1.0);
}

// At every scale the lookup is the texture integrated under the pixel filter
// carried through the footprint, magnified, through the blend between the
// tent sum and the elliptical average, and minified: within 0.003 of the
// reference where the tent sum alone reads it and 0.015 elsewhere, on a
// texture of fine, mixed detail, for footprints along the
// axes, turned and anisotropic. A zero footprint is the bilinear lookup.
TEST(EwaLookup, IntegratesThePixelFilterAtEveryScale) {
    const auto texel = [](int32_t x, int32_t y) {
        return 0.5 + 0.3 * std::sin(0.9 * x + 0.4 * y) + 0.2 * (((x / 3 + y / 2) % 2) ? 1.0 : -1.0);
    };
    const GreyTexture tex(64, 64, texel);
    const Texture t = tex.texture();
    const Settings s = plain(Outside::ExtendEdge);
    const double sigma = detail::ewa_pixel_sigma(s);
    EXPECT_NEAR(sigma, 0.4155, 1e-4);  // Blackman-Harris 1.5 px
    for (double m : {0.25, 0.5, 1.0, 1.5, 2.0, 2.4, 3.0, 6.0})
        for (double aniso : {1.0, 2.0})
            for (double angle : {0.0, 0.6})
                for (double cx : {30.3, 33.85}) {
                    const Footprint f = rotated(m, aniso, angle);
                    const double j[4] = {f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y};
                    const double want = integrated_grey(texel, 64, 64, cx, 31.6, j, sigma);
                    const Rgba got = ewa_at(t, s, cx, 31.6, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y);
                    // The tent sum alone is exact but for its tables; the
                    // elliptical average's Gaussian stands in for the tent.
                    const bool tent_only = sigma * m * aniso <= detail::kEwaTentUpTo;
                    EXPECT_NEAR(got.r, want, tent_only ? 0.003 : 0.015)
                        << "texels a pixel " << m << " aniso " << aniso << " angle " << angle << " at " << cx;
                }
    for (double u : {0.03, 0.41, 0.97}) {
        const Rgba b = sample_texture(t, plain(Outside::ExtendEdge, Filter::Bilinear), u, 0.37);
        const Rgba e = sample_texture_ewa(t, s, u, 0.37, 0.0, 0.0, 0.0, 0.0);
        EXPECT_NEAR(e.r, b.r, 1e-6f) << u;
        EXPECT_NEAR(e.a, b.a, 1e-6f) << u;
    }
}

// No seam between the regimes: sweeping the footprint from 0.25 to 64 texels
// a pixel in steps of 1 %, no step moves the result by more than 0.01 on a
// texture of smooth detail at several scales (where the filtered value itself
// moves slowly with the scale), at any angle.
TEST(EwaLookup, NoSeamFromMagnifiedToMinified) {
    const GreyTexture tex(512, 512, [](int32_t x, int32_t y) {
        return 0.5 + 0.2 * std::sin(0.11 * x + 0.05 * y) + 0.15 * std::sin(0.023 * x - 0.031 * y) +
               0.1 * std::cos(0.007 * (x + y));
    });
    const Texture t = tex.texture();
    const Settings s = plain(Outside::Repeat);
    for (double angle : {0.0, 0.7})
        for (double cx : {200.3, 257.0}) {
            float last = 0.0f;
            for (double m = 0.25; m <= 64.0; m *= 1.01) {
                const Footprint f = rotated(m, 1.5, angle);
                const float r = ewa_at(t, s, cx, 300.6, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y).r;
                if (m > 0.25) {
                    EXPECT_LT(std::fabs(r - last), 0.01f) << "angle " << angle << " footprint " << m;
                }
                last = r;
            }
        }
}

// The plan says what a lookup reads: the tent alone for a small footprint
// (one centre on the texture's axes, three symmetric about it when turned),
// the elliptical average alone for a large one, the coarsest level alone for
// an infinite one; a split that overflows is refused though the plan is
// whole.
TEST(EwaPlan, ChoosesTheSumsAFootprintReads) {
    using namespace detail;
    constexpr int32_t kLevels = 6;
    EwaPlan p;
    ASSERT_TRUE(ewa_plan({0.04, 0.0, 0.09}, true, 10.5, 20.25, kLevels, p));
    EXPECT_EQ(p.k, 0.0f);
    EXPECT_EQ(p.centres, 1);
    EXPECT_EQ(p.levels, 0);
    EXPECT_EQ(p.tx[0], 10.5);
    EXPECT_DOUBLE_EQ(p.sd_x, 0.2);
    EXPECT_DOUBLE_EQ(p.sd_y, 0.3);

    ASSERT_TRUE(ewa_plan({0.04, 0.02, 0.09}, true, 10.5, 20.25, kLevels, p));
    EXPECT_EQ(p.centres, 3);
    EXPECT_DOUBLE_EQ(p.tx[1] + p.tx[2], 2.0 * 10.5);
    EXPECT_DOUBLE_EQ(p.ty[1] + p.ty[2], 2.0 * 20.25);
    EXPECT_LT(p.tx[1], p.tx[2]);
    EXPECT_LT(p.ty[1], p.ty[2]);  // along w = (p, q), q of the sign of xy

    ASSERT_TRUE(ewa_plan({400.0, 0.0, 100.0}, true, 10.5, 20.25, kLevels, p));
    EXPECT_EQ(p.k, 1.0f);
    EXPECT_EQ(p.centres, 0);
    ASSERT_GE(p.levels, 1);
    EXPECT_GT(p.level[0], 0);
    EXPECT_EQ(p.cx[0], std::ldexp(10.5, -p.level[0]));
    const EwaEllipse e = p.ellipse(0);
    EXPECT_EQ(p.x0[0], static_cast<double>(ewa_box(e, p.cx[0], p.cy[0]).x0));

    ASSERT_TRUE(ewa_plan({kInf, 0.0, kInf}, false, 10.5, 20.25, kLevels, p));
    EXPECT_EQ(p.k, 1.0f);
    EXPECT_EQ(p.centres, 0);
    EXPECT_EQ(p.levels, 1);
    EXPECT_EQ(p.level[0], kLevels);

    // yy of zero beside a non-zero xy: the split's r is infinite.
    EXPECT_FALSE(ewa_plan({0.01, 1e-20, 0.0}, true, 10.5, 20.25, kLevels, p));
    EXPECT_EQ(p.centres, 3);
}

// However thin the footprint (anisotropy 1000, or infinite), a lookup weighs
// a bounded number of texels: the eccentricity clamp caps the major axis at
// kEwaMaxAnisotropy minor axes, and the level keeps the minor axis within
// twice kEwaMinorSigma texels. At the finer of the two levels read, the
// ellipse's standard deviations are then at most s2 = sqrt((2 t)^2 + r^2) and
// s1 = sqrt((2 t K)^2 + r^2), so it covers at most pi R^2 s1 s2 texel centres
// plus one a row for rounding, 2 R s1 + 1 rows; the coarser level has half
// the axes.
int64_t texel_bound() {
    using namespace detail;
    double total = 0.0;
    for (double k : {1.0, 0.5}) {
        const double t = 2.0 * kEwaMinorSigma * k;
        // The most the texels' own variance and the floor can add.
        const double r2 = 1.0 / (6.0 * kEwaWeightVariance) + kEwaMinVariance;
        const double s2 = std::sqrt(t * t + r2);
        const double s1 = std::sqrt(t * t * kEwaMaxAnisotropy * kEwaMaxAnisotropy + r2);
        total += std::numbers::pi * kEwaCutoff * kEwaCutoff * s1 * s2 + 2.0 * (2.0 * kEwaCutoff * s1 + 1.0);
    }
    return static_cast<int64_t>(total);
}

TEST(EwaLookup, CostStaysBoundedAtExtremeAnisotropy) {
    const int64_t bound = texel_bound();
    const GreyTexture tex(1024, 1024, [](int32_t x, int32_t y) { return ((x ^ y) & 1) ? 1.0 : 0.0; });
    const Texture t = tex.texture();
    int64_t most = 0;
    for (double aniso : {16.0, 1000.0, 1e6})
        for (double angle : {0.0, 0.3, std::numbers::pi / 4, 1.3})
            for (double m : {1.01, 2.0, 8.0, 13.5}) {
                const Footprint f = rotated(m, aniso, angle);
                EwaStats st;
                const Rgba c = ewa_at(t, plain(Outside::Repeat), 500.5, 300.2, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, &st);
                EXPECT_TRUE(std::isfinite(c.r));
                EXPECT_LE(st.texels, bound) << "aniso " << aniso << " angle " << angle << " m " << m;
                most = std::max(most, st.texels);
            }
    EXPECT_GT(most, bound / 2);  // the walk really covers the long axis
    for (double big : {1e12, kInf}) {
        EwaStats st;
        const Rgba c = ewa_at(t, plain(Outside::Black), 500.5, 300.2, big, 0.0, 0.0, 1.0, &st);
        EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.a)) << big;
        EXPECT_LE(st.texels, bound) << big;
    }
}

// A footprint wider than the whole chain (a noisy pass under a wide, soft
// pixel filter) reads the coarsest level, 1 x 1: a handful of texels, not an
// ellipse of kEwaMaxSigma, and comes out as that level's colour, in every
// outside mode. One just finer than the chain also blends in the level above
// it, still within a few hundred texels.
TEST(EwaLookup, FootprintsBeyondTheChainReadAFewTexelsOfTheCoarsestLevel) {
    const GreyTexture tex(37, 23, [](int32_t x, int32_t y) { return ((x * 7 + y * 3) % 11) / 10.0; });
    const Texture t = tex.texture();
    const float coarsest = tex.chain.levels.back().pixels[0];
    ASSERT_EQ(tex.chain.levels.back().width, 1);
    for (Outside o : {Outside::Black, Outside::ExtendEdge, Outside::Repeat, Outside::Mirror})
        for (double m : {1e3, 1e6, 1e12}) {
            Settings s = plain(o);
            s.pixel_filter_width = 10.0f;
            s.filter_sharpness = 0.1f;
            const Footprint f = rotated(m, 3.0, 0.4);
            EwaStats st;
            const Rgba c = ewa_at(t, s, 20.3, 11.7, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, &st);
            EXPECT_LE(st.texels, 64) << "outside " << static_cast<int>(o) << " m " << m;
            EXPECT_NEAR(c.r, coarsest, 1e-6) << "outside " << static_cast<int>(o) << " m " << m;
        }
    // At the default filter, a footprint of 20 texels lands between the last
    // two levels.
    EwaStats st;
    ewa_at(t, plain(Outside::Repeat), 20.3, 11.7, 60.0, 0.0, 0.0, 60.0, &st);
    EXPECT_EQ(st.levels, 2);
    EXPECT_LE(st.texels, 256);
}

// Under Repeat, a footprint across the seam reads the same texels as the one
// a whole texture width away; under Black, the texture is its edge extended
// to the border, and transparent beyond.
TEST(EwaLookup, OutsideModesAtTheBorder) {
    const GreyTexture tex(32, 32, [](int32_t x, int32_t y) { return (x * 5 + y * 11) % 13 / 12.0; });
    const Texture t = tex.texture();
    for (double m : {2.5, 9.0}) {
        const Footprint f = rotated(m, 2.0, 0.6);
        const Rgba a = ewa_at(t, plain(Outside::Repeat), 0.7, 5.3, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y);
        const Rgba b = ewa_at(t, plain(Outside::Repeat), 32.7, 37.3, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y);
        EXPECT_EQ(a.r, b.r) << m;
        EXPECT_EQ(a.a, b.a) << m;
        EXPECT_FLOAT_EQ(a.a, 1.0f);
        // Under Black the edge extends to the border, and nothing lies
        // beyond it.
        EXPECT_FLOAT_EQ(ewa_at(t, plain(Outside::Black), 0.0, 16.0, m, 0.0, 0.0, m).a, 1.0f) << m;
        EXPECT_FLOAT_EQ(ewa_at(t, plain(Outside::Black), 0.3, 16.0, m, 0.0, 0.0, m).r,
                        ewa_at(t, plain(Outside::ExtendEdge), 0.3, 16.0, m, 0.0, 0.0, m).r)
            << m;
        EXPECT_EQ(ewa_at(t, plain(Outside::Black), -0.01, 16.0, m, 0.0, 0.0, m).a, 0.0f) << m;
    }
    // Positions too far out to hold a fraction, or NaN, read as the bilinear
    // lookup does.
    for (double u : {1e16, -3e17, kNaN}) {
        const Rgba b = sample_texture(t, plain(Outside::Repeat, Filter::Bilinear), u, 0.3);
        const Rgba e = sample_texture_ewa(t, plain(Outside::Repeat), u, 0.3, 4.0, 0.0, 0.0, 4.0);
        EXPECT_EQ(e.r, b.r) << u;
        EXPECT_EQ(e.a, b.a) << u;
    }
}

// The texture integrated under a box pixel filter `w` output pixels wide
// carried through the footprint j, by a fine grid over the box.
template <typename F>
double integrated_grey_box(F&& texel, int32_t w, int32_t h, double cx, double cy, const double j[4], double width) {
    const auto grey = [&](double x, double y) {
        const double fx = std::clamp(x - 0.5, 0.0, w - 1.0), fy = std::clamp(y - 0.5, 0.0, h - 1.0);
        const int32_t i0 = static_cast<int32_t>(fx), j0 = static_cast<int32_t>(fy);
        const int32_t i1 = std::min(i0 + 1, w - 1), j1 = std::min(j0 + 1, h - 1);
        const double wx = fx - i0, wy = fy - j0;
        const auto g = [&](int32_t i, int32_t k) { return static_cast<double>(static_cast<float>(texel(i, k))); };
        return (g(i0, j0) * (1 - wx) + g(i1, j0) * wx) * (1 - wy) + (g(i0, j1) * (1 - wx) + g(i1, j1) * wx) * wy;
    };
    constexpr int32_t kSteps = 200;
    double sum = 0.0;
    for (int32_t b = 0; b < kSteps; ++b)
        for (int32_t a = 0; a < kSteps; ++a) {
            const double zx = width * ((a + 0.5) / kSteps - 0.5), zy = width * ((b + 0.5) / kSteps - 0.5);
            sum += grey(cx + j[0] * zx + j[2] * zy, cy + j[1] * zx + j[3] * zy);
        }
    return sum / (kSteps * kSteps);
}

// A Box pixel filter is integrated as a box, flat top and hard edge, not as
// the Gaussian of its spread: on fine detail, magnified to minified, the
// lookup comes within 0.003 of the box's integral (0.0008 measured) where
// the Gaussian of the same spread ("Gaussian 1.1547" for "Box 1") misses by
// more than 0.01 (0.0155).
TEST(EwaLookup, IntegratesABoxFilterAsABox) {
    const auto texel = [](int32_t x, int32_t y) {
        return 0.5 + 0.3 * std::sin(1.9 * x + 0.4 * y) + 0.2 * (((x / 2 + y / 2) % 2) ? 1.0 : -1.0);
    };
    const GreyTexture tex(64, 64, texel);
    const Texture t = tex.texture();
    Settings box = plain(Outside::ExtendEdge), gauss = box;
    box.pixel_filter = PixelFilter::Box;
    box.pixel_filter_width = 1.0f;
    gauss.pixel_filter = PixelFilter::Gaussian;
    gauss.pixel_filter_width = static_cast<float>(4.0 / std::sqrt(12.0));
    double box_err = 0.0, gauss_err = 0.0;
    for (double m : {0.7, 1.0, 1.5, 3.0})
        for (double angle : {0.0, 0.6})
            for (double cx : {30.3, 33.85}) {
                const Footprint f = rotated(m, 1.0, angle);
                const double j[4] = {f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y};
                const double want = integrated_grey_box(texel, 64, 64, cx, 31.6, j, 1.0);
                box_err = std::max(box_err, std::fabs(ewa_at(t, box, cx, 31.6, j[0], j[1], j[2], j[3]).r - want));
                gauss_err = std::max(gauss_err, std::fabs(ewa_at(t, gauss, cx, 31.6, j[0], j[1], j[2], j[3]).r - want));
            }
    EXPECT_LT(box_err, 0.003);
    EXPECT_GT(gauss_err, 0.01);
}

// The screen's own blur adds its covariance in output pixels before the
// footprint carries it into the texture: a streak of length L along its
// angle (counter-clockwise from the frame's right, rows running down) adds
// L^2 / 12 along it, a disc of radius r adds r^2 / 4 on each axis. Without
// blur the covariance is the filter's alone, bit for bit.
TEST(EwaGeometry, BlurAddsItsCovarianceBeforeTheFootprint) {
    struct Case {
        const char* name;
        double length, degrees, radius;
        double xx, xy, yy;  // the blur's covariance, output pixels
    };
    const Case kCases[] = {
        {"streak along x", 6.0, 0.0, 0.0, 3.0, 0.0, 0.0},
        {"streak along y", 6.0, 90.0, 0.0, 0.0, 0.0, 3.0},
        {"streak up and right", 6.0, 45.0, 0.0, 1.5, -1.5, 1.5},
        {"streak down and right", 6.0, -45.0, 0.0, 1.5, 1.5, 1.5},
        {"disc", 0.0, 0.0, 2.0, 1.0, 0.0, 1.0},
        {"both", 6.0, 90.0, 2.0, 1.0, 0.0, 4.0},
    };
    const Footprint f = rotated(1.7, 2.5, 0.6);
    const double sigma = 0.4155;
    for (const Case& c : kCases) {
        const double a = c.degrees * std::numbers::pi / 180.0;
        const detail::EwaBlur b = detail::ewa_blur(c.length, std::cos(a), std::sin(a), c.radius);
        EXPECT_TRUE(b.any) << c.name;
        EXPECT_NEAR(b.xx, c.xx, 1e-12) << c.name;
        EXPECT_NEAR(b.xy, c.xy, 1e-12) << c.name;
        EXPECT_NEAR(b.yy, c.yy, 1e-12) << c.name;
        // J (sigma^2 I + B) J^T by the matrix product.
        const double jm[2][2] = {{f.ddx_x, f.ddy_x}, {f.ddx_y, f.ddy_y}};
        const double sm[2][2] = {{sigma * sigma + c.xx, c.xy}, {c.xy, sigma * sigma + c.yy}};
        double want[2][2] = {};
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 2; ++k)
                for (int p = 0; p < 2; ++p)
                    for (int q = 0; q < 2; ++q) want[r][k] += jm[r][p] * sm[p][q] * jm[k][q];
        const EwaCovariance got = detail::ewa_covariance(f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, sigma, b);
        EXPECT_NEAR(got.xx, want[0][0], 1e-12 * want[0][0]) << c.name;
        EXPECT_NEAR(got.xy, want[0][1], 1e-12 * want[0][0]) << c.name;
        EXPECT_NEAR(got.yy, want[1][1], 1e-12 * want[1][1]) << c.name;
    }
    // None: no blur, and the covariance the filter alone makes.
    for (double none : {0.0, -1.0, kNaN}) {
        const detail::EwaBlur b = detail::ewa_blur(none, 1.0, 0.0, none);
        EXPECT_FALSE(b.any) << none;
        const EwaCovariance with = detail::ewa_covariance(f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, sigma, b);
        const EwaCovariance plain_cov = detail::ewa_covariance(f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y, sigma);
        EXPECT_EQ(std::memcmp(&with, &plain_cov, sizeof with), 0) << none;
    }
}

// A blurred lookup is the texture integrated under the Gaussian of the
// filter's and the blur's covariance together, magnified and minified,
// along the footprint's axes and across them; a streak along a texture's
// stripes leaves them, one across them smooths them.
TEST(EwaLookup, IntegratesTheBlurWithThePixelFilter) {
    const auto texel = [](int32_t x, int32_t y) {
        return 0.5 + 0.3 * std::sin(0.9 * x + 0.4 * y) + 0.2 * (((x / 3 + y / 2) % 2) ? 1.0 : -1.0);
    };
    const GreyTexture tex(64, 64, texel);
    const Texture t = tex.texture();
    const double sigma = detail::ewa_pixel_sigma(Settings{});
    struct Blur {
        double length, degrees, radius;
    };
    for (const Blur& blur : {Blur{3.0, 20.0, 0.0}, Blur{1.0, 120.0, 0.6}, Blur{0.0, 0.0, 1.2}})
        for (double m : {0.5, 1.0, 3.0})
            for (double angle : {0.0, 0.6}) {
                Settings s = plain(Outside::ExtendEdge);
                const double a = blur.degrees * std::numbers::pi / 180.0;
                s.motion_blur_length = blur.length;
                s.motion_blur_cos = std::cos(a);
                s.motion_blur_sin = std::sin(a);
                s.defocus_radius = blur.radius;
                const detail::EwaBlur b = detail::ewa_blur(blur.length, std::cos(a), std::sin(a), blur.radius);
                const Footprint f = rotated(m, 1.5, angle);
                const double j[4] = {f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y};
                const double want =
                    integrated_grey_cov(texel, 64, 64, 31.3, 30.6, j, sigma * sigma + b.xx, b.xy, sigma * sigma + b.yy);
                const Rgba got = ewa_at(t, s, 31.3, 30.6, f.ddx_x, f.ddx_y, f.ddy_x, f.ddy_y);
                EXPECT_NEAR(got.r, want, 0.015) << "blur " << blur.length << " at " << blur.degrees << " disc "
                                                << blur.radius << " texels a pixel " << m << " angle " << angle;
            }

    // Vertical stripes of 4 texels, magnified 1:1: a horizontal streak
    // across them flattens them, a vertical one along them leaves them.
    const GreyTexture stripes(64, 64, [](int32_t x, int32_t) { return (x / 4) % 2 ? 1.0 : 0.0; });
    const auto contrast = [&](double degrees) {
        Settings s = plain(Outside::Repeat);
        s.motion_blur_length = 8.0;
        s.motion_blur_cos = std::cos(degrees * std::numbers::pi / 180.0);
        s.motion_blur_sin = std::sin(degrees * std::numbers::pi / 180.0);
        double var = 0.0;
        for (int32_t k = 0; k < 16; ++k) {
            const Rgba c = ewa_at(stripes.texture(), s, 2.0 + 0.5 * k, 20.0, 1.0, 0.0, 0.0, 1.0);
            var += (c.r - 0.5) * (c.r - 0.5) / 16.0;
        }
        return var;
    };
    EXPECT_LT(contrast(0.0), 0.01);
    EXPECT_GT(contrast(90.0), 0.1);
}

// Sharpness narrows the filter: a checkerboard of 4-texel squares seen at
// minified twice keeps more of its contrast the sharper the filter.
TEST(EwaLookup, SharpnessNarrowsTheFilter) {
    const GreyTexture tex(64, 64, [](int32_t x, int32_t y) { return ((x / 4 + y / 4) % 2) ? 1.0 : 0.0; });
    const Texture t = tex.texture();
    double last = -1.0;
    for (float sharpness : {0.25f, 0.5f, 1.0f, 2.0f}) {
        Settings s = plain(Outside::Repeat);
        s.filter_sharpness = sharpness;
        double var = 0.0;
        for (int32_t k = 0; k < 32; ++k) {
            const Rgba c = ewa_at(t, s, 3.5 + 4.0 * k, 10.0, 2.0, 0.0, 0.0, 2.0);  // beside an edge
            var += (c.r - 0.5) * (c.r - 0.5) / 32.0;
        }
        EXPECT_GT(var, last) << sharpness;
        last = var;
    }
}

// ---- fidelity: a zone plate minified 4 to 10 times -----------------------------

// cos(pi r^2 / N) on an N x N texture: the local frequency grows linearly
// from the centre, r / N cycles a texel, m r / N cycles an output pixel when
// minified m times. The elliptical filter is a Gaussian of the pixel
// filter's standard deviation sigma (0.4155 pixels at the defaults): its cutoff, where its response falls to a tenth,
// is at fc = sqrt(ln 10 / (2 pi^2)) / sigma cycles a pixel. Beyond it, a filter doing its job leaves the plate flat
// grey (the ideal leaves at most a hundredth of the plate's energy 0.125). The energy is the mean squared departure
// from grey over the pixels whose local frequency lies beyond fc and within the texture's own limit of 0.45 cycles a
// texel.
double zone_plate_alias_energy(Filter filter, double m) {
    constexpr int32_t kN = 512;
    const double fc =
        std::sqrt(std::log(10.0) / (2.0 * std::numbers::pi * std::numbers::pi)) / detail::ewa_pixel_sigma(Settings{});
    const GreyTexture tex(kN, kN, [](int32_t x, int32_t y) {
        const double dx = x + 0.5, dy = y + 0.5;
        return 0.5 + 0.5 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / kN);
    });
    const Texture t = tex.texture();
    const Settings s = plain(Outside::ExtendEdge, filter);
    const int32_t n = static_cast<int32_t>(kN / m);
    double sum = 0.0;
    int64_t count = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const double cx = (x + 0.5) * m, cy = (y + 0.5) * m;
            const double freq = std::hypot(cx, cy) / kN;  // cycles a texel
            if (freq * m < fc || freq > 0.45) continue;
            const double u = cx / kN, v = cy / kN;
            float r = 0.0f;
            if (filter == Filter::Elliptical) {
                r = sample_texture_ewa(t, s, u, v, m, 0.0, 0.0, m).r;
            } else {
                // 8 x 8 samples a pixel, each over its own eighth of the
                // footprint, as the shader supersamples.
                const double d = m / 8.0;
                for (int32_t j = 0; j < 8; ++j)
                    for (int32_t i = 0; i < 8; ++i)
                        r += sample_texture_mip(t, s, (cx + (i - 3.5) * d) / kN, (cy + (j - 3.5) * d) / kN, d, 0.0, 0.0,
                                                d)
                                 .r /
                             64.0f;
            }
            sum += (r - 0.5) * (r - 0.5);
            ++count;
        }
    return count ? sum / count : 0.0;
}

// Averaged over minifications of 4 to 10 times, the elliptical filter leaves
// less than 4e-4 of such energy; the mipmapped filter at 8 x 8 samples a
// pixel leaves more than that.
TEST(EwaFidelity, ZonePlateLeavesLittleEnergyBeyondTheCutoff) {
    constexpr double kBound = 4e-4;
    double ewa = 0.0, mip = 0.0;
    const double ms[] = {4.0, 5.0, 6.0, 8.0, 10.0};
    for (double m : ms) {
        const double e = zone_plate_alias_energy(Filter::Elliptical, m);
        const double p = zone_plate_alias_energy(Filter::Mipmap, m);
        std::printf("zone plate at %gx: energy beyond the cutoff, elliptical %.5f, mipmap %.5f\n", m, e, p);
        ewa += e / std::size(ms);
        mip += p / std::size(ms);
    }
    EXPECT_LT(ewa, kBound);
    EXPECT_GT(mip, kBound);
}

}  // namespace
}  // namespace velora
