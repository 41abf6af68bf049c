#include "inspect/edge_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>

#include "base/pixel_filter.h"

namespace velora {
namespace {

// Blocks the frame is cut into to find straight stretches of edge: long
// enough that a slanted edge's pixels sample the ramp at many offsets, short
// enough that a gently curved edge is straight within one. A block whose
// crossings do not make one segment (a corner, a bend) is tried again as
// four blocks of half the size, down to kSmallBlock.
constexpr int32_t kBlock = 32;
constexpr int32_t kSmallBlock = 16;
// Pixels up to this far from an edge are fitted: the ramp of Blackman-Harris
// 2.5 (Gaussian 1.7, Box 5) at any slant lies within it.
constexpr double kReach = 3.5;
// Crossings are looked for this far beyond the block, so that a corner or a
// second edge whose ramp reaches into the block rules the block out.
constexpr int32_t kMargin = 4;
// Crossings of 0.5 a block must hold per pixel of its side, and the share
// of its side their line must span.
constexpr double kMinCrossings = 0.375;
constexpr double kMinSpan = 0.5;
// A coverage step smaller than this between neighbours is no crossing: it is
// along the edge, where the crossing's position says little.
constexpr double kMinStep = 0.05;
// How far the crossings may stray from their line, in pixels: more is a
// corner or two edges. Interpolating between pixel centres across a sharp
// ramp misplaces a crossing by up to a fifth of a pixel, back and forth
// along the edge; a curve bends the crossings steadily, and a parabola
// through them that departs from its chord by more than kMaxSagitta pixels
// is a curve too bent to fit as a straight edge (the bend would pass for
// blur).
constexpr double kLineRms = 0.2, kLineMax = 0.5;
constexpr double kMaxSagitta = 0.1;
// The widest gap between the offsets of the pixels within a pixel of the
// edge: an edge along a row or a diagonal samples only a few offsets.
constexpr double kMaxPhaseGap = 0.15;
// A segment's fit must leave no more than this rms on its ramp: sampling
// noise of a render at 64 samples per pixel stays below it, a ramp that is
// not one edge's does not.
constexpr double kMaxSegmentRms = 0.1;
// Observed coverage strictly inside this band counts as on the ramp.
constexpr double kRampLow = 0.004, kRampHigh = 0.996;
// Edges whose segments' widths differ by more than this share (and their
// noise) vary along the edge; edges wider than the sharpest by more than
// this share (and their noise) are soft.
constexpr double kWidthVaries = 0.08;
constexpr double kWidthSoft = 0.10;
// Two segments lie on one edge when their normals agree within this angle
// and each centre lies within this distance of the other's line.
constexpr double kSameEdgeDegrees = 2.0;
constexpr double kSameEdgeDistance = 0.75;

// Edge responses are tabulated for the normal's angle from the nearest axis
// (0 to 45 degrees) in steps of this many degrees.
constexpr double kAngleStep = 0.25;
constexpr int32_t kAngleBins = static_cast<int32_t>(45.0 / kAngleStep) + 1;
constexpr int32_t kProfileSteps = 2048;  // the 1D profile's cumulative table
constexpr int32_t kResponseSteps = 512;  // the edge response table
constexpr int32_t kAcrossSteps = 128;    // quadrature across the edge's direction

constexpr double kInf = std::numeric_limits<double>::infinity();

// The shape's profile at width 1, normalised to unit area, and its
// cumulative distribution. Every shape's profile at width w is the one at
// width 1 stretched by w, so one table per shape serves every width.
struct UnitProfile {
    PixelFilter shape = PixelFilter::BlackmanHarris;
    double radius = 0, step = 0, area = 0;
    std::vector<double> profile, cumulative;  // at -radius + i step

