// The elliptical lookup: the bilinearly reconstructed texture integrated
// against the renderer's pixel filter carried into the texture by the local
// mapping, at every scale. The filter is taken as a sum of Gaussian parts
// (pixel_filter_parts: one, of the filter's own spread, for Gaussian and
// Blackman-Harris; a row of narrow ones across a box): a part of standard
// deviation sigma offset x output pixels carried through the Jacobian J is
// centred J x away in the texture with covariance sigma^2 J J^T, and the
// screen's own blur B adds J B J^T to every part. Each part is looked up on
// its own and the parts weighed together. Small footprints (magnified or about one texel) are
// summed exactly against the bilinear tent, axis by axis; larger ones by an
// elliptical weighted average read from the mip chain. The geometry (the
// footprint's covariance, its eccentricity clamp, the level, the ellipse and
// the texels it covers) is a set of pure functions; the sampler walks the
// ellipse's texels at two neighbouring levels and blends them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "base/pixel_filter.h"
#include "base/settings.h"
#include "base/shading_rules.h"
#include "base/views.h"
#include "sampling/mip_chain.h"
#include "sampling/texture_lookup.h"

namespace velora {

// Counts of the work one lookup did, for tests and benches: texels weighed
// (read or known to lie outside under Black) and levels visited.
struct EwaStats {
    int64_t texels = 0;
    int32_t levels = 0;
};

// The texture integrated over a sample's footprint under the pixel filter,
// premultiplied. (u, v) is the sample's UV; ddx and ddy are, as for the
// mipmapped lookup, the offsets in level-0 texels to the neighbouring samples
// along output x and y. The filter's spread is that of `settings.pixel_filter`
// at `settings.pixel_filter_width`, divided by `settings.filter_sharpness`,
// with the screen's own blur (motion and defocus, in output pixels) added.
// Footprints whose filter spans at most 0.6 texels (standard deviation along
// its longer axis) are summed against the bilinear tent; from 1 texel on, by
// the elliptical average; between, the two blend. Under Black the texture is
// its edge extended to the border and nothing beyond, as for the direct
// lookup. A NaN footprint and a texture without a chain take the direct
// bilinear lookup. Pure; allocates nothing. `stats`, when given, receives
// the counts.
Rgba sample_texture_ewa(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y, EwaStats* stats = nullptr);

namespace detail {

// The filter's shape. Distances are in texels of the level read.
//
// The elliptical average's Gaussian is cut at this many standard deviations.
inline constexpr double kEwaCutoff = 3.0;
// The level read is the finest at which the footprint's minor standard
// deviation is at most twice this, in that level's texels: wide enough that
// the weights, not the levels' box filtering, decide what is let through.
inline constexpr double kEwaMinorSigma = 1.5;
// The smallest variance of the ellipse along either axis, in squared texels
// of the level read: it always covers texels enough to interpolate between.
inline constexpr double kEwaMinVariance = 0.25;
// Major over minor standard deviation, at most: thinner footprints are
// widened, which bounds the texels a lookup weighs.
inline constexpr double kEwaMaxAnisotropy = 8.0;
// The largest standard deviation read at any level: at the coarsest levels
// (footprints larger than the whole chain) the ellipse is shrunk to it, which
// bounds the work for any footprint.
inline constexpr double kEwaMaxSigma = 2.0 * kEwaMinorSigma * kEwaMaxAnisotropy + 1.0;
// The pixel filter's standard deviation along the footprint's longer axis,
// in level-0 texels, up to which the footprint is summed against the tent
// alone, and from which by the elliptical average alone; between, the two
// blend. Both integrate the same filter, so the blend shows no seam.
inline constexpr double kEwaTentUpTo = 0.6;
inline constexpr double kEwaEllipseFrom = 1.0;
// The tent sum reaches this many standard deviations beyond the tent: on
// the fidelity benches 2.5 scores within 0.03 dB of 3, for a sixth less
// time on a frame of small footprints.
inline constexpr double kEwaTentTail = 2.5;
// Taps per axis the tent sum can need: |d| < 1 + kEwaTentTail * sigma with
// sigma at most kEwaEllipseFrom.
inline constexpr int32_t kEwaMaxTaps = 10;
// Sharpness is held to this range (NaN gives 1).
inline constexpr double kEwaMinSharpness = 0.1;
inline constexpr double kEwaMaxSharpness = 10.0;

// A symmetric 2 x 2 covariance, in squared texels: [[xx, xy], [xy, yy]].
struct EwaCovariance {
    double xx = 0.0, xy = 0.0, yy = 0.0;
};

// Blur of the screen itself in output pixels (x right, y down the rows), as
// a covariance [[xx, xy], [xy, yy]] in squared output pixels: a streak of
// length L along the unit direction d adds L^2 / 12 d d^T (the variance of
// a uniform segment), a uniform disc of radius r adds r^2 / 4 on each axis.
// `any` is false where both are zero.
struct EwaBlur {
    double xx = 0.0, xy = 0.0, yy = 0.0;
    bool any = false;
};

// The blur of a streak of `length` output pixels along the direction
// (cos, sin) counter-clockwise from the frame's right, y up, and a disc of
// radius `radius`. Rows run down, so the streak's direction in output pixels
// is (cos, -sin).
inline EwaBlur ewa_blur(double length, double cos_a, double sin_a, double radius) {
    EwaBlur b;
    if (!(length > 0.0) && !(radius > 0.0)) return b;
    const double line = length > 0.0 ? length * length / 12.0 : 0.0;
    const double disc = radius > 0.0 ? radius * radius / 4.0 : 0.0;
    b.xx = line * cos_a * cos_a + disc;
    b.xy = -line * cos_a * sin_a;
    b.yy = line * sin_a * sin_a + disc;
    b.any = true;
    return b;
}

// The footprint's covariance in level-0 texels: a Gaussian pixel filter of
// standard deviation `sigma` output pixels carried into the texture by the
// Jacobian J whose columns are ddx and ddy, sigma^2 (ddx ddx^T + ddy ddy^T),
// plus the blur B carried the same way, J B J^T. Without blur the
// covariance is the filter's alone, formed as it always was.
inline EwaCovariance ewa_covariance(double ddx_x, double ddx_y, double ddy_x, double ddy_y, double sigma,
                                    const EwaBlur& blur = {}) {
    const double s2 = sigma * sigma;
    EwaCovariance s{s2 * (ddx_x * ddx_x + ddy_x * ddy_x), s2 * (ddx_x * ddx_y + ddy_x * ddy_y),
                    s2 * (ddx_y * ddx_y + ddy_y * ddy_y)};
    if (blur.any) {
        // J B: its rows (jx0, jx1) and (jy0, jy1).
        const double jx0 = ddx_x * blur.xx + ddy_x * blur.xy, jx1 = ddx_x * blur.xy + ddy_x * blur.yy;
        const double jy0 = ddx_y * blur.xx + ddy_y * blur.xy, jy1 = ddx_y * blur.xy + ddy_y * blur.yy;
        s.xx += jx0 * ddx_x + jx1 * ddy_x;
        s.xy += jx0 * ddx_y + jx1 * ddy_y;
        s.yy += jy0 * ddx_y + jy1 * ddy_y;
    }
    return s;
}

// The variances along the ellipse's axes: the eigenvalues of the covariance,
// major >= minor >= 0 (rounding cannot make the minor one negative).
struct EwaAxes {
    double major = 0.0, minor = 0.0;
};

// sqrt(x^2 + y^2): by the squares where they can neither overflow nor
// vanish, else by hypot, which costs several times more and is needed
// there alone.
inline double ewa_length(double x, double y) {
    const double m = std::max(std::fabs(x), std::fabs(y));
    if (m > 1e-150 && m < 1e150) return std::sqrt(x * x + y * y);
    return std::hypot(x, y);
}

inline EwaAxes ewa_axes(const EwaCovariance& s) {
    const double mean = 0.5 * (s.xx + s.yy);
    const double half = ewa_length(0.5 * (s.xx - s.yy), s.xy);
    return {mean + half, std::max(mean - half, 0.0)};
}

// Raises the minor variance so that the major standard deviation is at most
// `max_ratio` times the minor one, keeping the axes and the major variance:
// a very thin footprint is widened, which bounds the texels it covers. A
// footprint within the ratio is returned unchanged.
inline EwaCovariance ewa_clamp_eccentricity(const EwaCovariance& s, double max_ratio) {
    const EwaAxes ax = ewa_axes(s);
    const double floor_var = ax.major / (max_ratio * max_ratio);
    if (!(ax.minor < floor_var)) return s;
    // With e the major axis, S = major e e^T + minor (I - e e^T) and
    // e e^T = (S - minor I) / (major - minor); major > minor here.
    const double k = (ax.major - floor_var) / (ax.major - ax.minor);
    return {floor_var + k * (s.xx - ax.minor), k * s.xy, floor_var + k * (s.yy - ax.minor)};
}

// The continuous level of detail: the level at which the minor standard
// deviation is kEwaMinorSigma texels, clamped to 0..count (the two levels
// around it are read and blended). Level k has texels
// 2^k level-0 texels wide. A zero or NaN variance gives level 0.
inline double ewa_level(double minor_var, int32_t count) {
    const double lambda = 0.5 * std::log2(minor_var / (kEwaMinorSigma * kEwaMinorSigma));
    if (!(lambda > 0.0)) return 0.0;
    return std::min(lambda, static_cast<double>(count));
}

// The variance the level's texels add or take away, in the level's squared
// texels: the bilinear tent of level 0 (1/6 texel^2, 4^-L of the level's)
// less the box filtering that made the level (its 2^L x 2^L blocks have
// (1 - 4^-L) / 12), so that every level reads the same filter.
inline double ewa_texel_variance(int32_t level) {
    const double q = std::ldexp(1.0, -2 * level);
    return 0.25 * q - 1.0 / 12.0;
}

// The ellipse read at one level: Q(dx, dy) = a dx^2 + b dx dy + c dy^2 is the
// squared distance, in standard deviations, of a texel centre (dx, dy) level
// texels from the centre; texels with Q < kEwaCutoff^2 count. The covariance
// is the footprint's scaled to the level with the texels' own variance added
// (divided by `weight_variance`, the variance of the cut weight per unit
// standard deviation), held to at least kEwaMinVariance on each axis (so it
// is never singular) and shrunk when wider than kEwaMaxSigma. hx and hy are
// the half widths of its bounding box.
struct EwaEllipse {
    double a = 0.0, b = 0.0, c = 0.0;
    double hx = 0.0, hy = 0.0;
};

inline EwaEllipse ewa_ellipse(const EwaCovariance& s0, int32_t level, double weight_variance) {
    const double scale = std::ldexp(1.0, -2 * level);  // squared texels of level 0 to the level's
    const double tv = ewa_texel_variance(level) / weight_variance;
    EwaCovariance s{s0.xx * scale + tv, s0.xy * scale, s0.yy * scale + tv};
    const EwaAxes ax = ewa_axes(s);
    if (!(ax.minor >= kEwaMinVariance)) {
        const double lift = kEwaMinVariance - ax.minor;
        s.xx += lift;
        s.yy += lift;
    }
    const double major = ewa_axes(s).major;
    constexpr double kMaxVar = kEwaMaxSigma * kEwaMaxSigma;
    if (major > kMaxVar) {
        const double f = kMaxVar / major;
        s = {s.xx * f, s.xy * f, s.yy * f};
    }
    const double det = s.xx * s.yy - s.xy * s.xy;
    const double inv = 1.0 / det;
    return {s.yy * inv, -2.0 * s.xy * inv, s.xx * inv, kEwaCutoff * std::sqrt(s.xx), kEwaCutoff * std::sqrt(s.yy)};
}

// The texels whose centres (i + 0.5, j + 0.5) lie in the ellipse's bounding
// box around (cx, cy), in the level's texels: columns x0..x1, rows y0..y1
// (empty when x1 < x0). The caller keeps the centre within +-2^52.
struct EwaBox {
    int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

inline EwaBox ewa_box(const EwaEllipse& e, double cx, double cy) {
    return {static_cast<int64_t>(std::ceil(cx - e.hx - 0.5)), static_cast<int64_t>(std::floor(cx + e.hx - 0.5)),
            static_cast<int64_t>(std::ceil(cy - e.hy - 0.5)), static_cast<int64_t>(std::floor(cy + e.hy - 0.5))};
}

// The widest standard deviation an ellipse keeps at a level, in the level's
// longer sides: half of it already spreads the weight over the whole level.
inline constexpr double kEwaLevelSpread = 0.5;

// The ellipse fitted to a level of nx x ny texels: an axis whose standard
// deviation exceeds kEwaLevelSpread of the level's longer side (as at the
// coarsest levels of a huge or very thin footprint) is narrowed to it, the
// other axis and the centre kept. Wider, it would only weigh the same folded
// texels over again: a 1 x 1 level read by a footprint of 25 standard
// deviations took some 17,000 texels for its one colour. So the texels a
// level sum reads are bounded by the level's own size. An ellipse within it
// is returned as it is.
inline EwaEllipse ewa_fit_level(const EwaEllipse& e, int32_t nx, int32_t ny) {
    const double side = kEwaLevelSpread * static_cast<double>(std::max(std::max(nx, ny), 1));
    if (!(std::max(e.hx, e.hy) > kEwaCutoff * side)) return e;
    // The inverse covariance M = [[a, h], [h, c]], h = b / 2, has eigenvalues
    // m1 >= m2, the inverse variances along the axes; each is raised to at
    // least 1 / side^2. With P the projection on m2's axis,
    // P = (m1 I - M) / (m1 - m2), the result is m1' I + (m2' - m1') P.
    const double a = e.a, h = 0.5 * e.b, c = e.c;
    const double mean = 0.5 * (a + c), half = ewa_length(0.5 * (a - c), h);
    const double m1 = mean + half, m2 = mean - half, floor_inv = 1.0 / (side * side);
    const double n1 = std::max(m1, floor_inv), n2 = std::max(m2, floor_inv);
    double fa = n1, fh = 0.0, fc = n1;
    if (m1 > m2) {
        const double k = (n2 - n1) / (m1 - m2);
        fa = n1 + k * (m1 - a);
        fh = -k * h;
        fc = n1 + k * (m1 - c);
    }
    const double det = fa * fc - fh * fh;
    return {fa, 2.0 * fh, fc, kEwaCutoff * std::sqrt(fc / det), kEwaCutoff * std::sqrt(fa / det)};
}

// The columns of row offset dv (texel centre row minus the ellipse centre)
// that lie inside the ellipse: centres with dx in [lo, hi]. False when the
// row misses it.
inline bool ewa_row_span(const EwaEllipse& e, double dv, double& lo, double& hi) {
    constexpr double kR2 = kEwaCutoff * kEwaCutoff;
    const double bd = e.b * dv;
    const double disc = bd * bd - 4.0 * e.a * (e.c * dv * dv - kR2);
    if (!(disc > 0.0)) return false;
    const double root = std::sqrt(disc);
    lo = (-bd - root) / (2.0 * e.a);
    hi = (-bd + root) / (2.0 * e.a);
    return true;
}

// exp(-x) by its series, for the weight table made at compile time.
constexpr double exp_neg_series(double x) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= -x / k;
        sum += term;
    }
    return sum;
}

// The Gaussian weight against Q / kEwaCutoff^2 in kEwaWeightSteps steps:
// exp(-Q / 2) less its value at the cutoff, so the weight falls to zero at
// the ellipse's edge instead of stepping there.
inline constexpr int32_t kEwaWeightSteps = 256;

constexpr std::array<float, kEwaWeightSteps + 1> make_ewa_weights() {
    std::array<float, kEwaWeightSteps + 1> w{};
    constexpr double kR2 = kEwaCutoff * kEwaCutoff;
    const double edge = exp_neg_series(0.5 * kR2);
    for (int32_t i = 0; i <= kEwaWeightSteps; ++i) {
        const double q = (i + 0.5) / kEwaWeightSteps * kR2;  // the middle of step i
        const double g = exp_neg_series(0.5 * q) - edge;
        w[static_cast<size_t>(i)] = static_cast<float>(g > 0.0 ? g : 0.0);
    }
    return w;
}

inline constexpr std::array<float, kEwaWeightSteps + 1> kEwaWeights = make_ewa_weights();

// The variance along either axis of that cut weight, per unit standard
// deviation: with R the cutoff and e = exp(-R^2 / 2), the weight
// exp(-r^2 / 2) - e over r < R has
//   variance = (2 (1 - (1 + R^2 / 2) e) - e R^4 / 4) / (2 (1 - (1 + R^2 / 2) e)),
// about 0.544 at R = 2. The footprint's covariance is divided by it so that
// the weights spread as far as the pixel filter does.
constexpr double ewa_weight_variance() {
    constexpr double kR2 = kEwaCutoff * kEwaCutoff;
    const double e = exp_neg_series(0.5 * kR2);
    const double mass = 1.0 - (1.0 + 0.5 * kR2) * e;
    return (2.0 * mass - e * kR2 * kR2 / 4.0) / (2.0 * mass);
}

inline constexpr double kEwaWeightVariance = ewa_weight_variance();

// The weight of a texel at squared distance q (standard deviations); zero at
// and beyond the cutoff and for NaN.
inline float ewa_weight(double q) {
    constexpr double kR2 = kEwaCutoff * kEwaCutoff;
    if (!(q < kR2)) return 0.0f;
    const double t = q * (kEwaWeightSteps / kR2);
    return kEwaWeights[static_cast<size_t>(t > 0.0 ? t : 0.0)];
}

// Folds a 64-bit texel index into 0..n-1 by outside mode, as fold_index.
inline int32_t fold_index64(int64_t i, int32_t n, Outside mode) {
    switch (mode) {
        case Outside::Repeat: return static_cast<int32_t>(((i % n) + n) % n);
        case Outside::Mirror: {
            const int64_t p = 2 * static_cast<int64_t>(n);
            const int64_t m = ((i % p) + p) % p;
            return static_cast<int32_t>(m < n ? m : p - 1 - m);
        }
        default: return i < 0 ? 0 : (i >= n ? n - 1 : static_cast<int32_t>(i));
    }
}

// Weighted sums of one level: the colour sums (r, g, b, a lanes) and the
// weight sum.
struct EwaSum {
    Lanes c = {0.0f, 0.0f, 0.0f, 0.0f};
    float w = 0.0f;
};

// Sums the texels of one level under the ellipse around (cx, cy), in that
// level's texels, fitted to the level (ewa_fit_level). Under Black, texels beyond the level's grid weigh in with
// no colour, so a footprint over the border fades; other modes fold indices.
// Level 0 reads the texture's view (premultiplying), level k >= 1 the stored
// floats. A row whose texels all lie inside the grid (and, at level 0, the
// view) is read by address without folding or bounds tests.
template <Decode D>
EwaSum ewa_level_sum(const Texture& texture, const MipChain& chain, Outside mode, int32_t level,
                     const EwaEllipse& planned, double cx, double cy, int64_t& texels) {
    const MipChain::Level* stored = level >= 1 ? &chain.levels[static_cast<size_t>(level - 1)] : nullptr;
    const int32_t nx = stored ? stored->width : chain.width;
    const int32_t ny = stored ? stored->height : chain.height;
    EwaSum sum;
    if (nx < 1 || ny < 1) return sum;
    const EwaEllipse e = ewa_fit_level(planned, nx, ny);
    const bool black = mode == Outside::Black;
    const int64_t px = 4 * channel_size_as<D>(texture.depth);  // bytes a level-0 texel
    const EwaBox box = ewa_box(e, cx, cy);
    for (int64_t j = box.y0; j <= box.y1; ++j) {
        const double dv = (static_cast<double>(j) + 0.5) - cy;
        double lo, hi;
        if (!ewa_row_span(e, dv, lo, hi)) continue;
        const int64_t i0 = std::max(box.x0, static_cast<int64_t>(std::ceil(cx + lo - 0.5)));
        const int64_t i1 = std::min(box.x1, static_cast<int64_t>(std::floor(cx + hi - 0.5)));
        if (i1 < i0) continue;
        texels += i1 - i0 + 1;
        // Q along the row, from its terms in dv and du.
        const double qb = e.b * dv, qc = e.c * dv * dv;
        const auto weight = [&](int64_t i) {
            const double du = (static_cast<double>(i) + 0.5) - cx;
            return ewa_weight((e.a * du + qb) * du + qc);
        };
        if (black && (j < 0 || j >= ny)) {
            for (int64_t i = i0; i <= i1; ++i) sum.w += weight(i);
            continue;
        }
        const int32_t jj = fold_index64(j, ny, mode);
        const bool inside = i0 >= 0 && i1 < nx;
        // The row's texels by address: stored floats, or the view's row when
        // the whole span lies in it.
        const float* row = nullptr;
        const unsigned char* view_row = nullptr;
        if (stored != nullptr) {
            row = stored->pixels.data() + static_cast<int64_t>(jj) * nx * 4;
        } else if (inside && texture.data != nullptr) {
            const int64_t y = static_cast<int64_t>(jj) - texture.origin_y;
            const int64_t x0 = i0 - texture.origin_x, x1 = i1 - texture.origin_x;
            if (y >= 0 && y < texture.height && x0 >= 0 && x1 < texture.width)
                view_row = texture.data + y * texture.row_bytes - static_cast<int64_t>(texture.origin_x) * px;
        }
        for (int64_t i = i0; i <= i1; ++i) {
            const float w = weight(i);
            if (w == 0.0f) continue;
            sum.w += w;
            int64_t ii = i;
            if (!inside) {
                if (black && (i < 0 || i >= nx)) continue;
                ii = fold_index64(i, nx, mode);
            }
            Lanes t;
            if (row != nullptr) {
                std::memcpy(&t, row + ii * 4, sizeof t);
            } else if (view_row != nullptr) {
                t = premultiplied_lanes<D>(view_row + ii * px, texture.depth);
            } else {
                const Rgba c = premultiplied_texel_as<D>(texture, static_cast<int32_t>(ii), jj);
                t = Lanes{c.r, c.g, c.b, c.a};
            }
            sum.c += w * t;
        }
    }
    return sum;
}

// ---- the tent sum -------------------------------------------------------------

// The unit Gaussian convolved with the ramp max(y, 0): R(y) = y Phi(y) +
// phi(y), tabulated on [-kRampReach, kRampReach] (0 below, y above, to
// within 1e-16). The bilinear tent is ramp(x + 1) - 2 ramp(x) + ramp(x - 1),
// so a texel's weight under the tent and a Gaussian of standard deviation s
// is s (R((d + 1) / s) - 2 R(d / s) + R((d - 1) / s)) at offset d.
inline constexpr int32_t kRampSteps = 2048;
inline constexpr double kRampReach = 8.0;

inline std::array<double, kRampSteps + 1> make_gauss_ramp() {
    std::array<double, kRampSteps + 1> r{};
    for (int32_t i = 0; i <= kRampSteps; ++i) {
        const double y = -kRampReach + 2.0 * kRampReach * i / kRampSteps;
        const double cdf = 0.5 * std::erfc(-y / std::numbers::sqrt2);
        const double pdf = std::exp(-0.5 * y * y) / std::sqrt(2.0 * std::numbers::pi);
        r[static_cast<size_t>(i)] = y * cdf + pdf;
    }
    return r;
}

// Made when the module loads, before any render reads it.
inline const std::array<double, kRampSteps + 1> kGaussRamp = make_gauss_ramp();

inline double gauss_ramp(double y) {
    if (!(y > -kRampReach)) return 0.0;
    if (y >= kRampReach) return y;
    const double t = (y + kRampReach) * (kRampSteps / (2.0 * kRampReach));
    const int32_t i = std::min(static_cast<int32_t>(t), kRampSteps - 1);
    const double f = t - i;
    const double a = kGaussRamp[static_cast<size_t>(i)], b = kGaussRamp[static_cast<size_t>(i) + 1];
    return a + (b - a) * f;
}

// The texels along one axis that a point at c (texels) reads under the tent
// and a Gaussian of standard deviation sd: indices first .. first + count - 1,
// their weights and the weights' sum. sd at most kEwaEllipseFrom; sd 0 (or
// below 1e-9) gives the tent's own weights, as the bilinear lookup has them;
// a centre beyond 2^52 texels or a NaN gives none.
struct EwaTaps {
    int64_t first = 0;
    int32_t count = 0;
    float w[kEwaMaxTaps] = {};
    float sum = 0.0f;
};

inline EwaTaps ewa_tent_taps(double c, double sd) {
    EwaTaps t;
    const double reach = 1.0 + kEwaTentTail * sd;
    // No taps where the centre or the spread is not a number of texels.
    if (!(std::fabs(c) < 4503599627370496.0 && reach < 1e6)) return t;
    t.first = static_cast<int64_t>(std::ceil(c - 0.5 - reach));
    const int64_t last = static_cast<int64_t>(std::floor(c - 0.5 + reach));
    t.count = static_cast<int32_t>(std::clamp<int64_t>(last - t.first + 1, 0, kEwaMaxTaps));
    const double d0 = (static_cast<double>(t.first) + 0.5) - c;  // offset of the first tap
    if (!(sd > 1e-9)) {
        for (int32_t k = 0; k < t.count; ++k) t.w[k] = static_cast<float>(std::max(0.0, 1.0 - std::fabs(d0 + k)));
    } else {
        // R at the offsets of taps -1 .. count: tap k takes those of k - 1,
        // k and k + 1.
        const double inv = 1.0 / sd;
        double prev = gauss_ramp((d0 - 1.0) * inv), here = gauss_ramp(d0 * inv);
        for (int32_t k = 0; k < t.count; ++k) {
            const double next = gauss_ramp((d0 + k + 1.0) * inv);
            t.w[k] = static_cast<float>(std::max(0.0, sd * ((next - here) - (here - prev))));
            prev = here;
            here = next;
        }
    }
    for (int32_t k = 0; k < t.count; ++k) t.sum += t.w[k];
    return t;
}

// The level-0 texture at (cx, cy) (texels) under the tent and a Gaussian of
// standard deviations sd_x, sd_y along the texture's axes: the texels' sum
// weighted by the two axes' taps. Outside modes as for the elliptical sums:
// under Black, texels beyond the grid weigh in with no colour.
template <Decode D>
Rgba ewa_tent_sum(const Texture& texture, const MipChain& chain, Outside mode, double cx, double cy, double sd_x,
                  double sd_y, int64_t& texels) {
    const int32_t nx = chain.width, ny = chain.height;
    const EwaTaps tx = ewa_tent_taps(cx, sd_x), ty = ewa_tent_taps(cy, sd_y);
    const float norm = tx.sum * ty.sum;
    if (!(norm > 0.0f)) return {};
    texels += static_cast<int64_t>(tx.count) * ty.count;
    const bool black = mode == Outside::Black;
    const int64_t px = 4 * channel_size_as<D>(texture.depth);
    const int64_t i0 = tx.first, i1 = tx.first + tx.count - 1;
    const bool inside = i0 >= 0 && i1 < nx;
    // The columns folded once for all rows.
    int32_t cols[kEwaMaxTaps];
    bool col_out[kEwaMaxTaps];
    for (int32_t k = 0; k < tx.count; ++k) {
        const int64_t i = i0 + k;
        col_out[k] = black && (i < 0 || i >= nx);
        cols[k] = inside ? static_cast<int32_t>(i) : fold_index64(i, nx, mode);
    }
    Lanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t r = 0; r < ty.count; ++r) {
        const int64_t j = ty.first + r;
        const float wy = ty.w[r];
        if (wy == 0.0f || (black && (j < 0 || j >= ny))) continue;
        const int32_t jj = fold_index64(j, ny, mode);
        const unsigned char* view_row = nullptr;
        if (inside && texture.data != nullptr) {
            const int64_t y = static_cast<int64_t>(jj) - texture.origin_y;
            const int64_t x0 = i0 - texture.origin_x, x1 = i1 - texture.origin_x;
            if (y >= 0 && y < texture.height && x0 >= 0 && x1 < texture.width)
                view_row = texture.data + y * texture.row_bytes - static_cast<int64_t>(texture.origin_x) * px;
        }
        Lanes row = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t k = 0; k < tx.count; ++k) {
            const float wx = tx.w[k];
            if (wx == 0.0f || col_out[k]) continue;
            Lanes t;
            if (view_row != nullptr) {
                t = premultiplied_lanes<D>(view_row + cols[k] * px, texture.depth);
            } else {
                const Rgba c = premultiplied_texel_as<D>(texture, cols[k], jj);
                t = Lanes{c.r, c.g, c.b, c.a};
            }
            row += wx * t;
        }
        acc += wy * row;
    }
    const float inv = 1.0f / norm;
    return {acc[0] * inv, acc[1] * inv, acc[2] * inv, acc[3] * inv};
}

