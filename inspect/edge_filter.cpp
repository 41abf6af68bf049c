#include "inspect/edge_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <utility>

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
// The screen's own outline: the coordinates of the fully covered pixels
// behind an edge, from kBehindNear to kBehindFar pixels inside it, fitted by
// a plane and extrapolated to the edge, reach a border of the UV layout
// within kBorderPixels (the observed extent lies up to a pixel inside the
// screen's true one), and that coordinate changes along the edge by at most
// kAlongShare of how it changes across it: the edge follows the border.
constexpr double kBehindNear = 1.5, kBehindFar = 10.0;
constexpr double kBorderPixels = 2.0;
constexpr double kAlongShare = 0.25;
constexpr int32_t kBehindPixels = 12;
// An outline sharper than this (the default shape's width, pixels) can be a
// pixel filter; a whole outline softer is blur of the screen's own.
constexpr double kWidestFilter = 3.0;
// Pixels this close in distance from the edge (a share of the width) see
// the same ramp: their residuals differ by the noise.
constexpr double kNoisePairGap = 0.02;
// The share of the width by which sampling noise of variance 1 (in
// coverage) may move the fitted width. Renders of five scenes at 64 and 128
// samples per pixel read 96 to 136 times the noise's variance narrow; at
// 1024 the same scenes read true.
constexpr double kNoiseShift = 130.0;
// A screen blur whose smaller spread is below this share of the larger is
// one-directional (motion); above kEvenBlur it is even (defocus).
constexpr double kOneWay = 0.35, kEvenBlur = 0.7;
// The normals of an outline's edges spread over enough directions to pin a
// full covariance down when its system's determinant is this share of its
// scale cubed (four edges 90 degrees apart in two pairs give 0).
constexpr double kSpreadNormals = 0.02;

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
// Whether an edge is the screen's own outline, by its coordinates.
enum class Side { Unknown, Outline, Occluder };

struct Segment {
    double nx = 0, ny = 0, c = 0;
    int32_t bx = 0, by = 0, side = 0;  // the block it was found in
    Side kind = Side::Unknown;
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
    seg.bx = bx, seg.by = by, seg.side = side;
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

// Least squares of f = a + b d + c t over pixels at (d, t); false when
// the pixels do not pin the plane down.
struct PlaneFit {
    double s[3][3] = {}, q[3] = {};
    int32_t n = 0;
    void add(double d, double t, double f) {
        const double row[3] = {1.0, d, t};
        for (int i = 0; i < 3; ++i) {
            q[i] += row[i] * f;
            for (int j = 0; j < 3; ++j) s[i][j] += row[i] * row[j];
        }
        ++n;
    }
};

// Whether the segment is the screen's own outline (see kBorderPixels): the
// plane of U and of V over the fully covered pixels behind it, each taken
// to the edge's line at the segment's centre.
Side classify(const Segment& seg, const Coverage& cov, const EdgeCoordinates& uv) {
    const double tx = -seg.ny, ty = seg.nx;
    PlaneFit fu, fv;
    const int32_t reach = static_cast<int32_t>(std::ceil(kBehindFar)) + 1;
    const int32_t x0 = std::max(0, seg.bx - reach), x1 = std::min(cov.width, seg.bx + seg.side + reach);
    const int32_t y0 = std::max(0, seg.by - reach), y1 = std::min(cov.height, seg.by + seg.side + reach);
    const double half = 0.5 * seg.side + kMargin;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const double d = seg.nx * (x + 0.5) + seg.ny * (y + 0.5) - seg.c;
            const double t = tx * (x + 0.5 - seg.cx) + ty * (y + 0.5 - seg.cy);
            if (d < kBehindNear || d > kBehindFar || std::fabs(t) > half) continue;
            const size_t i = static_cast<size_t>(y) * cov.width + x;
            if (!(cov.at(x, y) >= 0.999)) continue;
            const double u = (*uv.u)[i], v = (*uv.v)[i];
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            fu.add(d, t, u);
            fv.add(d, t, v);
        }
    if (fu.n < kBehindPixels) return Side::Unknown;
    double pu[3], pv[3];
    if (!solve3(fu.s, fu.q, pu) || !solve3(fv.s, fv.q, pv)) return Side::Unknown;
    // For each coordinate: the pixels from the edge's line to the border it
    // runs towards, when the edge follows that coordinate's level line.
    const auto near_border = [](const double p[3], double lo, double hi) {
        const double across = p[1], along = p[2];
        if (!(std::fabs(across) > 0.0) || std::fabs(along) > kAlongShare * std::fabs(across)) return false;
        const double border = across > 0.0 ? lo : hi;    // growing inward: the edge is at the low end
        const double pixels = (p[0] - border) / across;  // from the border inward to the edge
        return std::isfinite(pixels) && pixels < kBorderPixels;
    };
    const bool own = near_border(pu, uv.u_min, uv.u_max) || near_border(pv, uv.v_min, uv.v_max);
    return own ? Side::Outline : Side::Occluder;
}

