// The renderer's pixel filter measured from a pass's coverage. A renderer
// draws the coverage of the screen's silhouette through the same pixel filter
// as the picture, so across a straight, sharp edge of the coverage the ramp
// from 0 to 1 is the filter's edge response. Many pixel rows crossing one
// slightly slanted edge sample that ramp at dense sub-pixel offsets from the
// edge (the slanted-edge method of lens testing); each pixel filter shape's
// model response, fitted to those samples, gives its width.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/params.h"

namespace velora {

inline constexpr int32_t kPixelFilterShapes = choice_count(param(kParamPixelFilter));

// One shape's fit over the edges used: its width in the renderer's units
// (base/pixel_filter.h), the width's standard uncertainty, and the rms
// residual in coverage over the pixels on the edges' ramps (coverage between
// 0 and 1, exclusive).
struct ShapeFit {
    PixelFilter shape = PixelFilter::BlackmanHarris;
    double width = 0, width_error = 0, rms = 0;
    // The rms on the ramps that the pass's sampling noise alone leaves, and
    // the pairs of pixels it was estimated from.
    double noise = 0;
    int64_t noise_pairs = 0;
};

// Blur the render gave the screen itself, beyond the pixel filter: a soft
// outline of the screen's own (depth of field, motion). Measured as the
// extra variance of each outline edge's ramp across it, fitted by one 2 x 2
// covariance: `major` and `minor` are its standard deviations in pixels
// along `angle` (degrees counter-clockwise from the frame's right, up
// positive, 0 to 180) and across it.
enum class BlurKind { None, Motion, Defocus, Mixed };

struct ScreenBlur {
    BlurKind kind = BlurKind::None;
    double angle = 0, major = 0, minor = 0;
    int32_t soft_edges = 0;  // outline edges softer than the pixel filter
};

// Why a measurement gave no pixel filter.
enum class Unmeasured {
    None,           // it was measured
    NoEdge,         // no straight, slanted edge of the screen's outline
    OnlyOccluders,  // the straight edges found are all where something passes in front of the screen
    AllSoft,        // every edge of the outline varies in softness along it
    OutlineBlurred  // the whole outline is softer than a pixel filter makes it: blur of the screen's own
};

// The measurement. `measured` is false when no edge qualified; then only the
// counts of what was looked at mean anything.
struct PixelFilterEstimate {
    bool measured = false;
    Unmeasured why = Unmeasured::NoEdge;
    ShapeFit best;       // the shape that fits best
    ShapeFit runner_up;  // the next best: never a lower rms than `best`
    // The fit the advice goes by: `best`, or the default's shape at its own
    // fitted width when the shapes are not told apart.
    ShapeFit chosen;
    double sigma = 0;  // the chosen shape's standard deviation, pixels
    // How far the runner-up's fit is from the best's: its rms over the
    // best's, each less the rms that sampling noise alone leaves. At
    // kShapesApart or above the shapes are told apart.
    double separation = 0;
    bool shapes_apart = false;
    // The rms in coverage that the pass's own sampling noise leaves on the
    // ramps, and the share of the width by which it may shift the measure.
    double noise = 0, noise_shift = 0;
    // 0..1, from the number of segments and edges and the width's relative
    // uncertainty.
    double confidence = 0;
    int32_t segments = 0;  // straight stretches of edge used
    int32_t edges = 0;     // the lines they lie on
    int64_t pixels = 0;    // pixels of those segments used in the fit
    // Straight, slanted segments found, and edges left out as soft (wider
    // than the sharpest ones, or of a width that varies along them).
    int32_t segments_found = 0;
    int32_t soft_edges = 0;
    // Straight edges that are not the screen's own outline but where
    // something in front of it crosses it, left out, and their segments.
    int32_t occluder_edges = 0, occluder_segments = 0;
    ScreenBlur blur;
    std::array<ShapeFit, kPixelFilterShapes> fits{};  // indexed by PixelFilter
};

// A runner-up rms this many times the best's (beyond the noise) tells the
// shapes apart.
inline constexpr double kShapesApart = 1.25;

// Measures the filter from a coverage plane of `width` x `height` floats, row
// by row (rows downward; pixel (x, y) centred at (x + 0.5, y + 0.5)), 0 where
// nothing is covered and 1 where the screen covers the whole filter. NaN
// counts as 0. Straight segments are looked for in 32-pixel blocks, and in
// 16-pixel quarters of those whose crossings are not one line: blocks
// holding a corner, a curve, two edges, an edge along a pixel row or column
// or exactly diagonal (whose pixels sample only a few offsets from it), or a
// ramp that no shape fits are not used. About 55 ms for a 1920 x 1080 frame
// of a screen with four long edges.
//
// With `uv`, only the screen's own outline is measured: an edge where the
// straight coordinates of the fully covered pixels behind it, extrapolated
// to the edge, reach the border of the screen's UV layout along the edge.
// Where they stay inside it, something in front of the screen ends there.
struct EdgeCoordinates {
    const std::vector<float>* u = nullptr;  // straight U and V, laid out as the coverage
    const std::vector<float>* v = nullptr;
    double u_min = 0, u_max = 0, v_min = 0, v_max = 0;  // the layout's extent
};

PixelFilterEstimate measure_pixel_filter(const std::vector<float>& coverage, int32_t width, int32_t height,
                                         const EdgeCoordinates* uv = nullptr);

// "high", "medium" or "low" for a confidence.
const char* filter_confidence_word(double confidence);

// "motion", "defocus", "uneven" or "none".
const char* blur_kind_word(BlurKind kind);

}  // namespace velora
