// Seam pixels found from the UV pass alone. Where a screen's UV jumps (a
// cylinder's U running to 1 and starting again at 0, two screens of a video
// wall edge to edge, two UV islands side by side) the renderer's pixel filter
// blends the two sides: the pass pixels along the jump hold a coordinate
// between the two sides' coordinates, which no single lookup can draw. Such a
// pixel lies between neighbours that disagree by far more than the local
// mapping allows; each side's coordinate is its own neighbours' mapping
// extrapolated to the pixel's centre, and the pixel's own value says how much
// of it each side covers.
//
// Units: positions are level-0 texel positions of the pass pixels' straight
// UV (as the footprint takes them: the texture's extent times the mapped
// coordinate, no outside mode), so that every threshold reads in texels
// whatever the UV range. The windows run along pass x and pass y through the
// pixel, one neighbour step apart (the footprint's step). Pure; every test is
// written so that a NaN or infinite position fails it, and nothing here is
// converted to an integer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velora {

// How far a seam window reaches each side of its pixel, in neighbour steps.
inline constexpr int32_t kSeamReach = 3;
inline constexpr int32_t kSeamWindow = 2 * kSeamReach + 1;

// The texel positions of the pass pixels along x (x[k] at k - kSeamReach
// steps to the right) and along y (downward), the centre at kSeamReach in
// both; has_* false where the pass pixel does not count (uncovered, or too
// faintly covered to carry its side's coordinate).
struct SeamWindow {
    double x[kSeamWindow][2] = {};
    bool has_x[kSeamWindow] = {};
    double y[kSeamWindow][2] = {};
    bool has_y[kSeamWindow] = {};
};

// A seam pixel's two sides. `low` is the side of the lower neighbours along
// the axis (left for x, above for y), `high` the other; each is that side's
// texel position extrapolated to the pixel's centre. `share` is the part of
// the pixel the high side covers, in (0, 1); (gx, gy) are the central
// differences of that share one neighbour step away along x and y (one-sided
// where a neighbour does not count), pointing toward the high side.
struct SeamSides {
    bool found = false;
    int32_t axis = 0;  // 0: the jump is read along x, 1: along y
    double low[2] = {}, high[2] = {};
    double share = 0.0;
    double gx = 0.0, gy = 0.0;
};

