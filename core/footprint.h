// The texture footprint of one output pixel, estimated by finite differences
// of the UV pass: how far, in level-0 texels, the texture moves from this
// output pixel to the next along output x and along output y.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/fetch.h"
#include "base/numeric.h"
#include "base/settings.h"
#include "base/shading_rules.h"
#include "base/views.h"
#include "sampling/texture_lookup.h"

namespace velora::detail {

// Fills dx (change of texel x, texel y per output pixel along output x) and
// dy (the same along output y) for the output pixel whose centre falls on
// UV-pass pixel (px, py). Texel positions are the unwrapped mapping of each
// pass pixel's straight UV (extent times normalised coordinate, no outside
// mode, no half-texel shift). A pass pixel counts when its mask reaches half
// of the mask level. Neighbours are taken ox = round(step_x) (at least 1)
// pass pixels away; of the forward and backward difference the shorter wins
// (a tie goes forward), so a UV seam or the screen's edge next to the pixel
// does not blow the footprint up; an uncounted neighbour leaves the other
// one, none leaves zero. The difference is then scaled from ox pass pixels to
// one output pixel (step_x / ox). An uncovered centre gives zero for both.
// At most five pass pixels are read.
void footprint(const UVSource& source, const Texture& texture, const Settings& settings, int32_t px, int32_t py,
               double (&dx)[2], double (&dy)[2]);

// Picks the difference along one axis from the centre C and the forward and
// backward neighbours (when counted), scaled to one output pixel.
inline void choose_difference(const double c[2], bool has_f, const double f[2], bool has_b, const double b[2],
                              double factor, double (&out)[2]) {
    double d0, d1;
    if (has_f && has_b) {
        const double f0 = f[0] - c[0], f1 = f[1] - c[1];
        const double b0 = c[0] - b[0], b1 = c[1] - b[1];
        const bool backward = std::hypot(f0, f1) > std::hypot(b0, b1);
        d0 = backward ? b0 : f0;
        d1 = backward ? b1 : f1;
    } else if (has_f) {
        d0 = f[0] - c[0];
        d1 = f[1] - c[1];
    } else if (has_b) {
        d0 = c[0] - b[0];
        d1 = c[1] - b[1];
    } else {
        out[0] = out[1] = 0.0;
        return;
    }
    out[0] = d0 * factor;
    out[1] = d1 * factor;
}

// The same with the decoding of the U and V planes (DU) and the mask (DM)
// fixed, and the mapping made once for the render.
template <Decode DU, Decode DM>
void footprint_as(const UVSource& source, const Texture& texture, const Settings& settings, const UVMapping& mapping,
                  int32_t px, int32_t py, double (&dx)[2], double (&dy)[2]) {
    const float level = settings.mask_level > kMaskLevelFloor ? settings.mask_level : kMaskLevelFloor;
    const float inv_level = 1.0f / level;

    // The texel position of a pass pixel, when its mask reaches half the
    // mask level; its straight UV is bounded as the shader bounds the centre.
    const auto probe = [&source, &settings, inv_level, &texture, &mapping](int32_t p, int32_t q, double(&t)[2]) {
        const UVSample s = fetch_as<DU, DM>(source, settings, p, q);
        if (inv_level * s.mask < kFootprintMaskShare) return false;
        const float inv_m = 1.0f / std::max(s.mask, kMaskFloor);
        const float u = std::clamp(s.u * inv_m, kUVClampLow, kUVClampHigh);
        const float v = std::clamp(s.v * inv_m, kUVClampLow, kUVClampHigh);
        const TexCoord tc = mapping.map(u, v);
        t[0] = texture.extent_x * tc.t_u;
        t[1] = tc.t_v * texture.extent_y;
        return true;
    };

    // A neighbour whose coordinate leaves the 32-bit range lies in no view:
    // it is not covered (rather than wrapping, or saturating onto another
    // pixel).
    const auto probe_at = [&probe](int64_t p, int64_t q, double(&t)[2]) {
        return fits_index(static_cast<double>(p)) && fits_index(static_cast<double>(q)) &&
               probe(static_cast<int32_t>(p), static_cast<int32_t>(q), t);
    };

    double c[2];
    if (!probe(px, py, c)) {
        dx[0] = dx[1] = dy[0] = dy[1] = 0.0;
        return;
    }
    const NeighbourOffset ox = neighbour_offset(source.step_x);
    const NeighbourOffset oy = neighbour_offset(source.step_y);

    double f[2] = {0.0, 0.0}, b[2] = {0.0, 0.0};
    bool has_f = probe_at(int64_t{px} + ox.pixels, py, f);
    bool has_b = probe_at(int64_t{px} - ox.pixels, py, b);
    choose_difference(c, has_f, f, has_b, b, ox.factor, dx);

    has_f = probe_at(px, int64_t{py} + oy.pixels, f);
    has_b = probe_at(px, int64_t{py} - oy.pixels, b);
    choose_difference(c, has_f, f, has_b, b, oy.factor, dy);
}

// The pixel filter's spread at a screen edge, as a symmetric matrix S in
// pixels (s00, s01; s01, s11): a pixel the screen covers in part sees the
// texture through the covered share of its filter only, whose centre is the
// pass's (coverage-weighted) UV and whose spread along the edge is the
// filter's but across it less. The filter is taken as a Gaussian of standard
// deviation `sigma` pixels and the edge as straight: the coverage across it
// is Phi(a + t / s) at t pixels along its normal n, s = sigma for a hard
// edge and more for one blurred by depth of field, motion or a soft matte.
// The pixel's coverage c gives a = Phi^-1(c); the central differences of
// the coverage one pixel away along x and y, (gx, gy), are then
// (Phi(a + h) - Phi(a - h)) / 2 at h = n_x / s and n_y / s, which gives n and
// s. A hard edge cuts the filter at a standard deviations, which leaves the
// variance 1 - a phi(a) / c - (phi(a) / c)^2 of the filter's across the edge
// (1 - 2/pi at c = 1/2); a blurred one cuts less: with rho = sigma / s the
// variance left is 1 - rho^2 (1 - hard), exact at c = 1/2 for a
// Gaussian-blurred edge. No gradient, NaN, or a coverage outside (0, 1)
// gives the identity.
struct EdgeSpread {
    double s00 = 1.0, s01 = 0.0, s11 = 1.0;
};

inline double normal_cdf(double x) { return 0.5 * std::erfc(-x * 0.70710678118654752); }

inline double normal_pdf(double x) { return 0.39894228040143268 * std::exp(-0.5 * x * x); }

// The root of f, increasing on [lo, hi], by bisection: edge pixels are few,
// and it cannot fail to converge.
template <typename F>
double bisect(F&& f, double lo, double hi) {
    for (int k = 0; k < 48; ++k) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

inline EdgeSpread edge_spread(double c, double gx, double gy, double sigma) {
    EdgeSpread e;
    if (!(c > 0.0 && c < 1.0 && sigma > 0.0 && std::isfinite(gx) && std::isfinite(gy))) return e;
    if (!(std::hypot(gx, gy) > 1e-9)) return e;
    const double a = bisect([c](double x) { return normal_cdf(x) - c; }, -8.0, 8.0);
    // h for one axis's difference; a difference beyond what any edge gives
    // is the hardest edge's.
    constexpr double kMaxH = 40.0;
    const auto step = [a](double g) {
        const double m = std::fabs(g);
        const auto diff = [a, m](double h) { return 0.5 * (normal_cdf(a + h) - normal_cdf(a - h)) - m; };
        const double h = diff(kMaxH) < 0.0 ? kMaxH : bisect(diff, 0.0, kMaxH);
        return std::copysign(h, g);
    };
    const double hx = step(gx), hy = step(gy);
    const double h = std::hypot(hx, hy);
    if (!(h > 0.0)) return e;
    const double nx = hx / h, ny = hy / h;
    const double rho = std::min(1.0, sigma * h);
    const double l = normal_pdf(a) / c;
    const double hard = std::clamp(1.0 - a * l - l * l, 0.0, 1.0);
    const double k = std::sqrt(1.0 - rho * rho * (1.0 - hard)) - 1.0;
    e.s00 = 1.0 + k * nx * nx;
    e.s01 = k * nx * ny;
    e.s11 = 1.0 + k * ny * ny;
    return e;
}

}  // namespace velora::detail
