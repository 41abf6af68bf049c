// Mipmapped shading in vector lanes: the footprint of each pixel of a run
// (the texel differences to its neighbours in the UV pass), the level of
// detail and probe count it gives, and the bilinear reads of one or two mip
// levels per probe with their blend, worked out across the pixels of the run
// in double lanes for the geometry and float lanes for the colour. Every lane
// does the scalar shader's operations in the scalar order (no fused
// multiply-adds, the same divisions and floors); hypot and log2, which have no
// vector form with the library's exact results, are called lane by lane. The
// colours are those velora::shade_pixel gives, bit for bit.
#pragma once

#include <cstdint>

#include "base/views.h"
#include "core/row_lanes.h"

namespace velora::detail {

// True when the lanes can read the texture's mip chain (texture.mips set):
// the chain was built for the texture's texel grid, the grid is not empty and
// every stored level's float index fits 32 bits. Otherwise the scalar shader
// shades the render.
bool mip_fits_lanes(const Texture& texture);

// The most mip levels (level 0 and the stored ones) the lanes read: no 32-bit
// texel grid makes a longer chain.
inline constexpr int32_t kMaxLaneLevels = 40;

// The straight colours of `count` (at most kLaneSpan) output pixels of a run
// through lookup.mips, from their canonical centre samples u, v, m and the
// cells of the pass rows around the run, which the footprint reads (unit
// steps, cells.n the samples per axis). As shade_samples_in_lanes: the
// arrays hold kLaneSpan entries, the samples past `count` up to the next
// multiple of 16 are read and their colours written but not meant, and false
// (writing nothing) where the lanes decline.
bool shade_mip_in_lanes(const LaneLookup& lookup, const LaneCells& cells, const float* u, const float* v,
                        const float* m, int32_t count, float* r, float* g, float* b, float* a);

// The footprint's neighbours of a run of pixels when the steps between
// output pixels are not 1: for each pixel, the canonical samples of the pass
// pixels ox = neighbour_offset(step_x) to its right and left, then oy below
// and above its centre pixel (u[0..3], v[0..3], m[0..3]), a neighbour
// outside the 32-bit range with mask 0.
struct LaneNeighbours {
    const float* u[4] = {};
    const float* v[4] = {};
    const float* m[4] = {};
    double step_x = 1.0, step_y = 1.0;
};

// The same at one sample a pixel from each pixel's neighbours.
bool shade_mip_neighbours_in_lanes(const LaneLookup& lookup, const LaneNeighbours& neighbours, const float* u,
                                   const float* v, const float* m, int32_t count, float* r, float* g, float* b,
                                   float* a);

}  // namespace velora::detail