// ---- the plan and the combination -----------------------------------------------

// The three-point Gauss-Hermite rule by which the tent sum integrates the
// part of a footprint turned off the texture's axes: its nodes (sqrt 3
// standard deviations either side of the centre) and the weights of the
// centre and of each node.
inline constexpr double kEwaHermiteNode = 1.7320508075688772;
inline constexpr float kEwaHermiteMid = 2.0f / 3.0f, kEwaHermiteSide = 1.0f / 6.0f;

// What one lookup reads, all but its texels: the share k of the elliptical
// average (0: the tent sum alone, 1: the average alone); the tent sums (none,
// one, or three for a footprint turned off the texture's axes) with their
// centres and standard deviations along the axes, in level-0 texels; and the
// levels of the elliptical average (none, one, or two blended by f) with
// their ellipses (EwaEllipse's a, b, c, hx, hy), centres and boxes, in each
// level's texels. Plain numbers, as the lanes make one for every sample.
struct EwaPlan {
    float k;
    int32_t centres;
    double tx[3], ty[3], sd_x, sd_y;
    int32_t levels;
    int32_t level[2];
    float f;
    double a[2], b[2], c[2], hx[2], hy[2], cx[2], cy[2];
    double x0[2], x1[2], y0[2], y1[2];

    EwaEllipse ellipse(int32_t n) const { return {a[n], b[n], c[n], hx[n], hy[n]}; }
};

