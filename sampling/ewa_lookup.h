// The elliptical weighted average lookup: the texture filtered over a
// sample's footprint by a Gaussian, read from the mip chain. The geometry
// (the footprint's covariance, its eccentricity clamp, the level, the ellipse
// and the texels it covers) is a set of pure functions; the sampler walks the
// ellipse's texels at two neighbouring levels and blends them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The texture averaged over a sample's footprint with Gaussian weights,
// premultiplied. (u, v) is the sample's UV; ddx and ddy are, as for the
// mipmapped lookup, the offsets in level-0 texels to the neighbouring samples
// along output x and y. `settings.filter_sharpness` narrows (above 1) or
// widens (below 1) the filter. Small footprints (longer axis at most 1.001
// texels, or NaN) and a texture without a chain take the direct bilinear
// lookup; up to 1.25 texels the result blends from that lookup into the
// filter's. Pure; allocates nothing. `stats`, when given, receives the counts.
Rgba sample_texture_ewa(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y, EwaStats* stats = nullptr);

namespace detail {

// The filter's shape. Distances are in output pixels for the pixel filter and
// in texels of the level read for the rest. The constants were chosen on
// scenes whose filtered values are known exactly (a renderer's 1.5-pixel
// Blackman-Harris pixel filter applied to closed-form mappings).
//
// The pixel filter's standard deviation at sharpness 1, in output pixels.
inline constexpr double kEwaPixelSigma = 0.27;
// The Gaussian is cut at this many standard deviations.
inline constexpr double kEwaCutoff = 2.0;
// The level read is the finest at which the footprint's minor standard
// deviation is at most twice this, in that level's texels: wide enough that
// the weights, not the levels' box filtering, decide what is let through.
inline constexpr double kEwaMinorSigma = 1.5;
// The texel reconstruction, added at every level (squared texels), so that
// the ellipse always covers texels enough to interpolate between them.
inline constexpr double kEwaTexelVariance = 0.25;
// Major over minor standard deviation, at most: thinner footprints are
// widened, which bounds the texels a lookup weighs.
inline constexpr double kEwaMaxAnisotropy = 8.0;
// The largest standard deviation read at any level: at the coarsest levels
// (footprints larger than the whole chain) the ellipse is shrunk to it, which
// bounds the work for any footprint.
inline constexpr double kEwaMaxSigma = 2.0 * kEwaMinorSigma * kEwaMaxAnisotropy + 1.0;
// Footprints whose longer axis lies between 1.001 texels and this blend the
// bilinear lookup into the elliptical one.
inline constexpr double kEwaFullFrom = 1.25;
// Sharpness is held to this range (NaN gives 1).
inline constexpr double kEwaMinSharpness = 0.1;
inline constexpr double kEwaMaxSharpness = 10.0;

// A symmetric 2 x 2 covariance, in squared texels: [[xx, xy], [xy, yy]].
struct EwaCovariance {
    double xx = 0.0, xy = 0.0, yy = 0.0;
};

// The footprint's covariance in level-0 texels: a Gaussian pixel filter of
// standard deviation `sigma` output pixels carried into the texture by the
// Jacobian whose columns are ddx and ddy: sigma^2 (ddx ddx^T + ddy ddy^T).
inline EwaCovariance ewa_covariance(double ddx_x, double ddx_y, double ddy_x, double ddy_y, double sigma) {
    const double s2 = sigma * sigma;
    return {s2 * (ddx_x * ddx_x + ddy_x * ddy_x), s2 * (ddx_x * ddx_y + ddy_x * ddy_y),
            s2 * (ddx_y * ddx_y + ddy_y * ddy_y)};
}

// The variances along the ellipse's axes: the eigenvalues of the covariance,
// major >= minor >= 0 (rounding cannot make the minor one negative).
struct EwaAxes {
    double major = 0.0, minor = 0.0;
};

inline EwaAxes ewa_axes(const EwaCovariance& s) {
    const double mean = 0.5 * (s.xx + s.yy);
    const double half = std::hypot(0.5 * (s.xx - s.yy), s.xy);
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

// The ellipse read at one level: Q(dx, dy) = a dx^2 + b dx dy + c dy^2 is the
// squared distance, in standard deviations, of a texel centre (dx, dy) level
// texels from the centre; texels with Q < kEwaCutoff^2 count. The covariance
// is the footprint's scaled to the level with the texel reconstruction added
// (so it is never singular), shrunk when wider than kEwaMaxSigma. hx and hy
// are the half widths of its bounding box.
struct EwaEllipse {
    double a = 0.0, b = 0.0, c = 0.0;
    double hx = 0.0, hy = 0.0;
};

inline EwaEllipse ewa_ellipse(const EwaCovariance& s0, int32_t level) {
    const double scale = std::ldexp(1.0, -2 * level);  // squared texels of level 0 to the level's
    EwaCovariance s{s0.xx * scale + kEwaTexelVariance, s0.xy * scale, s0.yy * scale + kEwaTexelVariance};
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
// level's texels. Under Black, texels beyond the level's grid weigh in with
// no colour, so a footprint over the border fades; other modes fold indices.
// Level 0 reads the texture's view (premultiplying), level k >= 1 the stored
// floats. A row whose texels all lie inside the grid (and, at level 0, the
// view) is read by address without folding or bounds tests.
template <Decode D>
EwaSum ewa_level_sum(const Texture& texture, const MipChain& chain, Outside mode, int32_t level, const EwaEllipse& e,
                     double cx, double cy, int64_t& texels) {
    const MipChain::Level* stored = level >= 1 ? &chain.levels[static_cast<size_t>(level - 1)] : nullptr;
    const int32_t nx = stored ? stored->width : chain.width;
    const int32_t ny = stored ? stored->height : chain.height;
    EwaSum sum;
    if (nx < 1 || ny < 1) return sum;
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

// The elliptical lookup made once per render; D decodes level 0 (the
// texture's own pixels).
template <Decode D>
struct EwaSampler {
    const Texture* texture;
    DirectSampler<D> bilinear;  // the fall-back, with the filter forced to Bilinear
    Outside outside;
    double sigma;  // the pixel filter's standard deviation, output pixels

    const UVMapping& mapping() const { return bilinear.mapping; }

    EwaSampler(const Texture& t, const Settings& s)
        : texture(&t), bilinear(t, with_bilinear(s)), outside(s.outside), sigma(pixel_sigma(s.filter_sharpness)) {}

    static Settings with_bilinear(Settings s) {
        s.filter = Filter::Bilinear;
        return s;
    }

    static double pixel_sigma(float sharpness) {
        const double k = sharpness == sharpness
                             ? std::clamp(static_cast<double>(sharpness), kEwaMinSharpness, kEwaMaxSharpness)
                             : 1.0;
        return kEwaPixelSigma / k;
    }

    Rgba sample(double u, double v, double ddx_x, double ddx_y, double ddy_x, double ddy_y,
                EwaStats* stats = nullptr) const {
        const double lmax = std::max(std::hypot(ddx_x, ddx_y), std::hypot(ddy_x, ddy_y));
        const MipChain* chain = texture->mips;
        // About one texel or less (and a NaN footprint): the plain bilinear
        // lookup, as the mipmapped filter does.
        if (chain == nullptr || !(lmax > kFilterFootprintMin)) return bilinear.sample(u, v);
        if (chain->width < 1 || chain->height < 1) return {};

        const TexCoord t = mapping().map(u, v);
        const double cx = t.t_u * texture->extent_x;
        const double cy = t.t_v * texture->extent_y;
        // Beyond 2^52 texels no position has a fraction left to filter: the
        // bilinear lookup, which folds any coordinate, reads it.
        constexpr double kFar = 4503599627370496.0;
        if (!(std::fabs(cx) < kFar && std::fabs(cy) < kFar)) return bilinear.sample(u, v);

        const int32_t count = static_cast<int32_t>(chain->levels.size());
        EwaCovariance s = ewa_covariance(ddx_x, ddx_y, ddy_x, ddy_y, sigma);
        double lambda;
        if (std::isfinite(s.xx) && std::isfinite(s.xy) && std::isfinite(s.yy)) {
            s = ewa_clamp_eccentricity(s, kEwaMaxAnisotropy);
            lambda = ewa_level(ewa_axes(s).minor, count);
        } else {
            // An infinite footprint covers the whole texture: the coarsest
            // level, as small an ellipse as any.
            s = {};
            lambda = count;
        }
        const int32_t l0 = static_cast<int32_t>(lambda);
        const int32_t l1 = std::min(l0 + 1, count);
        const float f = static_cast<float>(lambda - l0);
        const bool blend = f > 0.0f && l0 != count;

        int64_t texels = 0;
        const auto level_colour = [&](int32_t level) {
            const double k = std::ldexp(1.0, -level);
            const EwaSum sum =
                ewa_level_sum<D>(*texture, *chain, outside, level, ewa_ellipse(s, level), cx * k, cy * k, texels);
            if (!(sum.w > 0.0f)) return Rgba{};
            const float inv = 1.0f / sum.w;
            return Rgba{sum.c[0] * inv, sum.c[1] * inv, sum.c[2] * inv, sum.c[3] * inv};
        };
        const Rgba c0 = level_colour(l0);
        Rgba out = c0;
        if (blend) {
            const Rgba c1 = level_colour(l1);
            out = {c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f,
                   c0.a + (c1.a - c0.a) * f};
        }
        if (stats != nullptr) {
            stats->texels = texels;
            stats->levels = blend ? 2 : 1;
        }
        // Just above one texel the filter fades in from the bilinear lookup
        // it replaces, so a screen whose footprint crosses one texel shows no
        // seam where the filters meet.
        if (lmax < kEwaFullFrom) {
            const Rgba b = bilinear.sample(u, v);
            const float k = static_cast<float>((lmax - kFilterFootprintMin) / (kEwaFullFrom - kFilterFootprintMin));
            out = {b.r + (out.r - b.r) * k, b.g + (out.g - b.g) * k, b.b + (out.b - b.b) * k, b.a + (out.a - b.a) * k};
        }
        return out;
    }
};

}  // namespace detail
}  // namespace velora