namespace detail {

// The sides must disagree by this many times the larger step of the local
// mapping between neighbours: a jump, not a steep slope or a curve.
inline constexpr double kSeamJumpRatio = 8.0;
// A pixel's own value may lie this far (as a share of the jump) outside the
// segment between the sides, or off it, and still read as a blend of them.
inline constexpr double kSeamOffSegment = 0.1;
// The neighbours along the axis may go back against the jump by this share:
// a blend grows from one side to the other, noise aside.
inline constexpr double kSeamBackStep = 0.15;

// A length in texels. Positions are bounded (clamped UVs times the
// texture's extent), so the square cannot overflow; NaN stays NaN.
inline double seam_length(double x, double y) { return std::sqrt(x * x + y * y); }

// Where position p lies along the segment from a, of direction d and squared
// length dd: the share of the way, and how far off the line it lies.
inline void seam_project(const double p[2], const double a[2], const double d[2], double dd, double& share,
                         double& off) {
    const double rx = p[0] - a[0], ry = p[1] - a[1];
    share = (rx * d[0] + ry * d[1]) / dd;
    off = seam_length(rx - share * d[0], ry - share * d[1]);
}

// Each side's position at the centre, extrapolated from the two pass pixels
// farthest out on it (the ones nearest the centre may be blends
// themselves), and whether they disagree by a jump: the first test of a
// seam, which only the window's four outer pixels along the axis decide.
struct SeamJump {
    bool jump = false;
    double low[2] = {}, high[2] = {};
    double d[2] = {}, length = 0.0, step = 0.0;
};

inline SeamJump seam_jump(const double p0[2], const double p1[2], const double p5[2], const double p6[2],
                          double floor) {
    SeamJump j;
    constexpr int32_t c = kSeamReach;
    const double gl[2] = {p1[0] - p0[0], p1[1] - p0[1]};
    const double gh[2] = {p6[0] - p5[0], p6[1] - p5[1]};
    j.low[0] = p1[0] + (c - 1) * gl[0], j.low[1] = p1[1] + (c - 1) * gl[1];
    j.high[0] = p5[0] - (c - 1) * gh[0], j.high[1] = p5[1] - (c - 1) * gh[1];
    j.d[0] = j.high[0] - j.low[0], j.d[1] = j.high[1] - j.low[1];
    j.length = seam_length(j.d[0], j.d[1]);
    j.step = std::max(seam_length(gl[0], gl[1]), seam_length(gh[0], gh[1]));
    j.jump = j.length > kSeamJumpRatio * j.step + floor;
    return j;
}

// The sides along one axis of the window: found when both extrapolations
// disagree by a jump and the centre, with its neighbours on the axis, lies
// between them as a blend. `floor` is the smallest jump in texels (the pass's
// own noise and quantisation).
inline SeamSides seam_along(const double (&p)[kSeamWindow][2], const bool (&has)[kSeamWindow], double floor) {
    SeamSides s;
    constexpr int32_t c = kSeamReach;
    for (int32_t k = 0; k < kSeamWindow; ++k)
        if (!has[k]) return s;
    const SeamJump j = seam_jump(p[0], p[1], p[5], p[6], floor);
    if (!j.jump) return s;
    const double(&low)[2] = j.low;
    const double(&high)[2] = j.high;
    const double(&d)[2] = j.d;
    const double jump = j.length, step = j.step;
    const double dd = d[0] * d[0] + d[1] * d[1];

    double w = 0.0, off = 0.0;
    seam_project(p[c], low, d, dd, w, off);
    const double slack = 2.0 * step + floor;
    if (!(w > -kSeamOffSegment && w < 1.0 + kSeamOffSegment && off <= kSeamOffSegment * jump + slack)) return s;
    w = std::clamp(w, 0.0, 1.0);
    // A pixel within a step of one side is drawn well by that side alone.
    const double near = step + 0.5;
    if (!(std::min(w, 1.0 - w) * jump > near)) return s;

    // The neighbours on the axis: on the segment too, and the blend
    // growing from the low side to the high one.
    double wl = 0.0, wh = 0.0, ol = 0.0, oh = 0.0;
    seam_project(p[c - 1], low, d, dd, wl, ol);
    seam_project(p[c + 1], low, d, dd, wh, oh);
    const double loose = 2.0 * kSeamOffSegment * jump + 2.0 * slack;
    if (!(ol <= loose && oh <= loose)) return s;
    if (!(wl <= w + kSeamBackStep && w <= wh + kSeamBackStep)) return s;

    s.found = true;
    s.low[0] = low[0], s.low[1] = low[1];
    s.high[0] = high[0], s.high[1] = high[1];
    s.share = w;
    s.gx = 0.5 * (std::clamp(wh, 0.0, 1.0) - std::clamp(wl, 0.0, 1.0));  // along the axis, for now
    return s;
}

// The share of the high side at position p, held to [0, 1].
inline double seam_share_at(const SeamSides& s, const double p[2]) {
    const double d[2] = {s.high[0] - s.low[0], s.high[1] - s.low[1]};
    double w = 0.0, off = 0.0;
    seam_project(p, s.low, d, d[0] * d[0] + d[1] * d[1], w, off);
    return std::clamp(w, 0.0, 1.0);
}

}  // namespace detail

// The seam through the window's centre pixel, if there is one: read along x
// and along y, the axis across which the blend changes faster wins (the one
// nearer the seam's normal). Not found where the evidence is ambiguous: a
// neighbour that does not count, sides that do not disagree by a jump, a
// centre off the segment between them or within a step of one side, or
// neighbours that go back against the jump (noise, a fold of the mapping, a
// mask edge). `floor` is the smallest jump in texels.
inline SeamSides find_seam(const SeamWindow& win, double floor) {
    SeamSides sx = detail::seam_along(win.x, win.has_x, floor);
    SeamSides sy = detail::seam_along(win.y, win.has_y, floor);
    if (!sx.found && !sy.found) return {};
    const bool along_y = sy.found && (!sx.found || std::fabs(sy.gx) > std::fabs(sx.gx));
    SeamSides s = along_y ? sy : sx;
    s.axis = along_y ? 1 : 0;
    // The other axis' differences, from its nearest neighbours' shares of
    // the same two sides.
    constexpr int32_t c = kSeamReach;
    const double(&q)[kSeamWindow][2] = along_y ? win.x : win.y;
    const bool(&has)[kSeamWindow] = along_y ? win.has_x : win.has_y;
    const double w = s.share;
    const double wf = has[c + 1] ? detail::seam_share_at(s, q[c + 1]) : w;
    const double wb = has[c - 1] ? detail::seam_share_at(s, q[c - 1]) : w;
    const double cross = has[c + 1] && has[c - 1] ? 0.5 * (wf - wb) : wf - wb;
    const double along = s.gx;
    s.gx = along_y ? cross : along;
    s.gy = along_y ? along : cross;
    return s;
}

}  // namespace velora