    explicit UnitProfile(PixelFilter s) : shape(s), radius(pixel_filter_radius(s, 1.0)) {
        step = 2.0 * radius / kProfileSteps;
        profile.assign(kProfileSteps + 1, 0.0);
        cumulative.assign(kProfileSteps + 1, 0.0);
        for (int32_t i = 0; i <= kProfileSteps; ++i) profile[i] = pixel_filter_profile(s, 1.0, -radius + i * step);
        for (int32_t i = 1; i <= kProfileSteps; ++i)
            cumulative[i] = cumulative[i - 1] + 0.5 * (profile[i - 1] + profile[i]) * step;
        area = cumulative.back();
        for (int32_t i = 0; i <= kProfileSteps; ++i) profile[i] /= area, cumulative[i] /= area;
    }
    // The normalised profile and its cumulative distribution at u, from the
    // tables; 0 (and 0 or 1) beyond the radius.
    double density(double u) const { return std::fabs(u) < radius ? lookup(profile, u) : 0.0; }
    double cdf(double u) const {
        if (!(u > -radius)) return 0.0;
        if (!(u < radius)) return 1.0;
        return lookup(cumulative, u);
    }

private:
    double lookup(const std::vector<double>& t, double u) const {
        const double x = (u + radius) / step;
        const int32_t i = std::clamp(static_cast<int32_t>(x), 0, kProfileSteps - 1);
        return t[i] + (x - i) * (t[i + 1] - t[i]);
    }
};

// The edge response at width 1 for an edge whose normal makes angle alpha
// with the nearest axis: the distribution of the separable filter projected
// onto the normal, cos(alpha) X + sin(alpha) Y for X, Y drawn from the
// profile, and its density. Integrated along the smaller of the two terms,
// so the other's cumulative table does the rest even at alpha 0.
struct EdgeResponse {
    double reach = 0, step = 0;    // the response runs from 0 at -reach to 1 at +reach
    std::vector<double> cdf, pdf;  // at -reach + i step

