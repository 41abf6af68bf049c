// Screens with known answers: scenes whose mapping from the frame to the
// texture is known in closed form, the UV pass a renderer would write for
// each, and the ground truth the effect is measured against.
//
// Coordinates: frame point (x, y) in pixels, x to the right and y downward;
// pixel (i, j) covers [i, i + 1) x [j, j + 1), its centre at (i + 0.5, j + 0.5).
// UV as a renderer writes it: U grows to the right of the texture and V
// upward (V = 0 is the texture's bottom row). The texture point of (u, v) is
// (u W, (1 - v) H) in texels for a W x H texture, texel centres at +0.5.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velora::fidelity {

// A straight-alpha test card, opaque: R, G, B per texel in 0..1, rows top to
// bottom. Deterministic for a size.
struct Card {
    int32_t width = 0, height = 0;
    std::vector<float> rgb;  // width x height x 3
};

// Cells of fine detail on a 8 x 4 grid: checkers of 1 to 32 texels, gratings
// along x, y and the diagonal, a zone plate, glyph-like marks at two sizes,
// colour and grey noise, colour bars and ramps.
Card make_card(int32_t width, int32_t height);

// The card as a continuous picture: bilinear between texel centres, the edge
// texels extended beyond the border. (x, y) in texels.
void card_at(const Card& card, double x, double y, float rgb[3]);

// What a scene shows at one frame point: the share of the point that sees
// the screen (0 off the screen, 1 on it, between under a soft occluder) and
// the screen's UV there.
struct ScreenPoint {
    double visible = 0;
    double u = 0, v = 0;
};

struct Scene {
    std::string name;
    int32_t width = 0, height = 0;  // the frame
    int32_t texture_width = 0, texture_height = 0;
    std::function<ScreenPoint(double x, double y)> at;
};

// The bench's scenes for a frame of `width` x `height` pixels and a texture
// twice as wide and twice as tall (a 512 x 288 frame shows a 1024 x 576
// card): flat in perspective, curved, far away at 4, 10 and 25 texels per
// pixel, grazing, tiled twice across a seam, partly behind a soft-edged
// occluder, and a layout that uses U 0.1 to 0.9 only.
std::vector<Scene> make_scenes(int32_t width, int32_t height);

// The 1.5-pixel-wide Blackman-Harris filter at offset d pixels from a pixel's
// centre along one axis (0 beyond 0.75).
double blackman_harris(double d);

// A UV pass as a renderer writes it: U, V and coverage integrated over each
// pixel with the filter (separable, on `samples` x `samples` jittered points
// of the filter's support), U and V premultiplied by the coverage. Rows top
// to bottom.
struct Pass {
    int32_t width = 0, height = 0;
    std::vector<float> u, v, coverage;
    size_t index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * width + x; }
};

Pass render_pass(const Scene& scene, int samples = 16, unsigned threads = 0);

// The ground truth: the card's colour seen through the scene, integrated over
// each pixel with the same filter, premultiplied by the visible share. The
// points per pixel adapt to how many texels the pixel spans: `density`
// jittered points per texel along each axis of the filter's footprint, at
// least 8 x 8, at most 384 x 384.
struct Truth {
    int32_t width = 0, height = 0;
    std::vector<float> rgb;       // premultiplied, width x height x 3
    std::vector<float> coverage;  // the visible share over the filter
};

Truth render_truth(const Scene& scene, const Card& card, double density, unsigned threads = 0);

// Peak signal-to-noise ratio in dB over the pixels that either picture
// covers, of premultiplied colour against the truth (peak 1). `rgba` is a
// render's straight colour with alpha, 4 floats per pixel (R, G, B, A);
// +infinity for identical pictures, NaN when nothing is covered.
double psnr(const Truth& truth, const std::vector<float>& rgba);

// Runs body(row) for every row in [0, rows) on up to `threads` threads (0:
// the machine's cores); each row runs once, on one thread.
void for_rows(int32_t rows, unsigned threads, const std::function<void(int32_t)>& body);

}  // namespace velora::fidelity