// Plans the lookup centred at (cx, cy) level-0 texels of footprint
// covariance s (the pixel filter's, level-0 texels) over a chain of `count`
// stored levels. The tent sum's split: the covariance is split into a
// diagonal part and a rank-one part w w^T with w = (p, q), p q = s.xy,
// p^2 = |s.xy| sqrt(xx / yy), q^2 = |s.xy| sqrt(yy / xx), which leaves the
// diagonal part non-negative for every covariance; the rank-one part is a
// Gaussian shift of the centre along w, read at the Gauss-Hermite nodes (exact
// for shifts' polynomials up to degree five); as s.xy goes to 0 the three sums
// meet in one. The elliptical average: the weights' covariance is s over
// their variance per unit, clamped in eccentricity, read at the two levels
// around the one it asks for. `finite` says s is; an infinite footprint
// covers the whole texture and reads the coarsest level alone, with as small
// an ellipse as any. False where the split is not finite (the tent sums read
// nothing at such a node); the plan is whole all the same.
inline bool ewa_plan(const EwaCovariance& s, bool finite, double cx, double cy, int32_t count, EwaPlan& P) {
    bool split_finite = true;
    P.k = 1.0f;
    if (finite) {
        const double major = std::sqrt(ewa_axes(s).major);
        P.k = static_cast<float>(std::clamp((major - kEwaTentUpTo) / (kEwaEllipseFrom - kEwaTentUpTo), 0.0, 1.0));
    }
    P.centres = 0;
    P.levels = 0;
    if (P.k < 1.0f) {
        P.tx[0] = cx;
        P.ty[0] = cy;
        if (s.xy == 0.0) {
            P.centres = 1;
            P.sd_x = std::sqrt(s.xx);
            P.sd_y = std::sqrt(s.yy);
        } else {
            // r = sqrt(xx / yy), formed from the two roots so that a tiny yy
            // cannot overflow it: b r <= xx and b / r <= yy then hold.
            const double b = std::fabs(s.xy), r = std::sqrt(s.xx) / std::sqrt(s.yy);
            const double p = std::sqrt(b * r), q = std::copysign(std::sqrt(b / r), s.xy);
            split_finite = std::isfinite(p) && std::isfinite(q);
            P.centres = 3;
            P.sd_x = std::sqrt(std::max(s.xx - b * r, 0.0));
            P.sd_y = std::sqrt(std::max(s.yy - b / r, 0.0));
            P.tx[1] = cx - kEwaHermiteNode * p;
            P.ty[1] = cy - kEwaHermiteNode * q;
            P.tx[2] = cx + kEwaHermiteNode * p;
            P.ty[2] = cy + kEwaHermiteNode * q;
        }
    }
    if (P.k > 0.0f) {
        EwaCovariance sc;
        double lambda;
        if (finite) {
            constexpr double inv = 1.0 / kEwaWeightVariance;
            sc = ewa_clamp_eccentricity({s.xx * inv, s.xy * inv, s.yy * inv}, kEwaMaxAnisotropy);
            lambda = ewa_level(ewa_axes(sc).minor, count);
        } else {
            lambda = count;
        }
        const int32_t l0 = static_cast<int32_t>(lambda);
        P.level[0] = l0;
        P.level[1] = std::min(l0 + 1, count);
        P.f = static_cast<float>(lambda - l0);
        P.levels = P.f > 0.0f && l0 != count ? 2 : 1;
        for (int32_t n = 0; n < P.levels; ++n) {
            const double scale = std::ldexp(1.0, -P.level[n]);
            const EwaEllipse e = ewa_ellipse(sc, P.level[n], kEwaWeightVariance);
            P.a[n] = e.a;
            P.b[n] = e.b;
            P.c[n] = e.c;
            P.hx[n] = e.hx;
            P.hy[n] = e.hy;
            P.cx[n] = cx * scale;
            P.cy[n] = cy * scale;
            const EwaBox box = ewa_box(e, P.cx[n], P.cy[n]);
            P.x0[n] = static_cast<double>(box.x0);
            P.x1[n] = static_cast<double>(box.x1);
            P.y0[n] = static_cast<double>(box.y0);
            P.y1[n] = static_cast<double>(box.y1);
        }
    }
    return split_finite;
}