    EdgeResponse(const UnitProfile& p, double alpha) {
        const double c = std::cos(alpha), s = std::sin(alpha);
        reach = p.radius * (c + s);
        step = 2.0 * reach / kResponseSteps;
        cdf.assign(kResponseSteps + 1, 0.0);
        pdf.assign(kResponseSteps + 1, 0.0);
        const double dy = 2.0 * p.radius / kAcrossSteps;
        for (int32_t j = 0; j < kAcrossSteps; ++j) {
            const double y = -p.radius + (j + 0.5) * dy;
            const double wy = p.density(y) * dy;
            if (wy == 0.0) continue;
            for (int32_t i = 0; i <= kResponseSteps; ++i) {
                const double x = (-reach + i * step - s * y) / c;
                cdf[i] += wy * p.cdf(x);
                pdf[i] += wy * p.density(x) / c;
            }
        }
        const double end = cdf.back();
        for (int32_t i = 0; i <= kResponseSteps; ++i) cdf[i] /= end, pdf[i] /= end;
    }
    // The response and its slope at z (units of the width).
    void at(double z, double& value, double& slope) const {
        if (!(z > -reach)) value = 0.0, slope = 0.0;
        else if (!(z < reach)) value = 1.0, slope = 0.0;
        else {
            const double t = (z + reach) / step;
            const int32_t i = std::min(static_cast<int32_t>(t), kResponseSteps - 1);
            const double f = t - i;
            value = cdf[i] + f * (cdf[i + 1] - cdf[i]);
            slope = pdf[i] + f * (pdf[i + 1] - pdf[i]);
        }
    }
};

// Responses made when a segment first needs them, per shape and angle.
class Responses {
public:
    Responses() {
        for (int32_t k = 0; k < kPixelFilterShapes; ++k) profiles_.emplace_back(static_cast<PixelFilter>(k));
        tables_.resize(static_cast<size_t>(kPixelFilterShapes * kAngleBins));
    }
    const EdgeResponse& get(int32_t shape, int32_t bin) {
        std::unique_ptr<EdgeResponse>& t = tables_[static_cast<size_t>(shape * kAngleBins + bin)];
        if (!t) t = std::make_unique<EdgeResponse>(profiles_[shape], bin * kAngleStep * std::numbers::pi / 180.0);
        return *t;
    }

private:
    std::vector<UnitProfile> profiles_;
    std::vector<std::unique_ptr<EdgeResponse>> tables_;
};

// One pixel near an edge: its centre's signed distance from the edge line
// (positive on the covered side), its position along the line from the
// crossings' centroid, and its coverage.
struct EdgeSample {
    double d = 0, t = 0, m = 0;
};

// Where the edge lies against the line found from the crossings: the
// distance is d - offset - tilt t. The crossings' line leans a little where
// interpolation misplaces them by the same amount all along a barely
// slanted edge; left uncorrected, that lean would pass for blur.
struct EdgePlace {
    double offset = 0, tilt = 0;
};

struct SegmentFit {
    double width = 0, rms = kInf, width_error = kInf;
    EdgePlace place;
};

// A straight stretch of edge within one block: the line n . p = c with n
// (unit) pointing into the covered side, its pixels, and each shape's fit.
struct Segment {
    double nx = 0, ny = 0, c = 0;
    double cx = 0, cy = 0;  // the crossings' centroid
    int32_t bin = 0;        // the normal's angle from the nearest axis, in kAngleStep
    std::vector<EdgeSample> samples;
    std::vector<uint8_t> inlier;
    std::array<SegmentFit, kPixelFilterShapes> fit{};
    int32_t edge = -1;
};

struct Coverage {
    const std::vector<float>& values;
    int32_t width, height;
    double at(int32_t x, int32_t y) const {
        const float v = values[static_cast<size_t>(y) * width + x];
        return std::isfinite(v) ? v : 0.0;
    }
};

struct Crossing {
    double x, y;
    bool inner;
};

// How far a parabola fitted to points (t, r) departs from its chord across
// the points' span of t.
double sagitta(const std::vector<double>& t, const std::vector<double>& r) {
    double lo = kInf, hi = -kInf;
    for (double x : t) lo = std::min(lo, x), hi = std::max(hi, x);
    const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
    if (!(half > 0.0)) return 0.0;
    // Normal equations of r = a + b u + k u^2 in u = (t - mid) / half.
    double s[5] = {0, 0, 0, 0, 0}, q[3] = {0, 0, 0};
    for (size_t i = 0; i < t.size(); ++i) {
        const double u = (t[i] - mid) / half;
        double p = 1.0;
        for (int k = 0; k < 5; ++k) {
            if (k < 3) q[k] += p * r[i];
            s[k] += p;
            p *= u;
        }
    }
    const auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    const double d = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
    if (!(std::fabs(d) > 1e-12)) return 0.0;
    const double k = det3(s[0], s[1], q[0], s[1], s[2], q[1], s[2], s[3], q[2]) / d;
    return std::fabs(k);  // at u = +-1 the parabola departs from its chord by |k|
}

// Where coverage crosses 0.5 between horizontal and vertical neighbours in
// the block and its margin, by linear interpolation between pixel centres.
std::vector<Crossing> crossings(const Coverage& cov, int32_t bx, int32_t by, int32_t side) {
    std::vector<Crossing> out;
    const int32_t x0 = std::max(0, bx - kMargin), x1 = std::min(cov.width, bx + side + kMargin);
    const int32_t y0 = std::max(0, by - kMargin), y1 = std::min(cov.height, by + side + kMargin);
    const auto add = [&](double m0, double m1, double x, double y, double dx, double dy) {
        if ((m0 < 0.5) == (m1 < 0.5) || std::fabs(m1 - m0) < kMinStep) return;
        const double t = (0.5 - m0) / (m1 - m0);
        const double px = x + 0.5 + t * dx, py = y + 0.5 + t * dy;
        out.push_back({px, py, px >= bx && px < bx + side && py >= by && py < by + side});
    };
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const double m = cov.at(x, y);
            if (x + 1 < x1) add(m, cov.at(x + 1, y), x, y, 1.0, 0.0);
            if (y + 1 < y1) add(m, cov.at(x, y + 1), x, y, 0.0, 1.0);
        }
    return out;
}

// What a block holds: too few crossings to say; crossings that are not one
// straight line (worth trying in smaller blocks); a segment; a line whose
// pixels cannot be fitted (too few on the ramp, or offsets too sparse).
enum class Found { Nothing, NotOneLine, Segment, Unfit };

// The segment of the block of side `side` at (bx, by), when its crossings
// lie on one straight line that spans the block, its ramp is sampled at
// dense offsets and the line is slanted.
Found find_segment(const Coverage& cov, int32_t bx, int32_t by, int32_t side, Segment& seg) {
    const std::vector<Crossing> points = crossings(cov, bx, by, side);
    int32_t inner = 0;
    double mx = 0, my = 0;
    for (const Crossing& p : points) {
        inner += p.inner ? 1 : 0;
        mx += p.x, my += p.y;
    }
    if (inner < kMinCrossings * side) return Found::Nothing;
    mx /= points.size(), my /= points.size();
    double sxx = 0, sxy = 0, syy = 0;
    for (const Crossing& p : points) {
        sxx += (p.x - mx) * (p.x - mx), sxy += (p.x - mx) * (p.y - my), syy += (p.y - my) * (p.y - my);
    }
    const double phi = 0.5 * std::atan2(2.0 * sxy, sxx - syy);  // the line's direction
    const double tx = std::cos(phi), ty = std::sin(phi);
    double nx = -ty, ny = tx;
    double sum2 = 0, worst = 0, lo = kInf, hi = -kInf;
    std::vector<double> along(points.size()), across(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Crossing& p = points[i];
        across[i] = nx * (p.x - mx) + ny * (p.y - my);
        along[i] = tx * (p.x - mx) + ty * (p.y - my);
        sum2 += across[i] * across[i];
        worst = std::max(worst, std::fabs(across[i]));
        if (p.inner) lo = std::min(lo, along[i]), hi = std::max(hi, along[i]);
    }
    if (std::sqrt(sum2 / points.size()) > kLineRms || worst > kLineMax || hi - lo < kMinSpan * side ||
        sagitta(along, across) > kMaxSagitta)
        return Found::NotOneLine;

    // Which side is covered: coverage grows along n.
    double covered_side = 0;
    for (int32_t y = by; y < std::min(cov.height, by + side); ++y)
        for (int32_t x = bx; x < std::min(cov.width, bx + side); ++x) {
            const double d = nx * (x + 0.5 - mx) + ny * (y + 0.5 - my);
            if (std::fabs(d) <= 1.5) covered_side += (cov.at(x, y) - 0.5) * d;
        }
    if (covered_side < 0) nx = -nx, ny = -ny;
    seg.nx = nx, seg.ny = ny, seg.cx = mx, seg.cy = my;
    seg.c = nx * mx + ny * my;
    const double a = std::atan2(std::fabs(ny), std::fabs(nx)) * 180.0 / std::numbers::pi;
    seg.bin = static_cast<int32_t>(std::lround(std::min(a, 90.0 - a) / kAngleStep));

    std::vector<double> near;
    int32_t ramp = 0;
    for (int32_t y = by; y < std::min(cov.height, by + side); ++y)
        for (int32_t x = bx; x < std::min(cov.width, bx + side); ++x) {
            const double d = nx * (x + 0.5) + ny * (y + 0.5) - seg.c;
            if (std::fabs(d) > kReach) continue;
            const double m = cov.at(x, y);
            seg.samples.push_back({d, tx * (x + 0.5 - mx) + ty * (y + 0.5 - my), m});
            if (std::fabs(d) <= 1.0) near.push_back(d);
            ramp += m > kRampLow && m < kRampHigh ? 1 : 0;
        }
    if (ramp < 8 || near.size() < 8) return Found::Unfit;
    std::sort(near.begin(), near.end());
    double gap = std::max(near.front() + 1.0, 1.0 - near.back());
    for (size_t i = 1; i < near.size(); ++i) gap = std::max(gap, near[i] - near[i - 1]);
    if (gap > kMaxPhaseGap) return Found::Unfit;
    seg.inlier.assign(seg.samples.size(), 1);
    return Found::Segment;
}

// Sum of squared residuals of coverage against the response at width w,
// with the edge placed at `at`; with `rms_ramp`, the rms over samples on the
// ramp too.
double residual_sum(const std::vector<EdgeSample>& s, const std::vector<uint8_t>& inlier, const EdgeResponse& r,
                    double w, EdgePlace at, double* rms_ramp = nullptr) {
    double sum = 0, ramp = 0;
    int64_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!inlier[i]) continue;
        double g, slope;
        r.at((s[i].d - at.offset - at.tilt * s[i].t) / w, g, slope);
        const double e = s[i].m - g;
        sum += e * e;
        if (s[i].m > kRampLow && s[i].m < kRampHigh) ramp += e * e, ++n;
    }
    if (rms_ramp) *rms_ramp = n > 0 ? std::sqrt(ramp / n) : kInf;
    return sum;
}

