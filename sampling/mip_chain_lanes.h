// The mip chain's 2 x 2 box average across many texels of a row at once, in
// vector lanes. Every lane does the scalar rule's operations in its order
// (decode, premultiply, ((a + b) + c) + d, times 0.25), so the levels hold
// exactly what the scalar build writes, bit for bit. The instruction set is
// chosen at run time.
#pragma once

#include <cstdint>

namespace velora::detail {

// How the source texels of one row pair are stored.
enum class MipSource : int32_t {
    Argb8,      // the texture's 8-bit pixels: A, R, G, B bytes
    Argb16,     // the texture's 16-bit pixels: A, R, G, B words
    ArgbFloat,  // the texture's float pixels: A, R, G, B floats, straight
    RgbaLevel,  // a stored level: r, g, b, a floats, premultiplied
};

// The output texels 0 .. n - 1 of one level row into `out` (four floats a
// texel), for the largest n the lanes cover (a multiple of the lane count no
// greater than `count`; 0 without vector lanes). row0 and row1 point at
// source texel 0 of the two source rows averaged (the same row where the
// edge repeats); output texel i reads source texels 2i and 2i + 1 of both,
// which must all lie inside their rows. Returns n.
int32_t mip_row_in_lanes(MipSource source, const void* row0, const void* row1, int32_t count, float* out);

}  // namespace velora::detail
