// How large one output pixel is in the texture: the effect's own footprint
// estimate at every covered pixel of the pass, summarised along its long and
// short axes, and drawn as a heatmap a person can read.
#pragma once

#include <cstdint>
#include <vector>

#include "base/settings.h"
#include "base/views.h"

namespace velora {

// Per pass pixel, the lengths in texels of the two footprint vectors the
// effect estimates (change of texel position per output pixel along x and
// along y), ordered: `long_axis` the longer, `short_axis` the shorter, as the
// mipmapped sampler orders them. Rendering at the pass's own resolution, one
// output pixel is one pass pixel. Pixels the footprint treats as uncovered
// (mask below half the mask level) hold -1 in both.
struct TexelMap {
    int32_t width = 0, height = 0;
    std::vector<float> long_axis, short_axis;
};

TexelMap map_texels(const UVSource& source, const Texture& texture, const Settings& settings);

// Anisotropy is long / max(short, 1e-6), the ratio by which the sampler
// chooses its probe count, over the pixels whose short axis is not 0. A pixel is minified when its long axis exceeds
// 1.001 texels, the length above which the mipmapped sampler filters.
struct TexelStats {
    int64_t pixels = 0;
    double long_median = 0, long_p95 = 0, long_p99 = 0, long_max = 0;
    double short_median = 0, short_p95 = 0, short_p99 = 0, short_max = 0;
    double aniso_median = 0, aniso_p95 = 0, aniso_p99 = 0, aniso_max = 0;
    double minified_share = 0;
};

TexelStats summarise_texels(const TexelMap& map);

// Two panels side by side with a 4-pixel black gap, each the size of the
// pass, as 8-bit RGB rows. Both use one colour ramp along log2 of the value:
//   left, texels per pixel on the long axis: dark blue 1/4 or less, cyan 1,
//         green 2, yellow 4, red 16, magenta 64 or more;
//   right, anisotropy: dark blue 1:1, cyan 2:1, yellow 4:1, red 8:1,
//         magenta 16:1 or more (where the sampler's probes run out).
// Uncovered pixels are dark grey. Below the panels, from row `legend_top`
// on, the legend is drawn into the picture on black: under each half a
// title, the colour ramp with its values, and a grey swatch for "not
// covered". A picture narrower than the legend needs is widened with black
// on the right of the panels.
struct Heatmap {
    int32_t width = 0, height = 0;
    int32_t legend_top = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, rows top to bottom
};

Heatmap draw_heatmap(const TexelMap& map);

// The heatmap's key for a person, a few short lines ending in a newline.
const char* heatmap_legend();

namespace detail {

// The heatmap's colour ramp at t in [0, 1]: stops dark blue 0, cyan 1/4,
// green 3/8, yellow 1/2, red 3/4, magenta 1; clamped, NaN at the low end.
void heat_colour(double t, uint8_t rgb[3]);

}  // namespace detail
}  // namespace velora
