#include "inspect/pass_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/fetch.h"
#include "base/shading_rules.h"
#include "sampling/seam.h"

namespace velora {
namespace {

// Above this many 3 x 3 windows the surface fit visits a regular subset of
// them; the medians it reports do not need more.
constexpr int64_t kMaxWindows = 250000;

// Median of the chi-square distribution with 6 degrees of freedom: the
// residual sum of a plane (3 parameters) fitted to 9 samples of Gaussian
// grain with unit deviation has this median.
constexpr double kChiSquare6Median = 5.348121;

// Share of values that must sit on a lattice for the pass to count as stored
// at that precision; a few stray pixels do not change the verdict.
constexpr double kLatticeShare = 0.995;

constexpr float kEdgeMaskLow = 0.05f;
constexpr float kEdgeMaskHigh = 0.95f;

bool invalid_value(float f) { return !std::isfinite(f); }
bool invalid_mask(float f) { return !(f >= 0.0f) || !std::isfinite(f); }

struct PlaneFit {
    double a = 0, b = 0, c = 0;  // value at the centre, slope along x, slope along y
    double residual = 0;         // sum of squared residuals
};

// Least-squares plane f = a + b dx + c dy over the 3 x 3 window centred on
// (x, y). With offsets -1, 0, 1 the normal equations decouple: a is the mean
// and b, c are the first moments divided by 6.
PlaneFit fit_window(const PassSamples& p, const std::vector<float>& f, int32_t x, int32_t y) {
    double s = 0, sx = 0, sy = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const double v = f[p.index(x + dx, y + dy)];
            s += v;
            sx += dx * v;
            sy += dy * v;
        }
    PlaneFit fit;
    fit.a = s / 9.0;
    fit.b = sx / 6.0;
    fit.c = sy / 6.0;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const double r = f[p.index(x + dx, y + dy)] - (fit.a + fit.b * dx + fit.c * dy);
            fit.residual += r * r;
        }
    return fit;
}

bool window_fully_covered(const PassSamples& p, int32_t x, int32_t y) {
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (!(p.mask[p.index(x + dx, y + dy)] >= kFullMask)) return false;
    return true;
}

bool covered(const PassSamples& p, int32_t x, int32_t y) {
    return p.inside(x, y) && p.mask[p.index(x, y)] >= kCoveredMask;
}

bool fully_covered(const PassSamples& p, int32_t x, int32_t y) {
    return p.inside(x, y) && p.mask[p.index(x, y)] >= kFullMask;
}

// Share of `values` lying within `tolerance` lattice steps of a multiple of
// 1 / `per_unit`.
double share_on_lattice(const std::vector<float>& values, double per_unit, double tolerance) {
    if (values.empty()) return 0.0;
    int64_t on = 0;
    for (float f : values) {
        const double k = static_cast<double>(f) * per_unit;
        if (std::fabs(k - std::nearbyint(k)) <= tolerance) ++on;
    }
    return static_cast<double>(on) / static_cast<double>(values.size());
}

// The gap between neighbouring values of a binary float format with
// `mantissa_bits` stored bits, at magnitude `x`, not below `min_exponent`.
double format_step(double x, int mantissa_bits, int min_exponent) {
    int e = x > 0.0 ? static_cast<int>(std::floor(std::log2(x))) : min_exponent;
    e = std::max(e, min_exponent);
    return std::ldexp(1.0, e - mantissa_bits);
}

}  // namespace

namespace detail {

bool is_half_exact(float f) {
    if (!std::isfinite(f)) return false;
    const double a = std::fabs(static_cast<double>(f));
    if (a == 0.0) return true;
    if (a > 65504.0) return false;
    // Subnormal halves are the multiples of 2^-24; normal ones carry 11
    // significant bits.
    if (a < std::ldexp(1.0, -14)) {
        const double k = std::ldexp(a, 24);
        return k == std::floor(k);
    }
    int e = 0;
    const double m = std::frexp(a, &e);  // a = m 2^e, m in [0.5, 1)
    const double k = std::ldexp(m, 11);
    return k == std::floor(k);
}

double wilson_lower(int64_t agree, int64_t n) {
    if (n <= 0) return 0.0;
    const double z = 1.959964;
    const double nn = static_cast<double>(n);
    const double p = static_cast<double>(agree) / nn;
    const double z2 = z * z;
    const double centre = p + z2 / (2.0 * nn);
    const double spread = z * std::sqrt(p * (1.0 - p) / nn + z2 / (4.0 * nn * nn));
    return std::max(0.0, (centre - spread) / (1.0 + z2 / nn));
}

double quantile(std::vector<double>& values, double q) {
    if (values.empty()) return 0.0;
    const double n = static_cast<double>(values.size());
    int64_t rank = static_cast<int64_t>(std::ceil(q * n)) - 1;
    rank = std::clamp<int64_t>(rank, 0, static_cast<int64_t>(values.size()) - 1);
    std::nth_element(values.begin(), values.begin() + rank, values.end());
    return values[static_cast<size_t>(rank)];
}

}  // namespace detail

