// Statistics of a UV pass as the effect reads it: coverage, whether U and V
// are premultiplied by the mask, the range of straight U and V, the local
// slope and grain of the coordinates, their quantisation, and seams.
//
// Everything reads the pass through the effect's own UV fetch, so a value the
// effect would treat as empty (a NaN coordinate, a negative mask) is empty
// here too. Pixel (x, y) below is a column and row of the pass, 0-based, with
// rows growing downward; "covered" means a mask of at least half the mask
// level (the footprint's rule), "fully covered" at least 0.999 of it (the
// grain cleaner's seed rule). The mask level is taken as 1.
#pragma once

#include <cstdint>
#include <vector>

#include "base/settings.h"
#include "base/shading_rules.h"
#include "base/views.h"

namespace velora {

inline constexpr float kCoveredMask = 0.5f;
inline constexpr float kFullMask = 0.999f;

// The pass fetched once per pixel over the U plane's rectangle: U and V as the
// fetch returns them (premultiplied by the mask), the cleaned mask, and the
// straight coordinates the shader would recover from them (U times the
// reciprocal of max(mask, 0.0001); 0 where the mask is 0), not clamped, so that
// ranges beyond the shader's clamp stay visible.
struct PassSamples {
    int32_t left = 0, top = 0;  // buffer coordinates of pixel (0, 0)
    int32_t width = 0, height = 0;
    std::vector<float> u, v, mask;
    std::vector<float> su, sv;
    // Pixels storing a NaN or infinite U or V, or (when the mask is read) a
    // NaN, infinite or negative mask: the effect takes them as empty.
    int64_t invalid = 0;

    int64_t index(int32_t x, int32_t y) const { return static_cast<int64_t>(y) * width + x; }
    bool inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

PassSamples sample_pass(const UVSource& source, const Settings& settings);

struct CoverageStats {
    int64_t pixels = 0;
    int64_t covered_any = 0;  // mask above 0: the shader draws something
    int64_t covered = 0;      // mask at least 0.5
    int64_t fully = 0;        // mask at least 0.999
    float max_mask = 0.0f;
    int64_t invalid = 0;
    // The mask diagnostic shows such pixels in red.
    bool mask_above_one() const { return max_mask > kMaskAboveOne; }
};

CoverageStats measure_coverage(const PassSamples& pass);

// Slope and grain from a least-squares plane fitted to each 3 x 3 window of
// fully covered pixels. Slopes are in UV per pixel along x (to the right) and
// y (downward); medians over the windows, so seams and stray pixels do not
// move them. Grain is the standard deviation of the scatter about the planes,
// estimated from the median of the windows' residual variances (which are
// chi-square with 6 degrees of freedom for Gaussian grain).
struct SurfaceStats {
    int64_t windows = 0;
    double du_dx = 0, du_dy = 0, dv_dx = 0, dv_dy = 0;
    double u_slope = 0, v_slope = 0;  // median length of each gradient
    double u_grain = 0, v_grain = 0;
};

SurfaceStats measure_surface(const PassSamples& pass);

// The storage precision of U and V, judged on the values of fully covered
// pixels: the coarsest lattice that holds (nearly) all of them.
enum class Quantisation { TooFewValues, Bits8, Bits16, Half, Float };

struct QuantisationStats {
    Quantisation kind = Quantisation::TooFewValues;
    int64_t distinct = 0;      // distinct values of U and V together
    double smallest_step = 0;  // smallest gap between two distinct values
    double step = 0;           // the lattice step at the largest value present
};

QuantisationStats measure_quantisation(const PassSamples& pass);

// Premultiplied or straight, judged at partly covered pixels (mask 0.05 to
// 0.95): their straight coordinate is extrapolated linearly from pairs of
// fully covered pixels beyond them, and each component votes for the form
// (stored = mask x coordinate, or stored = coordinate) that its stored value
// fits better. A component votes only when the two forms differ by well over
// what slope, grain and quantisation could explain. The confidence is the
// lower end of the 95 % Wilson interval of the winning share, so a handful of
// unanimous votes does not give a high confidence.
enum class PremultVerdict { NoSoftEdges, Undecided, Premultiplied, Straight };

struct PremultJudgement {
    PremultVerdict verdict = PremultVerdict::NoSoftEdges;
    int64_t edge_pixels = 0;  // partly covered pixels seen
    int64_t votes = 0;
    int64_t premultiplied_votes = 0;
    double confidence = 0;  // 0..1
};

// `pass` must be fetched as premultiplied, so that u and v are the stored values.
PremultJudgement judge_premultiplication(const PassSamples& pass, const SurfaceStats& surface,
                                         const QuantisationStats& quantisation);

// Straight U and V over covered pixels. `at_frame_edge` tells, for u_min,
// u_max, v_min and v_max in that order, whether some pixel holding that
// extreme lies on the pass's outer row or column: the screen may then go on
// beyond the frame. `end_slope` is the length of the coordinate's gradient
// per pixel at the first pixel holding each extreme, from the smaller of the
// forward and backward differences to covered neighbours along each axis
// (0 without covered neighbours): near a screen's far edge in perspective it
// is steeper than the median slope.
struct UVRangeStats {
    bool any = false;  // at least one covered pixel
    double u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    bool at_frame_edge[4] = {false, false, false, false};
    double end_slope[4] = {0, 0, 0, 0};
};

UVRangeStats measure_uv_range(const PassSamples& pass);

// A seam is where the forward and backward differences of (U, V) at a pixel
// disagree strongly: the longer is more than four times the shorter plus a
// floor for grain and quantisation. Tested along x and y at covered pixels
// whose two neighbours on that axis are covered; a pixel is a seam pixel when
// either axis disagrees. The box spans the seam pixels (right, bottom
// exclusive), in pass pixels.
struct SeamStats {
    int64_t tested = 0;
    int64_t seams = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::vector<uint8_t> flag;  // one per pixel, 1 on a seam
    // Of the seam pixels, those the Elliptical filter draws as both sides
    // ("Draw seams as both sides"): fully covered, with a seam found around
    // them as the effect finds it (see seams_drawn_both).
    int64_t both_sides = 0;
};

SeamStats find_seams(const PassSamples& pass, const SurfaceStats& surface, const QuantisationStats& quantisation);

// The seam pixels (seams.flag) the Elliptical filter at one sample draws as
// both sides: covered to the mask level, their neighbours' straight UV
// taken as texel positions of a texture of texture_w x texture_h texels, and
// a seam found there with the effect's floor for a pass of this quantisation
// step (UV units).
int64_t seams_drawn_both(const PassSamples& pass, const SeamStats& seams, double texture_w, double texture_h,
                         double quantisation_step);

namespace detail {

// True when the float is exactly representable as an IEEE half.
bool is_half_exact(float f);

// Lower end of the 95 % Wilson score interval of `agree` successes in `n`.
double wilson_lower(int64_t agree, int64_t n);

// The value at rank ceil(q n) - 1 of the ascending order (nearest rank);
// reorders `values`. 0 for an empty list.
double quantile(std::vector<double>& values, double q);

}  // namespace detail
}  // namespace velora