// One edge's width (the default shape's, which orders edges as well as
// any), its uncertainty and direction, and whether it varies along it.
struct EdgeWidth {
    double lo = kInf, hi = 0, sum = 0, err2 = 0, lo_err = 0, hi_err = 0;
    double nx = 0, ny = 0;  // the segments' normals summed
    int32_t n = 0;
    bool varies = false, kept = false;
    double mean() const { return sum / n; }
    double error() const { return std::sqrt(err2) / n; }
};

// Keeps the segments of sharp edges: an edge's width must not vary along
// it, and must be within kWidthSoft of the sharpest edge's. Returns every
// edge's width, `kept` on those kept.
std::vector<EdgeWidth> keep_sharp(std::vector<Segment>& segs, int32_t edges) {
    const int32_t k = static_cast<int32_t>(default_choice<PixelFilter>());
    std::vector<EdgeWidth> e(static_cast<size_t>(edges));
    for (const Segment& s : segs) {
        EdgeWidth& g = e[s.edge];
        const SegmentFit& f = s.fit[k];
        if (f.width < g.lo) g.lo = f.width, g.lo_err = f.width_error;
        if (f.width > g.hi) g.hi = f.width, g.hi_err = f.width_error;
        g.sum += f.width, g.err2 += f.width_error * f.width_error, ++g.n;
        g.nx += s.nx, g.ny += s.ny;
    }
    double sharpest = kInf, sharpest_err = 0;
    for (EdgeWidth& g : e) {
        const double noise = 3.0 * std::hypot(g.lo_err, g.hi_err);
        g.varies = g.hi - g.lo > std::max(kWidthVaries * g.mean(), noise);
        if (!g.varies && g.mean() < sharpest) sharpest = g.mean(), sharpest_err = g.error();
    }
    for (EdgeWidth& g : e)
        g.kept = !g.varies && g.mean() <= sharpest * (1.0 + kWidthSoft) + 2.0 * std::hypot(g.error(), sharpest_err);
    std::erase_if(segs, [&](const Segment& s) { return !e[s.edge].kept; });
    return e;
}