// The colour of a level from its sums: the weighted mean, nothing where no
// weight fell.
inline Rgba ewa_sum_colour(const EwaSum& sum) {
    if (!(sum.w > 0.0f)) return Rgba{};
    const float inv = 1.0f / sum.w;
    return Rgba{sum.c[0] * inv, sum.c[1] * inv, sum.c[2] * inv, sum.c[3] * inv};
}

// The colour of a planned lookup from its tent sums (P.centres of them,
// normalised, in the plan's order) and its level sums (P.levels): the tent's
// nodes weighed by the Gauss-Hermite rule, the two levels blended by f, and
// the tent and the average blended by k.
inline Rgba ewa_combine(const EwaPlan& P, const Rgba* tent, const EwaSum* sums) {
    Rgba out;
    if (P.k < 1.0f) {
        if (P.centres == 1) {
            out = tent[0];
        } else {
            const Rgba &m = tent[0], &lo = tent[1], &hi = tent[2];
            constexpr float kMid = kEwaHermiteMid, kSide = kEwaHermiteSide;
            out = {kMid * m.r + kSide * (lo.r + hi.r), kMid * m.g + kSide * (lo.g + hi.g),
                   kMid * m.b + kSide * (lo.b + hi.b), kMid * m.a + kSide * (lo.a + hi.a)};
        }
    }
    if (P.k > 0.0f) {
        Rgba e = ewa_sum_colour(sums[0]);
        if (P.levels == 2) {
            const Rgba c0 = e, c1 = ewa_sum_colour(sums[1]);
            const float f = P.f;
            e = {c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f,
                 c0.a + (c1.a - c0.a) * f};
        }
        const float k = P.k;
        out = k == 1.0f ? e
                        : Rgba{out.r + (e.r - out.r) * k, out.g + (e.g - out.g) * k, out.b + (e.b - out.b) * k,
                               out.a + (e.a - out.a) * k};
    }
    return out;
}

