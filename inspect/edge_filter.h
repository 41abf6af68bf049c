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
};

// The measurement. `measured` is false when no edge qualified; then only the
// counts of what was looked at mean anything.
struct PixelFilterEstimate {
    bool measured = false;
    // The best fitting shape, or the default's shape when the default's fit
    // is as good as the best within what tells shapes apart.
    ShapeFit best;
    ShapeFit runner_up;  // the next best shape among the others
    double sigma = 0;    // the best shape's standard deviation, pixels
    // The runner-up's rms over the best shape's: above kShapesApart the
    // shapes are told apart.
    double separation = 0;
    bool shapes_apart = false;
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
    std::array<ShapeFit, kPixelFilterShapes> fits{};  // indexed by PixelFilter
};

// A runner-up rms this many times the best's tells the shapes apart.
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
PixelFilterEstimate measure_pixel_filter(const std::vector<float>& coverage, int32_t width, int32_t height);

// "high", "medium" or "low" for a confidence.
const char* filter_confidence_word(double confidence);

}  // namespace velora
