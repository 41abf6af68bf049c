// The lane shaders behind shade_in_lanes, each compiled for every
// instruction set in its own file and dispatched there: the direct lookup
// (direct_lanes.cpp), the mip chain (mip_lanes.cpp) and the elliptical
// lookup (ewa_lanes.cpp). Only the entry in
// lanes.cpp calls them, with a run it has checked against lookup.input.
#pragma once

#include <cstdint>

#include "base/views.h"
#include "lanes/lanes.h"

namespace velora::detail {

// The most mip levels (level 0 and the stored ones) the lanes read: no 32-bit
// texel grid makes a longer chain.
inline constexpr int32_t kMaxLaneLevels = 40;

// True when the lanes can read the texture's mip chain (texture.mips set):
// the chain was built for the texture's texel grid, the grid is not empty and
// every stored level's float index fits 32 bits.
bool mip_fits_lanes(const Texture& texture);

// The run through the direct lookup: its centres alone, or n x n samples from
// the cells around it.
bool shade_direct_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a);

// The run through lookup.mips, the footprint from the cells around the run
// or from each pixel's neighbours.
bool shade_mip_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a);

// The run through the elliptical lookup of lookup.mips, the footprint found
// as for shade_mip_lanes.
bool shade_ewa_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a);

}  // namespace velora::detail
