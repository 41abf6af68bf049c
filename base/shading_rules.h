// The numbers of the shading rules, named once: the scalar shader, the lane
// shaders, the footprint, the mipmapped and elliptical lookups and the pass
// analysis all read these, so that every path gives the same result bit for
// bit. Each keeps the precision the rules give it (float or double): a float
// constant widened to double, or the reverse, would change results.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velora {

// The smallest mask a premultiplied UV is divided by: the straight UV of a
// tiny mask shrinks toward 0 instead of blowing up.
inline constexpr float kMaskFloor = 0.0001f;

// Straight UVs are clamped to this range before any lookup: a quarter of the
// unit range beyond each side, which bounds what reaches the samplers.
inline constexpr float kUVClampLow = -0.25f;
inline constexpr float kUVClampHigh = 1.25f;

// The mask level is raised to at least this, so coverage m / level and
// 1 / level stay finite for a level of zero.
inline constexpr float kMaskLevelFloor = 0.000001f;

// A pass pixel counts for the footprint when its mask reaches this share of
// the mask level: fainter edge pixels would pull the footprint off screen.
inline constexpr float kFootprintMaskShare = 0.5f;

// The elliptical filter's last resort for a thinly covered pixel whose
// neighbours are thin too (a soft occluder's edge): neighbours from this
// share of the mask level count. Even in a noisy pass, a footprint from
// faint pixels reads the texture far closer than a point does.
inline constexpr float kThinFootprintShare = 0.01f;

// A supersample whose interpolated mask weight is this or less has no
// coverage around it and takes the pixel's centre UV (double precision).
inline constexpr double kSampleCoverageMin = 1e-6;

// A pixel whose summed alpha is this or less shows no colour: dividing by a
// sum that small would amplify rounding noise.
inline constexpr float kAlphaSumMin = 1e-8f;

// "Diagnostic: mask" shows a mask above this as opaque red: a value clearly
// beyond 1, not a rounding step above it.
inline constexpr float kMaskAboveOne = 1.001f;

// A footprint whose longer axis is at most this many texels (or NaN) is read
// by the direct bilinear lookup rather than filtered (double precision).
inline constexpr double kFilterFootprintMin = 1.001;

// The footprint's shorter axis is taken as at least this many texels when
// it sets the probe count or the anisotropy, so a zero axis divides safely.
inline constexpr double kMinorAxisFloor = 1e-6;

// The mipmapped lookup spreads at most this many probes along the longer
// axis; it bounds the work of any footprint, however long.
inline constexpr int32_t kMaxProbes = 16;

// A UV range at most this wide (or NaN) becomes this wide, so the division
// by it stays finite (double precision).
inline constexpr double kUVRangeFloor = 1e-12;

namespace detail {

// How far the footprint's neighbours lie, in pass pixels, for a step between
// output pixels: the step rounded half away from zero when that is 2 or
// more, else 1; and the factor step / distance that scales a difference over
// that many pass pixels to one output pixel. Rounded in double, so a NaN or
// huge step never reaches an integer conversion. Beyond 2^33 no neighbour can
// have a 32-bit coordinate, so larger distances are all the same.
struct NeighbourOffset {
    int64_t pixels;
    double factor;
};

inline NeighbourOffset neighbour_offset(double step) {
    constexpr double kUnreachable = 8589934592.0;  // 2^33
    const double r = std::round(step);
    if (!(r >= 2.0)) return {1, step};
    return {static_cast<int64_t>(std::min(r, kUnreachable)), step / r};
}

}  // namespace detail
}  // namespace velora