PassSamples sample_pass(const UVSource& source, const Settings& settings) {
    PassSamples p;
    p.left = source.u.origin_x;
    p.top = source.u.origin_y;
    p.width = std::max(0, source.u.width);
    p.height = std::max(0, source.u.height);
    if (source.u.data == nullptr) p.width = p.height = 0;
    const size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    p.u.assign(n, 0.0f);
    p.v.assign(n, 0.0f);
    p.mask.assign(n, 0.0f);
    p.su.assign(n, 0.0f);
    p.sv.assign(n, 0.0f);
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            const int32_t bx = p.left + x, by = p.top + y;
            const UVSample s = detail::fetch(source, settings, bx, by);
            const int64_t i = p.index(x, y);
            p.u[i] = s.u;
            p.v[i] = s.v;
            p.mask[i] = s.mask;
            if (s.mask > 0.0f) {
                const float r = 1.0f / std::max(s.mask, kMaskFloor);
                p.su[i] = s.u * r;
                p.sv[i] = s.v * r;
            }
            bool bad = invalid_value(read_plane(source.u, bx, by)) || invalid_value(read_plane(source.v, bx, by));
            if (settings.mask_from != MaskFrom::None && source.mask.data != nullptr)
                bad = bad || invalid_mask(read_plane(source.mask, bx, by));
            if (bad) ++p.invalid;
        }
    }
    return p;
}

CoverageStats measure_coverage(const PassSamples& p) {
    CoverageStats c;
    c.pixels = static_cast<int64_t>(p.mask.size());
    c.invalid = p.invalid;
    for (float m : p.mask) {
        if (m > 0.0f) ++c.covered_any;
        if (m >= kCoveredMask) ++c.covered;
        if (m >= kFullMask) ++c.fully;
        c.max_mask = std::max(c.max_mask, m);
    }
    return c;
}

SurfaceStats measure_surface(const PassSamples& p) {
    SurfaceStats s;
    const int64_t candidates = static_cast<int64_t>(std::max(0, p.width - 2)) * std::max(0, p.height - 2);
    int32_t stride = 1;
    if (candidates > kMaxWindows)
        stride = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(candidates) / kMaxWindows)));
    std::vector<double> ux, uy, vx, vy, ul, vl, ur, vr;
    for (int32_t y = 1; y + 1 < p.height; y += stride) {
        for (int32_t x = 1; x + 1 < p.width; x += stride) {
            if (!window_fully_covered(p, x, y)) continue;
            const PlaneFit fu = fit_window(p, p.su, x, y);
            const PlaneFit fv = fit_window(p, p.sv, x, y);
            ux.push_back(fu.b);
            uy.push_back(fu.c);
            vx.push_back(fv.b);
            vy.push_back(fv.c);
            ul.push_back(std::hypot(fu.b, fu.c));
            vl.push_back(std::hypot(fv.b, fv.c));
            ur.push_back(fu.residual);
            vr.push_back(fv.residual);
        }
    }
    s.windows = static_cast<int64_t>(ux.size());
    if (s.windows == 0) return s;
    s.du_dx = detail::quantile(ux, 0.5);
    s.du_dy = detail::quantile(uy, 0.5);
    s.dv_dx = detail::quantile(vx, 0.5);
    s.dv_dy = detail::quantile(vy, 0.5);
    s.u_slope = detail::quantile(ul, 0.5);
    s.v_slope = detail::quantile(vl, 0.5);
    s.u_grain = std::sqrt(detail::quantile(ur, 0.5) / kChiSquare6Median);
    s.v_grain = std::sqrt(detail::quantile(vr, 0.5) / kChiSquare6Median);
    return s;
}