// ---- the sampler ----------------------------------------------------------------

// The pixel filter's standard deviation in output pixels: the renderer's
// filter spread divided by the sharpness (held to its range; NaN gives 1).
inline double ewa_sharpness(const Settings& s) {
    return s.filter_sharpness == s.filter_sharpness
               ? std::clamp(static_cast<double>(s.filter_sharpness), kEwaMinSharpness, kEwaMaxSharpness)
               : 1.0;
}

inline double ewa_pixel_sigma(const Settings& s) {
    return pixel_filter_sigma(s.pixel_filter, s.pixel_filter_width) / ewa_sharpness(s);
}

// The pixel filter's parts (pixel_filter_parts), narrowed by the sharpness.
inline PixelFilterParts ewa_filter_parts(const Settings& s) {
    return pixel_filter_parts(s.pixel_filter, s.pixel_filter_width, ewa_sharpness(s));
}

// The number of parts a lookup reads (the filter's parts on both axes).
inline int32_t ewa_part_count(const PixelFilterParts& p) { return p.count * p.count; }

// Adds part `part`'s colour c into the lookup's sum: the part's weight is
// the product of its two axes' weights.
inline void ewa_add_part(const PixelFilterParts& p, int32_t part, const Rgba& c, Rgba& sum) {
    const float w = static_cast<float>(p.weight[part % p.count] * p.weight[part / p.count]);
    sum = {sum.r + w * c.r, sum.g + w * c.g, sum.b + w * c.b, sum.a + w * c.a};
}

