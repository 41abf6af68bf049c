// The built-in demo scene: a rendered UV pass of a slightly curved screen seen
// in perspective, and a test card to show on it. Both are made procedurally,
// so a new user sees the effect work with no files of their own.
#pragma once

#include "imageio/image_file.h"

namespace velora::cli {

using imageio::Image;

// The UV pass as a renderer would write it, in 32-bit float: U in red, V in
// green (V = 0 at the bottom of the screen, growing upwards), coverage in blue
// and alpha, U and V premultiplied by coverage. Coverage is the box-filtered
// share of `samples` x `samples` stratified rays per pixel that hit the
// screen, so the mask edges are soft and antialiased.
Image demo_uv_pass(int32_t width, int32_t height, int samples = 8);

// A 16:9 test card in 8 bits, opaque: a grid, colour bars, a grey ramp, a
// zone plate whose rings grow finer towards its rim (it shows aliasing and
// filtering at once), a circle that shows aspect, a checkered border and a
// distinct colour in each corner that shows orientation (red top left, green
// top right, blue bottom left, yellow bottom right).
Image demo_test_card(int32_t width, int32_t height);

}  // namespace velora::cli