// The blur of the screen's own outline beyond `filter_sigma`: each edge's
// variance across it, less the filter's, fitted by a covariance S with
// n' S n = extra for the edge's normal n (least squares, weighted by the
// edge's segments). When the normals lie along about two directions, S's
// axes are taken along the sharpest edges' normal and across it.
ScreenBlur screen_blur(const std::vector<EdgeWidth>& edges, double filter_sigma) {
    ScreenBlur b;
    const PixelFilter dflt = default_choice<PixelFilter>();
    double a[3][3] = {}, q[3] = {};
    struct Item {
        double nx, ny, extra, w;
    };
    std::vector<Item> items;
    double sharp_x = 0, sharp_y = 0;
    for (const EdgeWidth& g : edges) {
        const double len = std::hypot(g.nx, g.ny);
        if (!(len > 0.0)) continue;
        const double sigma = pixel_filter_sigma(dflt, g.mean());
        const double extra = std::max(0.0, sigma * sigma - filter_sigma * filter_sigma);
        items.push_back({g.nx / len, g.ny / len, extra, static_cast<double>(g.n)});
        if (!g.kept) ++b.soft_edges;
        else {
            // Normals point either way: add them folded onto one half-plane.
            const double sx = g.nx / len, sy = g.ny / len, flip = sx < 0.0 || (sx == 0.0 && sy < 0.0) ? -1.0 : 1.0;
            sharp_x += flip * sx * g.n, sharp_y += flip * sy * g.n;
        }
    }
    if (b.soft_edges == 0 || items.empty()) return b;
    for (const Item& it : items) {
        const double row[3] = {it.nx * it.nx, 2.0 * it.nx * it.ny, it.ny * it.ny};
        for (int i = 0; i < 3; ++i) {
            q[i] += it.w * row[i] * it.extra;
            for (int j = 0; j < 3; ++j) a[i][j] += it.w * row[i] * row[j];
        }
    }
    double sxx = 0, sxy = 0, syy = 0, cov[3];
    // Normals spread over three or more directions pin the covariance
    // down: its system is then far from singular against its own scale.
    const double scale = a[0][0] + a[1][1] + a[2][2];
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (det > kSpreadNormals * scale * scale * scale && solve3(a, q, cov)) {
        sxx = cov[0], sxy = cov[1], syy = cov[2];
    } else {
        // Normals along about two directions (a four-sided screen): the
        // covariance's axes taken along the sharpest edges' normal and
        // across it (or the first edge's, with none sharp), a variance
        // fitted to each.
        double bx = sharp_x, by = sharp_y;
        if (!(std::hypot(bx, by) > 0.0)) bx = items.front().nx, by = items.front().ny;
        const double len = std::hypot(bx, by);
        bx /= len, by /= len;
        double m[2][2] = {}, r[2] = {};
        for (const Item& it : items) {
            const double c = it.nx * bx + it.ny * by, sn = -it.nx * by + it.ny * bx;
            const double row[2] = {c * c, sn * sn};
            for (int i = 0; i < 2; ++i) {
                r[i] += it.w * row[i] * it.extra;
                for (int j = 0; j < 2; ++j) m[i][j] += it.w * row[i] * row[j];
            }
        }
        const double dm = m[0][0] * m[1][1] - m[0][1] * m[1][0];
        double l1 = 0, l2 = 0;
        if (dm > 1e-9 * (m[0][0] + m[1][1]) * (m[0][0] + m[1][1])) {
            l1 = std::max(0.0, (r[0] * m[1][1] - m[0][1] * r[1]) / dm);
            l2 = std::max(0.0, (m[0][0] * r[1] - m[1][0] * r[0]) / dm);
        } else {
            // One direction only: the blur along it.
            l1 = m[0][0] > 0.0 ? std::max(0.0, r[0] / m[0][0]) : 0.0;
        }
        const double ax = -by, ay = bx;  // across the normal
        sxx = l1 * bx * bx + l2 * ax * ax, sxy = l1 * bx * by + l2 * ax * ay, syy = l1 * by * by + l2 * ay * ay;
    }
    // The covariance's axes.
    const double mean = 0.5 * (sxx + syy), diff = 0.5 * (sxx - syy);
    const double r = std::hypot(diff, sxy);
    const double l1 = mean + r, l2 = std::max(0.0, mean - r);
    if (!(l1 > 0.0) || !std::isfinite(l1)) return b;
    b.major = std::sqrt(l1), b.minor = std::sqrt(l2);
    // The angle of the major axis in the frame, rows downward: up positive.
    double angle = 0.5 * std::atan2(-2.0 * sxy, sxx - syy) * 180.0 / std::numbers::pi;
    if (angle < 0.0) angle += 180.0;
    b.angle = angle + 0.0;
    const double share = b.minor / b.major;
    b.kind = share < kOneWay ? BlurKind::Motion : share > kEvenBlur ? BlurKind::Defocus : BlurKind::Mixed;
    return b;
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
    // The noise: the scatter between the residuals of a segment's pixels at
    // nearly the same distance from the edge. The model's own misfit (and a
    // segment's misplacement) changes slowly with distance and cancels in
    // their differences; noise does not.
    std::vector<std::pair<double, double>> by_distance;
    double pairs = 0;
    int64_t pair_n = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
        const EdgeResponse& r = responses.get(k, segs[i].bin);
        by_distance.clear();
        for (size_t j = 0; j < segs[i].samples.size(); ++j) {
            const EdgeSample& q = segs[i].samples[j];
            if (!segs[i].inlier[j] || !(q.m > kRampLow && q.m < kRampHigh)) continue;
            double g, slope;
            r.at((q.d - place[i].offset - place[i].tilt * q.t) / w, g, slope);
            by_distance.emplace_back(q.d - place[i].offset - place[i].tilt * q.t, q.m - g);
        }
        std::sort(by_distance.begin(), by_distance.end());
        for (size_t j = 1; j < by_distance.size(); ++j) {
            if (by_distance[j].first - by_distance[j - 1].first > kNoisePairGap * w) continue;
            const double diff = by_distance[j].second - by_distance[j - 1].second;
            pairs += 0.5 * diff * diff, ++pair_n;
        }
        double rms;
        sum += residual_sum(segs[i].samples, segs[i].inlier, responses.get(k, segs[i].bin), w, place[i], &rms);
        int64_t m = 0;
        for (size_t j = 0; j < segs[i].samples.size(); ++j)
            m += segs[i].inlier[j] && segs[i].samples[j].m > kRampLow && segs[i].samples[j].m < kRampHigh;
        if (std::isfinite(rms)) ramp += rms * rms * m, ramp_n += m;
    }
    out.width = w;
    out.rms = ramp_n > 0 ? std::sqrt(ramp / ramp_n) : kInf;
    out.noise = pair_n > 0 ? std::sqrt(pairs / pair_n) : 0.0;
    out.noise_pairs = pair_n;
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
    // Sampling noise narrows a fitted width by a share that grows with its
    // variance: counted in the uncertainty.
    const double shift = kNoiseShift * out.noise * out.noise * w;
    out.width_error = std::hypot(std::max(err, 1e-3 * w), shift);
    return out;
}

