// The texture footprint of one output pixel, estimated by finite differences
// of the UV pass: how far, in level-0 texels, the texture moves from this
// output pixel to the next along output x and along output y.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "core/views.h"

namespace velora::detail {

// Fills dx (change of texel x, texel y per output pixel along output x) and
// dy (the same along output y) for the output pixel whose centre falls on
// UV-pass pixel (px, py). Texel positions are the unwrapped mapping of each
// pass pixel's straight UV (extent times normalised coordinate, no outside
// mode, no half-texel shift). A pass pixel counts when its mask reaches half
// of the mask level. Neighbours are taken ox = round(step_x) (at least 1)
// pass pixels away; of the forward and backward difference the shorter wins
// (a tie goes forward), so a UV seam or the screen's edge next to the pixel
// does not blow the footprint up; an uncounted neighbour leaves the other
// one, none leaves zero. The difference is then scaled from ox pass pixels to
// one output pixel (step_x / ox). An uncovered centre gives zero for both.
// At most five pass pixels are read.
void footprint(const UVSource& source, const Texture& texture, const Settings& settings, int32_t px, int32_t py,
               double (&dx)[2], double (&dy)[2]);

}  // namespace velora::detail