QuantisationStats measure_quantisation(const PassSamples& p) {
    QuantisationStats q;
    std::vector<float> values;
    // Sized once: a vector grown by doubling would hold up to twice the
    // values at its peak.
    values.reserve(
        2 * static_cast<size_t>(std::count_if(p.mask.begin(), p.mask.end(), [](float m) { return m >= kFullMask; })));
    for (size_t i = 0; i < p.mask.size(); ++i) {
        if (!(p.mask[i] >= kFullMask)) continue;
        values.push_back(p.u[i]);
        values.push_back(p.v[i]);
    }
    std::vector<float> distinct = values;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    q.distinct = static_cast<int64_t>(distinct.size());
    if (q.distinct < 3) return q;
    q.smallest_step = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < distinct.size(); ++i)
        q.smallest_step = std::min(q.smallest_step, static_cast<double>(distinct[i]) - distinct[i - 1]);
    const double largest =
        std::max(std::fabs(static_cast<double>(distinct.front())), std::fabs(static_cast<double>(distinct.back())));

    // From the coarsest lattice to the finest. Host 8-bit values are k times
    // 1/255 rounded to single precision, so they sit within 3e-5 of k/255.
    if (share_on_lattice(values, kWhite8, 0.01) >= kLatticeShare) {
        q.kind = Quantisation::Bits8;
        q.step = 1.0 / kWhite8;
        return q;
    }
    int64_t half = 0;
    for (float f : values)
        if (detail::is_half_exact(f)) ++half;
    if (static_cast<double>(half) >= kLatticeShare * static_cast<double>(values.size())) {
        q.kind = Quantisation::Half;
        q.step = format_step(largest, 10, -14);
        return q;
    }
    // Host 16-bit white is 32768; a float file may hold 16-bit codes of 65535.
    if (share_on_lattice(values, kWhite16, 0.01) >= kLatticeShare) {
        q.kind = Quantisation::Bits16;
        q.step = 1.0 / kWhite16;
        return q;
    }
    if (share_on_lattice(values, kFileWhite16, 0.01) >= kLatticeShare) {
        q.kind = Quantisation::Bits16;
        q.step = 1.0 / kFileWhite16;
        return q;
    }
    q.kind = Quantisation::Float;
    q.step = format_step(largest, 23, -126);
    return q;
}

PremultJudgement judge_premultiplication(const PassSamples& p, const SurfaceStats& surface,
                                         const QuantisationStats& quantisation) {
    PremultJudgement j;
    // Extrapolating 2 a - b from two grainy samples has sqrt(5) times their
    // grain; three deviations of that, one quantisation step, and one and a
    // half times the local slope (the covered part of an edge pixel is off
    // its centre by up to half a pixel) bound an honest misfit.
    const double noise_u = 3.0 * std::sqrt(5.0) * surface.u_grain + quantisation.step;
    const double noise_v = 3.0 * std::sqrt(5.0) * surface.v_grain + quantisation.step;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            const int64_t i = p.index(x, y);
            const float m = p.mask[i];
            if (!(m >= kEdgeMaskLow && m <= kEdgeMaskHigh)) continue;
            ++j.edge_pixels;
            double eu = 0, ev = 0, gu = 0, gv = 0;
            int k = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    if (!fully_covered(p, x + dx, y + dy) || !fully_covered(p, x + 2 * dx, y + 2 * dy)) continue;
                    const int64_t a = p.index(x + dx, y + dy), b = p.index(x + 2 * dx, y + 2 * dy);
                    eu += 2.0 * p.u[a] - p.u[b];
                    ev += 2.0 * p.v[a] - p.v[b];
                    gu += std::fabs(static_cast<double>(p.u[a]) - p.u[b]);
                    gv += std::fabs(static_cast<double>(p.v[a]) - p.v[b]);
                    ++k;
                }
            }
            if (k == 0) continue;
            const double comp[2][4] = {{eu / k, gu / k, p.u[i], noise_u}, {ev / k, gv / k, p.v[i], noise_v}};
            for (const auto& c : comp) {
                const double straight = c[0], slope = c[1], stored = c[2], noise = c[3];
                const double separation = (1.0 - m) * std::fabs(straight);
                if (!(separation > 2.0 * (1.5 * slope + noise))) continue;
                ++j.votes;
                if (std::fabs(stored - m * straight) < std::fabs(stored - straight)) ++j.premultiplied_votes;
            }
        }
    }
    if (j.votes == 0) {
        j.verdict = j.edge_pixels == 0 ? PremultVerdict::NoSoftEdges : PremultVerdict::Undecided;
        return j;
    }
    const int64_t straight_votes = j.votes - j.premultiplied_votes;
    j.verdict = j.premultiplied_votes >= straight_votes ? PremultVerdict::Premultiplied : PremultVerdict::Straight;
    j.confidence = detail::wilson_lower(std::max(j.premultiplied_votes, straight_votes), j.votes);
    return j;
}

namespace {

// The gradient length of `f` at (x, y), per pixel, as UVRangeStats describes it.
double local_slope(const PassSamples& p, const std::vector<float>& f, int32_t x, int32_t y) {
    double g[2] = {0, 0};
    const int32_t axes[2][2] = {{1, 0}, {0, 1}};
    const double centre = f[p.index(x, y)];
    for (int k = 0; k < 2; ++k) {
        double best = std::numeric_limits<double>::infinity();
        for (int32_t sign : {1, -1}) {
            const int32_t nx = x + sign * axes[k][0], ny = y + sign * axes[k][1];
            if (!covered(p, nx, ny)) continue;
            best = std::min(best, std::fabs(f[p.index(nx, ny)] - centre));
        }
        if (std::isfinite(best)) g[k] = best;
    }
    return std::hypot(g[0], g[1]);
}

}  // namespace

