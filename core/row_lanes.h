// Shading many pixels of a row at once in vector lanes: the centre samples of
// a run of pixels go through the UV-to-texture mapping and the direct texture
// lookup together, double lanes for the geometry and float lanes for the
// colour. Every lane does the scalar shader's operations in the scalar order
// (no fused multiply-adds, the same divisions and floors), so the colours are
// those velora::shade_pixel gives, bit for bit. The instruction set is chosen
// at run time from what the processor has.
#pragma once

#include <cstdint>
#include <vector>

#include "base/settings.h"
#include "base/views.h"

namespace velora {
class MipChain;
}

namespace velora::detail {

// Pixels shaded per call; the sample arrays handed in hold this many.
inline constexpr int32_t kLaneSpan = 256;

// The direct texture lookup of a render and the shader's constants, in the
// plain numbers the lane code reads. Made per row from the texture and the
// settings; see make_lane_lookup.
struct LaneLookup {
    // The UV mapping (as UVMapping holds it).
    double u_min = 0.0, v_min = 0.0, du = 1.0, dv = 1.0;
    bool flip_u = false, v_up = false, fine_tune = false, unit_u = true, unit_v = true;
    double move_x = 0.0, move_y = 0.0, scale_x = 1.0, scale_y = 1.0, rot_cos = 1.0, rot_sin = 0.0;
    double extent_x = 0.0, extent_y = 0.0;
    // The texel grid and its treatment.
    int32_t grid_w = 0, grid_h = 0;
    bool black = false;  // Outside Black: points beyond the texture give nothing
    bool folds = false;  // Repeat or Mirror; any other mode clamps
    Outside outside = Outside::Black;
    bool nearest = false;
    // Mipmap through this chain (see row_lanes_mip.h); null: the direct lookup.
    const MipChain* mips = nullptr;
    // The shader's constants.
    int32_t samples = 1;  // per axis
    float level = 1.0f;
    bool mask_to_alpha = true;
    // The texture's pixels: the grid columns [col_lo, col_hi) and rows
    // [row_lo, row_hi) lie inside the view; every byte offset of a pixel in
    // the view fits 32 bits.
    const unsigned char* data = nullptr;
    int32_t row_bytes = 0;
    int32_t origin_x = 0, origin_y = 0;
    int32_t col_lo = 0, col_hi = 0, row_lo = 0, row_hi = 0;
    Decode decode = Decode::Bits8;
};

// Fills `lookup` for shading with these settings and returns true when the
// lanes can shade them: the "Mapped texture" output at up to 8 x 8 samples
// per pixel through the direct lookup or the mip chain (mip_fits_lanes),
// with a texture view whose byte offsets fit 32 bits. Anything else is left
// to the scalar shader. With a chain in use only shade_samples_in_lanes
// shades, from the cells around the run, at any sample count.
bool make_lane_lookup(const Texture& texture, const Settings& settings, LaneLookup& lookup);

// The straight colours of `count` (at most kLaneSpan) output pixels from
// their canonical centre samples u, v, mask, as the shader computes them.
// Every array holds kLaneSpan entries; the samples past `count`, up to the
// next multiple of 16, are read and their colours written but not meant. Returns false, writing nothing, when the
// processor offers no vector instruction set the lanes are built for.
bool shade_centres_in_lanes(const LaneLookup& lookup, const float* u, const float* v, const float* m, int32_t count,
                            float* r, float* g, float* b, float* a);

// The canonical samples of the three pass rows y - 1, y, y + 1 around a run
// of output pixels at unit steps, from pass column x_first - 1 on: every
// supersample of those pixels reads only these cells.
struct LaneCells {
    int32_t n = 2;  // samples per axis, 2 to 8
    const float* u = nullptr;
    const float* v = nullptr;
    const float* m = nullptr;
    int32_t stride = 0;   // between rows
    int32_t width = 0;    // cells a row: the run's length + 2
    int64_t x_first = 0;  // the run's first pixel; the run stays inside the 32-bit range
    int32_t y = 0;        // the row; y - 1 and y + 1 inside the 32-bit range
    double step_x = 1.0, step_y = 1.0;
};

// The same for n x n supersampled pixels (lookup.samples of 2 to 8) from
// the cells around the run: false, writing nothing, where the lanes decline
// (and where a sample would read outside the cells).
bool shade_samples_in_lanes(const LaneLookup& lookup, const LaneCells& cells, const float* u, const float* v,
                            const float* m, int32_t count, float* r, float* g, float* b, float* a);

// The canonical form of `count` raw samples, in place, as canonical_sample
// gives it (the mask array is not read when "Mask from" is None). The arrays
// hold a whole number of 16 entries past `count`. False, changing nothing,
// where shade_centres_in_lanes declines.
bool canonical_in_lanes(const Settings& settings, float* u, float* v, float* m, int32_t count);

// Stores `count` straight colours as host pixels (A, R, G, B) at a depth,
// encoded as the row renderer encodes them. The colour arrays hold a whole
// number of 16 entries past `count`. False, writing nothing, where
// shade_centres_in_lanes declines.
bool encode_in_lanes(const float* r, const float* g, const float* b, const float* a, int32_t count, PixelDepth depth,
                     unsigned char* dst);

// For tests and benches: the vector instruction sets this machine can run
// the lanes on (best last), their names, and forcing one of them for the
// whole process (0 returns to the best; a value not in the list makes the
// lanes decline, so that the scalar path runs). Not for use while rows are
// being rendered on other threads.
std::vector<int64_t> lane_targets();
const char* lane_target_name(int64_t target);
void force_lane_target(int64_t target);

}  // namespace velora::detail