// Solves the 3 x 3 system a x = b (symmetric a) by Cramer's rule; false
// when it is singular.
bool solve3(const double a[3][3], const double b[3], double x[3]) {
    const auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(a);
    if (!(std::fabs(d) > 1e-300)) return false;
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = j == k ? b[i] : a[i][j];
        x[k] = det(m) / d;
    }
    return true;
}

// Width and placement of one shape's response fitted to one segment: the
// best of a coarse scan of widths, then damped Gauss-Newton steps in width,
// offset and tilt.
SegmentFit fit_segment(const Segment& seg, const EdgeResponse& r) {
    SegmentFit f;
    double w = 1.0, best = kInf;
    EdgePlace at;
    for (int32_t i = 0; i < 48; ++i) {
        const double trial = 0.05 * std::pow(160.0, i / 47.0);
        const double e = residual_sum(seg.samples, seg.inlier, r, trial, at);
        if (e < best) best = e, w = trial;
    }
    double lambda = 1e-3;
    double a[3][3] = {};
    int64_t n = 0;
    for (int32_t iter = 0; iter < 40; ++iter) {
        double b[3] = {0, 0, 0};
        for (auto& row : a) row[0] = row[1] = row[2] = 0;
        n = 0;
        for (size_t i = 0; i < seg.samples.size(); ++i) {
            if (!seg.inlier[i]) continue;
            const EdgeSample& q = seg.samples[i];
            const double z = (q.d - at.offset - at.tilt * q.t) / w;
            double g, slope;
            r.at(z, g, slope);
            const double e = q.m - g;
            const double j[3] = {-slope * z / w, -slope / w, -slope * q.t / w};
            for (int u = 0; u < 3; ++u) {
                b[u] += j[u] * e;
                for (int v = 0; v < 3; ++v) a[u][v] += j[u] * j[v];
            }
            ++n;
        }
        double damped[3][3], step[3];
        for (int u = 0; u < 3; ++u)
            for (int v = 0; v < 3; ++v) damped[u][v] = a[u][v] * (u == v ? 1.0 + lambda : 1.0);
        if (!solve3(damped, b, step)) break;
        const double nw = std::max(0.02, w + step[0]);
        const EdgePlace next{std::clamp(at.offset + step[1], -1.0, 1.0), std::clamp(at.tilt + step[2], -0.05, 0.05)};
        const double e = residual_sum(seg.samples, seg.inlier, r, nw, next);
        if (e <= best) {
            const bool done = std::fabs(nw - w) < 1e-6 * w && std::fabs(next.offset - at.offset) < 1e-6 &&
                              std::fabs(next.tilt - at.tilt) < 1e-8;
            w = nw, at = next, best = e, lambda = std::max(1e-6, lambda / 4.0);
            if (done) break;
        } else {
            lambda *= 8.0;
            if (lambda > 1e6) break;
        }
    }
    f.width = w;
    f.place = at;
    residual_sum(seg.samples, seg.inlier, r, w, at, &f.rms);
    // The width's standard error: the residual variance times the width's
    // entry of the inverse normal matrix.
    const double unit[3] = {1, 0, 0};
    double inv[3];
    const double dof = static_cast<double>(std::max<int64_t>(n - 3, 1));
    if (solve3(a, unit, inv) && inv[0] > 0.0) f.width_error = std::sqrt(best / dof * inv[0]);
    return f;
}