UVRangeStats measure_uv_range(const PassSamples& p) {
    UVRangeStats r;
    double* ends[4] = {&r.u_min, &r.u_max, &r.v_min, &r.v_max};
    int32_t where[4][2] = {};
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            const int64_t i = p.index(x, y);
            if (!(p.mask[i] >= kCoveredMask)) continue;
            const bool edge = x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1;
            const double values[4] = {p.su[i], p.su[i], p.sv[i], p.sv[i]};
            for (int k = 0; k < 4; ++k) {
                const bool lower = k % 2 == 0;
                const double v = values[k];
                if (!r.any || (lower ? v < *ends[k] : v > *ends[k])) {
                    *ends[k] = v;
                    r.at_frame_edge[k] = edge;
                    where[k][0] = x;
                    where[k][1] = y;
                } else if (v == *ends[k]) {
                    r.at_frame_edge[k] = r.at_frame_edge[k] || edge;
                }
            }
            r.any = true;
        }
    }
    if (r.any)
        for (int k = 0; k < 4; ++k) r.end_slope[k] = local_slope(p, k < 2 ? p.su : p.sv, where[k][0], where[k][1]);
    return r;
}

SeamStats find_seams(const PassSamples& p, const SurfaceStats& surface, const QuantisationStats& quantisation) {
    SeamStats s;
    s.flag.assign(p.mask.size(), 0);
    // Two differences of grainy values differ by about 2 grain deviations;
    // quantisation can make one difference a whole step and the other none.
    const double floor = 6.0 * std::hypot(surface.u_grain, surface.v_grain) + 2.0 * quantisation.step + 1e-6;
    bool first = true;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            if (!covered(p, x, y)) continue;
            bool tested = false, seam = false;
            const int32_t axes[2][2] = {{1, 0}, {0, 1}};
            for (const auto& e : axes) {
                const int32_t ax = x - e[0], ay = y - e[1], bx = x + e[0], by = y + e[1];
                if (!covered(p, ax, ay) || !covered(p, bx, by)) continue;
                tested = true;
                const int64_t i = p.index(x, y), a = p.index(ax, ay), b = p.index(bx, by);
                const double forward =
                    std::hypot(static_cast<double>(p.su[b]) - p.su[i], static_cast<double>(p.sv[b]) - p.sv[i]);
                const double backward =
                    std::hypot(static_cast<double>(p.su[i]) - p.su[a], static_cast<double>(p.sv[i]) - p.sv[a]);
                if (std::max(forward, backward) > 4.0 * std::min(forward, backward) + floor) seam = true;
            }
            if (!tested) continue;
            ++s.tested;
            if (!seam) continue;
            ++s.seams;
            s.flag[p.index(x, y)] = 1;
            if (first) {
                s.left = x, s.top = y, s.right = x + 1, s.bottom = y + 1;
                first = false;
            } else {
                s.left = std::min(s.left, x);
                s.top = std::min(s.top, y);
                s.right = std::max(s.right, x + 1);
                s.bottom = std::max(s.bottom, y + 1);
            }
        }
    }
    return s;
}

int64_t seams_drawn_both(const PassSamples& p, const SeamStats& seams, double tw, double th, double step) {
    // The effect's floor: four texels, and eight quantisation steps.
    const double floor = 4.0 + 8.0 * step * std::max(tw, th);
    int64_t n = 0;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const int64_t i = p.index(x, y);
            if (seams.flag.empty() || !seams.flag[i] || !(p.mask[i] >= 1.0f)) continue;
            SeamWindow w;
            for (int32_t k = 0; k < kSeamWindow; ++k) {
                const int32_t d = k - kSeamReach;
                const auto probe = [&p, tw, th](int32_t qx, int32_t qy, double(&t)[2]) {
                    if (!covered(p, qx, qy)) return false;
                    const int64_t j = p.index(qx, qy);
                    const float u = std::clamp(p.su[j], kUVClampLow, kUVClampHigh);
                    const float v = std::clamp(p.sv[j], kUVClampLow, kUVClampHigh);
                    t[0] = u * tw;
                    t[1] = v * th;
                    return true;
                };
                w.has_x[k] = probe(x + d, y, w.x[k]);
                w.has_y[k] = probe(x, y + d, w.y[k]);
            }
            n += find_seam(w, floor).found ? 1 : 0;
        }
    return n;
}

}  // namespace velora