// The elliptical lookup made once per render; D decodes level 0 (the
// texture's own pixels).
template <Decode D>
struct EwaSampler {
    const Texture* texture;
    DirectSampler<D> bilinear;  // the fall-back, with the filter forced to Bilinear
    // How texel indices beyond the grid read. Under Black, as for the
    // direct lookup, the texture is its edge texels extended to the border
    // and transparent black beyond it: the sums read the edge extended, and
    // a centre beyond the border gives nothing. So a screen whose UV ends at
    // the texture's edge keeps its colour to the edge, the screen's own
    // coverage being the only fade there.
    Outside outside;
    bool black;
    double sigma;  // the pixel filter's standard deviation, output pixels
    // The filter as Gaussian parts, each looked up on its own and weighed
    // (one, of standard deviation sigma, for a filter taken whole).
    PixelFilterParts parts;
    int32_t part_count;
    EwaBlur blur;  // the screen's own blur, output pixels

    const UVMapping& mapping() const { return bilinear.mapping; }

    EwaSampler(const Texture& t, const Settings& s)
        : texture(&t), bilinear(t, with_bilinear(s)),
          outside(s.outside == Outside::Black ? Outside::ExtendEdge : s.outside), black(s.outside == Outside::Black),
          sigma(ewa_pixel_sigma(s)), parts(ewa_filter_parts(s)), part_count(ewa_part_count(parts)),
          blur(ewa_blur(s.motion_blur_length, s.motion_blur_cos, s.motion_blur_sin, s.defocus_radius)) {}