// Fits every shape to a segment, leaves out pixels the best shape cannot
// explain (a corner's or a stray object's), and fits again. False when no
// shape fits the ramp.
bool fit_shapes(Segment& seg, Responses& responses) {
    for (int32_t k = 0; k < kPixelFilterShapes; ++k) seg.fit[k] = fit_segment(seg, responses.get(k, seg.bin));
    int32_t best = 0;
    for (int32_t k = 1; k < kPixelFilterShapes; ++k)
        if (seg.fit[k].rms < seg.fit[best].rms) best = k;
    const EdgeResponse& r = responses.get(best, seg.bin);
    std::vector<double> err(seg.samples.size());
    std::vector<double> ramp;
    for (size_t i = 0; i < seg.samples.size(); ++i) {
        double g, slope;
        const EdgePlace& at = seg.fit[best].place;
        r.at((seg.samples[i].d - at.offset - at.tilt * seg.samples[i].t) / seg.fit[best].width, g, slope);
        err[i] = std::fabs(seg.samples[i].m - g);
        if (seg.samples[i].m > kRampLow && seg.samples[i].m < kRampHigh) ramp.push_back(err[i]);
    }
    if (ramp.empty()) return false;
    std::nth_element(ramp.begin(), ramp.begin() + ramp.size() / 2, ramp.end());
    const double limit = std::max(0.02, 6.0 * 1.4826 * ramp[ramp.size() / 2]);
    bool dropped = false;
    for (size_t i = 0; i < err.size(); ++i)
        if (err[i] > limit) seg.inlier[i] = 0, dropped = true;
    if (dropped)
        for (int32_t k = 0; k < kPixelFilterShapes; ++k) seg.fit[k] = fit_segment(seg, responses.get(k, seg.bin));
    const SegmentFit& f = seg.fit[best];
    return f.rms <= kMaxSegmentRms && f.width > 0.05 && f.width < 8.0 && std::isfinite(f.width_error);
}

