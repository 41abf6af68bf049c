// Shading many pixels of a row at once in vector lanes: a run of output pixels
// goes through the UV-to-texture mapping and the texture lookup together,
// double lanes for the geometry and float lanes for the colour, through the
// direct lookup, the mip chain or the elliptical lookup. Every lane does the
// scalar shader's operations in the scalar order (no fused multiply-adds, the
// same divisions and floors), so the colours are those velora::shade_pixel
// gives, bit for bit. The instruction set is chosen at run time from what the
// processor has.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "base/views.h"
#include "sampling/texture_lookup.h"

namespace velora {
class MipChain;
}

namespace velora::detail {

// Pixels shaded per call; the sample arrays handed in hold this many.
inline constexpr int32_t kLaneSpan = 256;

// What the lanes read for a run of pixels besides their centre samples:
// nothing (one sample a pixel through the direct lookup), the cells of the
// pass rows around the run (supersampling, or the mip chain at unit steps),
// or each pixel's footprint neighbours (the mip chain at other steps).
enum class LaneInput { Centres, Cells, Neighbours };

// The texture lookup of a render and the shader's constants, in the plain
// numbers the lane code reads. Made per row from the texture and the
// settings; see make_lane_lookup.
struct LaneLookup {
    UVMapping mapping{Texture{}, Settings{}};
    LaneInput input = LaneInput::Centres;
    // The texel grid and its treatment.
    int32_t grid_w = 0, grid_h = 0;
    bool black = false;  // Outside Black: points beyond the texture give nothing
    bool folds = false;  // Repeat or Mirror; any other mode clamps
    Outside outside = Outside::Black;
    bool nearest = false;
    // Mipmap through this chain; null: the direct lookup.
    const MipChain* mips = nullptr;
    // The elliptical filter through `mips` instead: the lanes read the
    // texture and the settings the lookup was made from (the pixel filter,
    // and the scalar sampler for the samples they leave to it).
    bool elliptical = false;
    const Texture* texture = nullptr;
    Settings settings;
    // The shader's constants.
    int32_t samples = 1;  // per axis
    float level = 1.0f;
    bool mask_to_alpha = true;
    // The texture's pixels: the grid columns [col_lo, col_hi) and rows
    // [row_lo, row_hi) lie inside the view; every byte offset of a pixel in
    // the view fits 32 bits.
    const unsigned char* data = nullptr;
    int32_t row_bytes = 0;
    int32_t pixel_bytes = 4;
    int32_t origin_x = 0, origin_y = 0;
    int32_t col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
    Decode decode = Decode::Bits8;
};

// Fills `lookup` for shading with these settings, over a pass read at the
// steps (step_x, step_y) between output pixels, and returns true when the
// lanes can shade them: the "Mapped texture" output at up to 8 x 8 samples per
// pixel through the direct lookup, the mip chain or the elliptical lookup,
// with a texture view whose byte offsets fit 32 bits, and unit steps wherever
// the cells around a run are read. lookup.input says what the lanes read.
// Anything else is left to the scalar shader.
bool make_lane_lookup(const Texture& texture, const Settings& settings, double step_x, double step_y,
                      LaneLookup& lookup);

// The canonical samples of the three pass rows y - 1, y, y + 1 around a run
// of output pixels at unit steps, from pass column x_first - 1 on: every
// supersample of those pixels, and the footprint of each, reads only these
// cells.
struct LaneCells {
    int32_t n = 2;  // samples per axis, 1 to 8
    const float* u = nullptr;
    const float* v = nullptr;
    const float* m = nullptr;
    int32_t stride = 0;   // between rows
    int32_t width = 0;    // cells a row: the run's length + 2
    int64_t x_first = 0;  // the run's first pixel; the run stays inside the 32-bit range
    int32_t y = 0;        // the row; y - 1 and y + 1 inside the 32-bit range
    double step_x = 1.0, step_y = 1.0;
};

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

// A run of `count` (at most kLaneSpan) output pixels: their canonical centre
// samples u, v, m, and what lookup.input asks for besides. Every array holds
// kLaneSpan entries; the samples past `count`, up to the next multiple of
// 16, are read but not meant.
struct LaneRun {
    const float* u = nullptr;
    const float* v = nullptr;
    const float* m = nullptr;
    int32_t count = 0;
    const LaneCells* cells = nullptr;            // with LaneInput::Cells
    const LaneNeighbours* neighbours = nullptr;  // with LaneInput::Neighbours
};

// The straight colours of the run's pixels as the shader computes them,
// through the direct lookup, the mip chain or the elliptical lookup as the
// lookup says. The colour arrays hold kLaneSpan entries; the colours past
// `count` are written but not meant. Returns false, writing nothing, when the
// lanes decline: no vector instruction set the lanes are built for, or a run
// the lanes cannot shade (a sample reading outside the cells).
bool shade_in_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a);

// The canonical form of `count` raw samples, in place, as canonical_sample
// gives it (the mask array is not read when "Mask from" is None). The arrays
// hold a whole number of 16 entries past `count`. False, changing nothing,
// where the processor offers no vector instruction set for the lanes.
bool canonical_in_lanes(const Settings& settings, float* u, float* v, float* m, int32_t count);

// Stores `count` straight colours as host pixels (A, R, G, B) at a depth,
// encoded as the row renderer encodes them. The colour arrays hold a whole
// number of 16 entries past `count`. False, writing nothing, where the
// processor offers no vector instruction set for the lanes.
bool encode_in_lanes(const float* r, const float* g, const float* b, const float* a, int32_t count, PixelDepth depth,
                     unsigned char* dst);

}  // namespace velora::detail