    static Settings with_bilinear(Settings s) {
        s.filter = Filter::Bilinear;
        return s;
    }

    Rgba sample(double u, double v, double ddx_x, double ddx_y, double ddy_x, double ddy_y,
                EwaStats* stats = nullptr) const {
        return lookup(u, v, false, 0.0, 0.0, ddx_x, ddx_y, ddy_x, ddy_y, stats);
    }

    // The lookup centred `shift_x`, `shift_y` level-0 texels away from where
    // (u, v) maps: a part of a pixel's filter beside its centre.
    Rgba sample_shifted(double u, double v, double shift_x, double shift_y, double ddx_x, double ddx_y, double ddy_x,
                        double ddy_y) const {
        return lookup(u, v, true, shift_x, shift_y, ddx_x, ddx_y, ddy_x, ddy_y, nullptr);
    }

    // How a lookup begins (plan): with a plan, with the bilinear lookup
    // serving it, or reading nothing.
    enum class Begin { Planned, Bilinear, Nothing };

    // Plans the lookup of (u, v), centred `shift_x`, `shift_y` level-0 texels
    // away when `shifted`, into P (ewa_plan), or says that the bilinear
    // lookup serves it (no chain, a NaN footprint, a centre `far` or more
    // texels out) or that it reads nothing (an empty chain, a centre beyond
    // the border under Black). `whole` is set where the plan holds finite
    // numbers only (a finite covariance and tent split).
    //
    // With the filter in parts, `part` (0 to part_count - 1) chooses the part
    // planned: centred its offset, carried by the footprint, beside the
    // sample's centre (not where the footprint is infinite: such a part
    // covers the whole texture anyway), with the part's spread. A part whose
    // centre lies beyond the border under Black reads nothing.
    Begin plan(double u, double v, bool shifted, double shift_x, double shift_y, double ddx_x, double ddx_y,
               double ddy_x, double ddy_y, double far, EwaPlan& P, bool& whole, int32_t part = 0) const {
        const MipChain* chain = texture->mips;
        // A NaN footprint: the plain bilinear lookup, as the mipmapped
        // filter takes. The footprint's longer length is NaN where that of
        // ddx is (the greater of a length and NaN is that length here), and
        // a length is NaN where a part is NaN and neither is infinite: told
        // without forming the lengths.
        const bool nan_footprint = (ddx_x != ddx_x || ddx_y != ddx_y) && !std::isinf(ddx_x) && !std::isinf(ddx_y);
        if (chain == nullptr || nan_footprint) return Begin::Bilinear;
        if (chain->width < 1 || chain->height < 1) return Begin::Nothing;

        const TexCoord t = mapping().map(u, v);
        if (black && !shifted && (t.t_u < 0.0 || t.t_u > 1.0 || t.t_v < 0.0 || t.t_v > 1.0)) return Begin::Nothing;
        double cx = t.t_u * texture->extent_x;
        double cy = t.t_v * texture->extent_y;
        if (shifted) {
            cx += shift_x;
            cy += shift_y;
            if (black && (cx < 0.0 || cx > texture->extent_x || cy < 0.0 || cy > texture->extent_y))
                return Begin::Nothing;
        }
        double part_sigma = sigma;
        if (part_count > 1) {
            const double ox = parts.offset[part % parts.count], oy = parts.offset[part / parts.count];
            const double px = ddx_x * ox + ddy_x * oy, py = ddx_y * ox + ddy_y * oy;
            if (std::isfinite(px) && std::isfinite(py)) {
                cx += px;
                cy += py;
            }
            if (black && (cx < 0.0 || cx > texture->extent_x || cy < 0.0 || cy > texture->extent_y))
                return Begin::Nothing;
            part_sigma = parts.sigma;
        }
        if (!(std::fabs(cx) < far && std::fabs(cy) < far)) return Begin::Bilinear;

        const EwaCovariance s = ewa_covariance(ddx_x, ddx_y, ddy_x, ddy_y, part_sigma, blur);
        const bool finite = std::isfinite(s.xx) && std::isfinite(s.xy) && std::isfinite(s.yy);
        whole = ewa_plan(s, finite, cx, cy, static_cast<int32_t>(chain->levels.size()), P) && finite;
        return Begin::Planned;
    }

private:
    Rgba lookup(double u, double v, bool shifted, double shift_x, double shift_y, double ddx_x, double ddx_y,
                double ddy_x, double ddy_y, EwaStats* stats) const {
        // Beyond 2^52 texels no position has a fraction left to filter: the
        // bilinear lookup, which folds any coordinate, reads it.
        constexpr double kFar = 4503599627370496.0;
        int64_t texels = 0;
        int32_t levels = 0;
        Rgba out;
        for (int32_t part = 0; part < part_count; ++part) {
            EwaPlan P;
            bool whole;
            switch (plan(u, v, shifted, shift_x, shift_y, ddx_x, ddx_y, ddy_x, ddy_y, kFar, P, whole, part)) {
                case Begin::Bilinear: return bilinear.sample(u, v);
                case Begin::Nothing: continue;
                case Begin::Planned: break;
            }
            const MipChain& chain = *texture->mips;
            Rgba tent[3];
            EwaSum sums[2];
            for (int32_t n = 0; n < P.centres; ++n)
                tent[n] = ewa_tent_sum<D>(*texture, chain, outside, P.tx[n], P.ty[n], P.sd_x, P.sd_y, texels);
            for (int32_t n = 0; n < P.levels; ++n)
                sums[n] =
                    ewa_level_sum<D>(*texture, chain, outside, P.level[n], P.ellipse(n), P.cx[n], P.cy[n], texels);
            levels += (P.centres > 0 ? 1 : 0) + P.levels;
            const Rgba c = ewa_combine(P, tent, sums);
            if (part_count == 1) out = c;
            else ewa_add_part(parts, part, c, out);
        }
        if (stats != nullptr) {
            stats->texels = texels;
            stats->levels = levels;
        }
        return out;
    }
};

}  // namespace detail
}  // namespace velora