int32_t find_root(std::vector<int32_t>& parent, int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Joins segments on one line into edges; returns the number of edges.
int32_t group_edges(std::vector<Segment>& segs) {
    std::vector<int32_t> parent(segs.size());
    std::iota(parent.begin(), parent.end(), 0);
    const double same = std::cos(kSameEdgeDegrees * std::numbers::pi / 180.0);
    for (size_t i = 0; i < segs.size(); ++i)
        for (size_t j = i + 1; j < segs.size(); ++j) {
            const Segment &a = segs[i], &b = segs[j];
            if (a.nx * b.nx + a.ny * b.ny < same) continue;
            if (std::fabs(a.nx * b.cx + a.ny * b.cy - a.c) > kSameEdgeDistance) continue;
            if (std::fabs(b.nx * a.cx + b.ny * a.cy - b.c) > kSameEdgeDistance) continue;
            parent[find_root(parent, static_cast<int32_t>(i))] = find_root(parent, static_cast<int32_t>(j));
        }
    std::vector<int32_t> label(segs.size(), -1);
    int32_t edges = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
        const int32_t root = find_root(parent, static_cast<int32_t>(i));
        if (label[root] < 0) label[root] = edges++;
        segs[i].edge = label[root];
    }
    return edges;
}

// Keeps the segments of sharp edges: an edge's width (the default shape's,
// which orders edges as well as any) must not vary along it, and must be
// within kWidthSoft of the sharpest edge's. Returns the edges kept; counts
// the edges left out in `soft`.
int32_t keep_sharp(std::vector<Segment>& segs, int32_t edges, int32_t& soft) {
    const int32_t k = static_cast<int32_t>(default_choice<PixelFilter>());
    struct Edge {
        double lo = kInf, hi = 0, sum = 0, err2 = 0, lo_err = 0, hi_err = 0;
        int32_t n = 0;
        bool varies = false;
    };
    std::vector<Edge> e(static_cast<size_t>(edges));
    for (const Segment& s : segs) {
        Edge& g = e[s.edge];
        const SegmentFit& f = s.fit[k];
        if (f.width < g.lo) g.lo = f.width, g.lo_err = f.width_error;
        if (f.width > g.hi) g.hi = f.width, g.hi_err = f.width_error;
        g.sum += f.width, g.err2 += f.width_error * f.width_error, ++g.n;
    }
    double sharpest = kInf, sharpest_err = 0;
    for (Edge& g : e) {
        const double mean = g.sum / g.n;
        const double noise = 3.0 * std::hypot(g.lo_err, g.hi_err);
        g.varies = g.hi - g.lo > std::max(kWidthVaries * mean, noise);
        if (!g.varies && mean < sharpest) sharpest = mean, sharpest_err = std::sqrt(g.err2) / g.n;
    }
    std::vector<uint8_t> keep(e.size(), 0);
    int32_t kept = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        const Edge& g = e[i];
        const double mean = g.sum / g.n, err = std::sqrt(g.err2) / g.n;
        keep[i] = !g.varies && mean <= sharpest * (1.0 + kWidthSoft) + 2.0 * std::hypot(err, sharpest_err);
        kept += keep[i];
    }
    soft = edges - kept;
    std::erase_if(segs, [&](const Segment& s) { return !keep[s.edge]; });
    return kept;
}