// Confidence from how much was measured and how tightly: segments (a few
// give a fair answer, a dozen a firm one), the width's relative uncertainty
// (5 % halves it: a few percent of width hardly changes a render) and
// whether more than one edge agrees.
double confidence_of(const PixelFilterEstimate& e) {
    const double count = 1.0 - std::exp(-e.segments / 2.0);
    const double rel = e.chosen.width_error / e.chosen.width;
    const double precision = 1.0 / (1.0 + (rel / 0.05) * (rel / 0.05));
    return count * precision * (e.edges >= 2 ? 1.0 : 0.75);
}

}  // namespace

const char* filter_confidence_word(double confidence) {
    if (confidence >= 0.7) return "high";
    if (confidence >= 0.4) return "medium";
    return "low";
}

const char* blur_kind_word(BlurKind kind) {
    switch (kind) {
        case BlurKind::Motion: return "motion";
        case BlurKind::Defocus: return "defocus";
        case BlurKind::Mixed: return "uneven";
        default: return "none";
    }
}

PixelFilterEstimate measure_pixel_filter(const std::vector<float>& coverage, int32_t width, int32_t height,
                                         const EdgeCoordinates* uv) {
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
    if (uv != nullptr && uv->u != nullptr && uv->v != nullptr && uv->u->size() >= coverage.size() &&
        uv->v->size() >= coverage.size()) {
        std::vector<Segment> occluders;
        for (Segment& s : segs) s.kind = classify(s, cov, *uv);
        for (Segment& s : segs)
            if (s.kind == Side::Occluder) occluders.push_back(std::move(s));
        std::erase_if(segs, [](const Segment& s) { return s.kind == Side::Occluder; });
        e.occluder_segments = static_cast<int32_t>(occluders.size());
        e.occluder_edges = group_edges(occluders);
    }
    if (segs.empty()) {
        e.why = e.occluder_segments > 0 ? Unmeasured::OnlyOccluders : Unmeasured::NoEdge;
        return e;
    }
    const int32_t dflt = static_cast<int32_t>(default_choice<PixelFilter>());
    const double default_sigma = pixel_filter_sigma(default_choice<PixelFilter>(), param(kParamPixelFilterWidth).dflt);
    const int32_t edges = group_edges(segs);
    std::vector<EdgeWidth> widths = keep_sharp(segs, edges);
    for (const EdgeWidth& g : widths) e.soft_edges += g.kept ? 0 : 1;
    // Every edge varies along its length (a pan, a surface tilting out of
    // focus): none is sharp enough to show the filter.
    if (segs.empty()) {
        e.why = Unmeasured::AllSoft;
        e.blur = screen_blur(widths, default_sigma);
        return e;
    }
    double sharp_sum = 0;
    int32_t sharp_n = 0;
    for (const EdgeWidth& g : widths)
        if (g.kept) sharp_sum += g.sum, sharp_n += g.n;
    const double sharp_width = sharp_sum / sharp_n;
    if (sharp_width > kWidestFilter) {
        // Even the sharpest edges are wider than a pixel filter: the render
        // blurred the whole screen, and the filter is hidden under it.
        for (EdgeWidth& g : widths) g.kept = false;
        e.why = Unmeasured::OutlineBlurred;
        e.soft_edges = static_cast<int32_t>(widths.size());
        e.blur = screen_blur(widths, default_sigma);
        return e;
    }
    e.blur = screen_blur(widths, pixel_filter_sigma(default_choice<PixelFilter>(), sharp_width));
    e.edges =
        static_cast<int32_t>(std::count_if(widths.begin(), widths.end(), [](const EdgeWidth& g) { return g.kept; }));
    e.segments = static_cast<int32_t>(segs.size());
    for (const Segment& s : segs) e.pixels += std::count(s.inlier.begin(), s.inlier.end(), 1);

    for (int32_t k = 0; k < kPixelFilterShapes; ++k) e.fits[k] = fit_pooled(segs, k, responses);
    // Shapes ranked by rms: the best, then the next best.
    int32_t best = 0;
    for (int32_t k = 1; k < kPixelFilterShapes; ++k)
        if (e.fits[k].rms < e.fits[best].rms) best = k;
    int32_t next = -1;
    for (int32_t k = 0; k < kPixelFilterShapes; ++k)
        if (k != best && (next < 0 || e.fits[k].rms < e.fits[next].rms)) next = k;
    e.best = e.fits[best];
    e.runner_up = e.fits[next];
    e.noise = e.best.noise;
    e.noise_shift = kNoiseShift * e.noise * e.noise;
    // Shapes are told apart by what their fits leave beyond the noise, which
    // at few samples per pixel would otherwise swamp the difference; less
    // than three standard errors of the noise's own estimate counts as none.
    const double nu = e.noise * e.noise;
    const double floor = 3.0 * nu * std::sqrt(2.0 / static_cast<double>(std::max<int64_t>(e.best.noise_pairs, 1)));
    const auto beyond_noise = [&](const ShapeFit& f) { return std::max(f.rms * f.rms - nu, 0.0) + floor + 1e-18; };
    const auto apart = [&](const ShapeFit& worse) { return std::sqrt(beyond_noise(worse) / beyond_noise(e.best)); };
    e.separation = apart(e.runner_up);
    e.shapes_apart = e.separation >= kShapesApart;
    // The default's shape stands unless another fits clearly better.
    e.chosen = apart(e.fits[dflt]) < kShapesApart ? e.fits[dflt] : e.best;
    e.sigma = pixel_filter_sigma(e.chosen.shape, e.chosen.width);
    e.measured = std::isfinite(e.chosen.rms);
    e.why = e.measured ? Unmeasured::None : Unmeasured::NoEdge;
    e.confidence = e.measured ? confidence_of(e) : 0.0;
    return e;
}

}  // namespace velora
