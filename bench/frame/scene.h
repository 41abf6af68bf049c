// The benchmark's inputs, made procedurally and deterministically: a float UV
// pass of a slightly curved screen seen in perspective, and a test card full of
// fine detail. Any program may reuse them (a frame benchmark, a soak render of
// an 8K pass); the same sizes always give the same bytes on one machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velora::bench {

// A UV pass as a renderer writes it into an EXR: one float plane per channel,
// rows top to bottom. U and V are premultiplied by the coverage, V = 0 is the
// bottom of the texture, and the coverage is stored in both blue and alpha, so
// `mask` serves as either plane.
struct UVPass {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> u;     // red: U times coverage
    std::vector<float> v;     // green: V times coverage
    std::vector<float> mask;  // blue and alpha: coverage, 0 to 1
    // U and V as stored, times this, are the screen's coordinates (up to
    // whole numbers, which a repeating texture does not show). A pass whose
    // coordinates run beyond 0..1 is stored shrunk into 0..1, as the effect
    // reads only about a quarter beyond each side of it; "U max" and "V max"
    // of 1 / uv_scale give the screen back.
    double uv_scale = 1.0;

    size_t index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * width + x; }
};

// Makes the pass of a 16:9 screen, bent like a curved monitor (a section of a
// vertical cylinder, concave towards the camera), turned and tilted away from a
// pinhole camera so that it covers about 60 % of the frame with every edge in
// view. The scene scales with the frame: a 3840 x 2160 pass shows the same
// screen as a 1920 x 1080 one. Pixels whose corners all see the screen take U
// and V from the ray through their centre, with coverage 1; pixels on or next
// to an edge are box filtered over `edge_samples` x `edge_samples` rays, so
// edge coverage is fractional and U, V carry it premultiplied. Rows are made on
// up to `threads` threads (0: all cores); the result does not depend on it.
UVPass make_uv_pass(int32_t width, int32_t height, int edge_samples = 8, unsigned threads = 0);

// Other views the frame benchmark times beside the bench screen. Every one
// but Bench shows the card under the effect's "Repeat"; the minified and
// grazing ones repeat it many times over, their coordinates stored shrunk
// into 0..1 (UVPass::uv_scale):
// - Minified4, Minified10, Minified25: a flat screen filling the frame,
//   rolled 5 degrees, the card repeated on it so that a 1920-wide frame
//   shows 4, 10 or 25 texels of the 1920 x 1080 card per pixel, the same
//   along both axes everywhere;
// - Grazing: a flat screen tipped 76 degrees back and turned 20, the card
//   repeated on it: about 2.5 by 10 texels per pixel at the frame's centre,
//   denser towards its far edge, above which the frame is empty;
// - Seam: the bench screen with the card twice across it, U running 0 to 1
//   on each half, so that it jumps from 1 to 0 in the middle (two UV
//   islands; the pixels across the jump are box filtered like the edges,
//   so they hold the blend of both sides as a renderer writes it);
// - Folded: the same screen with U running back from 1 to 0 on the right
//   half (the card mirrored there) and the same pixels box filtered: a pass
//   of the same footprints and coordinates in 0..1 without the jump, the
//   seam's cost measured against it.
enum class View { Bench, Minified4, Minified10, Minified25, Grazing, Seam, Folded };

UVPass make_view_pass(View view, int32_t width, int32_t height, int edge_samples = 8, unsigned threads = 0);

// Texels per pixel of a minified view at 1920 pixels wide (0 for the others).
double minification(View view);

// A straight-alpha test card in the host's channel order (A, R, G, B per
// pixel), rows top to bottom, in 8-bit and as the same values in float
// (code / 255). It holds what tells filters apart: one-pixel lines and grids,
// checkers of 1 to 16 pixels, a zone plate, a Siemens star, rows of
// glyph-like 5 x 7 marks at two sizes, colour bars and ramps, and one cell
// whose alpha ramps from 0 to 1 so premultiplication is exercised.
struct TestCard {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb8;
    std::vector<float> argb32;
};

TestCard make_test_card(int32_t width = 1920, int32_t height = 1080);

// Fraction of the pass's area the screen covers (the mean of the mask).
double coverage_fraction(const UVPass& pass);

}  // namespace velora::bench