// One shape fitted to every segment at once: one width, each segment's own
// placement, alternating Gauss-Newton steps for the placements and the
// width.
ShapeFit fit_pooled(std::vector<Segment>& segs, int32_t k, Responses& responses) {
    ShapeFit out;
    out.shape = static_cast<PixelFilter>(k);
    std::vector<double> widths;
    for (const Segment& s : segs) widths.push_back(s.fit[k].width);
    std::vector<double> sorted = widths;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    double w = sorted[sorted.size() / 2];
    std::vector<EdgePlace> place;
    for (const Segment& s : segs) place.push_back(s.fit[k].place);
    const auto total = [&](double width) {
        double sum = 0;
        for (size_t i = 0; i < segs.size(); ++i)
            sum += residual_sum(segs[i].samples, segs[i].inlier, responses.get(k, segs[i].bin), width, place[i]);
        return sum;
    };
    double a = 0;
    int64_t n = 0;
    for (int32_t iter = 0; iter < 16; ++iter) {
        double bw = 0;
        a = 0, n = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            const Segment& s = segs[i];
            const EdgeResponse& r = responses.get(k, s.bin);
            double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
            for (size_t j = 0; j < s.samples.size(); ++j) {
                if (!s.inlier[j]) continue;
                const EdgeSample& q = s.samples[j];
                const double z = (q.d - place[i].offset - place[i].tilt * q.t) / w;
                double g, slope;
                r.at(z, g, slope);
                const double e = q.m - g, jd = -slope / w, jt = -slope * q.t / w, jw = -slope * z / w;
                a11 += jd * jd, a12 += jd * jt, a22 += jt * jt, b1 += jd * e, b2 += jt * e;
                a += jw * jw, bw += jw * e;
                ++n;
            }
            const double det = a11 * a22 - a12 * a12;
            if (det > 0.0) {
                place[i].offset = std::clamp(place[i].offset + (a22 * b1 - a12 * b2) / det, -1.0, 1.0);
                place[i].tilt = std::clamp(place[i].tilt + (a11 * b2 - a12 * b1) / det, -0.05, 0.05);
            }
        }
        if (!(a > 0.0)) break;
        const double before = total(w);
        double step = bw / a;
        while (std::fabs(step) > 1e-9 * w && total(std::max(0.02, w + step)) > before) step *= 0.5;
        w = std::max(0.02, w + step);
        if (std::fabs(step) < 1e-6 * w) break;
    }
    double ramp = 0, sum = 0;
    int64_t ramp_n = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
        double rms;
        sum += residual_sum(segs[i].samples, segs[i].inlier, responses.get(k, segs[i].bin), w, place[i], &rms);
        int64_t m = 0;
        for (size_t j = 0; j < segs[i].samples.size(); ++j)
            m += segs[i].inlier[j] && segs[i].samples[j].m > kRampLow && segs[i].samples[j].m < kRampHigh;
        if (std::isfinite(rms)) ramp += rms * rms * m, ramp_n += m;
    }
    out.width = w;
    out.rms = ramp_n > 0 ? std::sqrt(ramp / ramp_n) : kInf;
    // The width's uncertainty: the fit's own, or the scatter of the
    // segments' widths where that is larger (the model's misfit shows there).
    const double dof = static_cast<double>(std::max<int64_t>(n - 2 * static_cast<int64_t>(segs.size()) - 1, 1));
    double err = a > 0.0 ? std::sqrt(sum / dof / a) : kInf;
    if (widths.size() >= 2) {
        const double mean = std::accumulate(widths.begin(), widths.end(), 0.0) / widths.size();
        double var = 0;
        for (double x : widths) var += (x - mean) * (x - mean);
        err = std::max(err, std::sqrt(var / (widths.size() - 1) / widths.size()));
    }
    out.width_error = std::max(err, 1e-3 * w);
    return out;
}

