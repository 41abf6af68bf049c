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

// Whether the backward difference is taken over the forward one, from their
// lengths: the shorter wins and a tie goes forward (NaN lengths go forward).
// The lanes choose by this same test, lane by lane.
inline bool takes_backward(double forward_length, double backward_length) { return forward_length > backward_length; }

// Picks the difference along one axis from the centre C and the forward and
// backward neighbours (when counted), scaled to one output pixel.
inline void choose_difference(const double c[2], bool has_f, const double f[2], bool has_b, const double b[2],
                              double factor, double (&out)[2]) {
    double d0, d1;
    if (has_f && has_b) {
        const double f0 = f[0] - c[0], f1 = f[1] - c[1];
        const double b0 = c[0] - b[0], b1 = c[1] - b[1];
        const bool backward = takes_backward(std::hypot(f0, f1), std::hypot(b0, b1));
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
// fixed, and the mapping made once for the render. `share` is the part of
// the mask level a pass pixel's mask must reach to count (half unless told).
template <Decode DU, Decode DM>
void footprint_as(const UVSource& source, const Texture& texture, const Settings& settings, const UVMapping& mapping,
                  int32_t px, int32_t py, double (&dx)[2], double (&dy)[2], float share = kFootprintMaskShare) {
    const float level = settings.mask_level > kMaskLevelFloor ? settings.mask_level : kMaskLevelFloor;
    const float inv_level = 1.0f / level;

    // The texel position of a pass pixel, when its mask reaches `share` of
    // the mask level; its straight UV is bounded as the shader bounds the
    // centre.
    const auto probe = [&source, &settings, inv_level, share, &texture, &mapping](int32_t p, int32_t q, double(&t)[2]) {
        const UVSample s = fetch_as<DU, DM>(source, settings, p, q);
        if (inv_level * s.mask < share) return false;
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

// The pixel filter at a screen edge. A pixel the screen covers in part sees
// the texture through the covered share of its filter only, whose centre is
// the pass's (coverage-weighted) UV, whose spread along the edge is the
// filter's and across it less, and whose shape across it is lopsided. The
// filter is taken as a Gaussian of standard deviation `sigma` pixels and the
// edge as straight: the coverage across it is Phi(a + t / s) at t pixels
// along its normal n, s = sigma for a hard edge and more for one blurred by
// depth of field, motion or a soft matte. The pixel's coverage c gives
// a = Phi^-1(c); the central differences of the coverage one pixel away
// along x and y, (gx, gy), are then (Phi(a + h) - Phi(a - h)) / 2 at
// h = n_x / s and n_y / s, which gives n and s.
inline double normal_cdf(double x) { return 0.5 * std::erfc(-x * 0.70710678118654752); }

inline double normal_pdf(double x) { return 0.39894228040143268 * std::exp(-0.5 * x * x); }

// The root of f, increasing on [lo, hi], by bisection: edge pixels are few,
// and it cannot fail to converge.
template <typename F>
double bisect(F&& f, double lo, double hi) {
    for (int k = 0; k < 36; ++k) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The edge's normal n (towards more coverage, in the frame of the
// differences), how hard it is (rho = sigma / s, at most 1) and a, from the
// coverage and its differences; false where there is no edge to read (no
// difference, NaN, or a coverage outside (0, 1)).
struct EdgeModel {
    double a = 0.0, nx = 0.0, ny = 0.0, rho = 0.0;
};

inline bool edge_model(double c, double gx, double gy, double sigma, EdgeModel& m) {
    if (!(c > 0.0 && c < 1.0 && sigma > 0.0 && std::isfinite(gx) && std::isfinite(gy))) return false;
    if (!(std::hypot(gx, gy) > 1e-9)) return false;
    const double a = bisect([c](double x) { return normal_cdf(x) - c; }, -8.0, 8.0);
    // h for one axis's difference; a difference beyond what any edge gives
    // is the hardest edge's.
    constexpr double kMaxH = 40.0;
    const auto step = [a](double g) {
        const double mag = std::fabs(g);
        const auto diff = [a, mag](double h) { return 0.5 * (normal_cdf(a + h) - normal_cdf(a - h)) - mag; };
        const double h = diff(kMaxH) < 0.0 ? kMaxH : bisect(diff, 0.0, kMaxH);
        return std::copysign(h, g);
    };
    const double hx = step(gx), hy = step(gy);
    const double h = std::hypot(hx, hy);
    if (!(h > 0.0)) return false;
    m = {a, hx / h, hy / h, std::min(1.0, sigma * h)};
    return true;
}

// The covered share of the filter across the edge in kEdgeStrata parts of
// equal weight, for a pixel to read as that many lookups: along the
// normal the share is the filter's density times the edge's coverage
// profile, phi(u) Phi((rho u + a) / sqrt(1 - rho^2)) in standard deviations u
// of the filter (a step at u = -a for a hard edge). Each part's offset is its
// mean less the whole share's (which the pass's UV already marks), in
// pixels, and its spread its standard deviation over the filter's. Two parts
// score as well as three or five on the fidelity bench. count 0: no edge.
inline constexpr int32_t kEdgeStrata = 2;

struct EdgeStrata {
    int32_t count = 0;
    double nx = 0.0, ny = 0.0;
    double weight[kEdgeStrata] = {};  // each part's share of the weight, summing to 1
    double offset[kEdgeStrata] = {};
    double spread[kEdgeStrata] = {};
    // The whole share's mean along the normal, in pixels from the pixel's
    // centre: where the parts' offsets are measured from.
    double mean = 0.0;
};

inline EdgeStrata edge_strata(double c, double gx, double gy, double sigma) {
    EdgeStrata out;
    EdgeModel m;
    if (!edge_model(c, gx, gy, sigma, m)) return out;
    // The share on a grid of cells over +-6 standard deviations.
    constexpr int32_t kCells = 128;
    constexpr double kReach = 6.0, kDu = 2.0 * kReach / kCells;
    const double soft = std::sqrt(std::max(1.0 - m.rho * m.rho, 0.0));
    double w[kCells], total = 0.0;
    for (int32_t i = 0; i < kCells; ++i) {
        const double lo = -kReach + i * kDu, mid = lo + 0.5 * kDu;
        double chi;
        if (soft > 1e-3) {
            chi = normal_cdf((m.rho * mid + m.a) / soft);
        } else {
            chi = std::clamp((lo + kDu + m.a) / kDu, 0.0, 1.0);  // the cell's share above -a
        }
        w[i] = normal_pdf(mid) * chi;
        total += w[i];
    }
    if (!(total > 0.0)) return out;
    // Each cell's weight goes to the parts its stretch of the cumulative
    // weight overlaps, in proportion, at the cell's middle.
    double sw[kEdgeStrata] = {}, su[kEdgeStrata] = {}, su2[kEdgeStrata] = {};
    double run = 0.0, mean = 0.0;
    for (int32_t i = 0; i < kCells; ++i) {
        const double mid = -kReach + (i + 0.5) * kDu;
        const double from = run / total, to = (run + w[i]) / total;
        run += w[i];
        mean += w[i] * mid;
        if (!(to > from)) continue;
        for (int32_t k = 0; k < kEdgeStrata; ++k) {
            const double lo = static_cast<double>(k) / kEdgeStrata, hi = static_cast<double>(k + 1) / kEdgeStrata;
            const double part = std::min(to, hi) - std::max(from, lo);
            if (!(part > 0.0)) continue;
            const double wk = w[i] * part / (to - from);
            sw[k] += wk;
            su[k] += wk * mid;
            su2[k] += wk * (mid * mid + kDu * kDu / 12.0);
        }
    }
    mean /= total;
    for (int32_t k = 0; k < kEdgeStrata; ++k) {
        if (!(sw[k] > 0.0)) return out;
        const double mk = su[k] / sw[k];
        out.weight[k] = sw[k] / total;
        out.offset[k] = (mk - mean) * sigma;
        out.spread[k] = std::sqrt(std::max(su2[k] / sw[k] - mk * mk, 0.0));
    }
    out.count = kEdgeStrata;
    out.mean = mean * sigma;
    out.nx = m.nx;
    out.ny = m.ny;
    return out;
}

}  // namespace velora::detail