// Confidence from how much was measured and how tightly: segments (a few
// give a fair answer, a dozen a firm one), the width's relative uncertainty
// (5 % halves it: a few percent of width hardly changes a render) and
// whether more than one edge agrees.
double confidence_of(const PixelFilterEstimate& e) {
    const double count = 1.0 - std::exp(-e.segments / 2.0);
    const double rel = e.best.width_error / e.best.width;
    const double precision = 1.0 / (1.0 + (rel / 0.05) * (rel / 0.05));
    return count * precision * (e.edges >= 2 ? 1.0 : 0.75);
}

}  // namespace

const char* filter_confidence_word(double confidence) {
    if (confidence >= 0.7) return "high";
    if (confidence >= 0.4) return "medium";
    return "low";
}

PixelFilterEstimate measure_pixel_filter(const std::vector<float>& coverage, int32_t width, int32_t height) {
    PixelFilterEstimate e;
    if (width <= 0 || height <= 0 || coverage.size() < static_cast<size_t>(width) * height) return e;
    const Coverage cov{coverage, width, height};
    Responses responses;
    std::vector<Segment> segs;
    const auto search = [&](auto& self, int32_t bx, int32_t by, int32_t size) -> void {
        Segment s;
        const Found f = find_segment(cov, bx, by, size, s);
        if (f == Found::Segment && fit_shapes(s, responses)) segs.push_back(std::move(s));
        else if (f == Found::NotOneLine && size / 2 >= kSmallBlock)
            for (int32_t k = 0; k < 4; ++k) self(self, bx + (k % 2) * size / 2, by + (k / 2) * size / 2, size / 2);
    };
    for (int32_t by = 0; by < height; by += kBlock)
        for (int32_t bx = 0; bx < width; bx += kBlock) search(search, bx, by, kBlock);
    e.segments_found = static_cast<int32_t>(segs.size());
    if (segs.empty()) return e;
    const int32_t edges = group_edges(segs);
    e.edges = keep_sharp(segs, edges, e.soft_edges);
    e.segments = static_cast<int32_t>(segs.size());
    for (const Segment& s : segs) e.pixels += std::count(s.inlier.begin(), s.inlier.end(), 1);

    for (int32_t k = 0; k < kPixelFilterShapes; ++k) e.fits[k] = fit_pooled(segs, k, responses);
    int32_t best = 0;
    for (int32_t k = 1; k < kPixelFilterShapes; ++k)
        if (e.fits[k].rms < e.fits[best].rms) best = k;
    // The default's shape stands unless another fits clearly better.
    const int32_t dflt = static_cast<int32_t>(default_choice<PixelFilter>());
    if (e.fits[dflt].rms <= kShapesApart * e.fits[best].rms) best = dflt;
    int32_t next = -1;
    for (int32_t k = 0; k < kPixelFilterShapes; ++k)
        if (k != best && (next < 0 || e.fits[k].rms < e.fits[next].rms)) next = k;
    e.best = e.fits[best];
    e.runner_up = e.fits[next];
    e.separation = e.runner_up.rms / std::max(e.best.rms, 1e-9);
    e.shapes_apart = e.separation >= kShapesApart;
    e.sigma = pixel_filter_sigma(e.best.shape, e.best.width);
    e.measured = std::isfinite(e.best.rms);
    e.confidence = e.measured ? confidence_of(e) : 0.0;
    return e;
}

}  // namespace velora
