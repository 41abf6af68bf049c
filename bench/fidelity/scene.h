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

#include "model/params.h"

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
// occluder, a close-up that magnifies a third of the card, and a layout that
// uses U 0.1 to 0.9 only.
std::vector<Scene> make_scenes(int32_t width, int32_t height);

// A renderer's pixel filter as its settings state it: a shape and a width in
// pixels (base/pixel_filter.h gives the support and the profile each spans;
// Blackman-Harris 1.5 px spans +-1.5 px). The default is Cycles' own.
struct PixelFilterSpec {
    PixelFilter shape = PixelFilter::BlackmanHarris;
    double width = 1.5;
};

// "Blackman-Harris 1.5 px (support +-1.5 px, sigma 0.415 px)", for headers.
std::string describe(const PixelFilterSpec& filter);

// A UV pass as a renderer writes it: U, V and coverage integrated over each
// pixel with the filter (separable, on `samples` x `samples` jittered points
// of the filter's support), U and V premultiplied by the coverage. Rows top
// to bottom.
struct Pass {
    int32_t width = 0, height = 0;
    std::vector<float> u, v, coverage;
    size_t index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * width + x; }
};

Pass render_pass(const Scene& scene, int samples = 16, unsigned threads = 0, const PixelFilterSpec& filter = {});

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

Truth render_truth(const Scene& scene, const Card& card, double density, unsigned threads = 0,
                   const PixelFilterSpec& filter = {});

// Texels the pixel (px, py) spans along the longer axis of the scene's
// mapping, from differences over a quarter pixel at points within 0.7 px of
// its centre (the shorter of the forward and backward step, so that a seam
// does not count as a long step); 0 where the scene is not seen.
double texels_per_pixel(const Scene& scene, int32_t px, int32_t py);

// The same for a UV pass as a file holds it, by finite differences between
// neighbouring pixels, U and V divided by the coverage (pixels of coverage 0
// have no UV and give no differences) and scaled by the texture's size.
// Each axis takes the shorter of the forward and backward difference; 0
// where neither neighbour along either axis is covered. Rows top to bottom,
// V up.
std::vector<double> texels_per_pixel(const Pass& pass, int32_t texture_width, int32_t texture_height);

// Peak signal-to-noise ratio in dB over the pixels that either picture
// covers, of premultiplied colour against the truth (peak 1). `rgba` is a
// render's straight colour with alpha, 4 floats per pixel (R, G, B, A);
// +infinity for identical pictures, NaN when nothing is covered.
double psnr(const Truth& truth, const std::vector<float>& rgba);

// The regions of a frame a render is scored in apart: by texels per pixel
// along the longer axis (below 1, 1 to 1.5, 1.5 to 8, 8 and more), and the
// coverage edges: pixels whose coverage in the truth lies strictly between
// 0 and 1 (beyond 1e-4 of either), and their eight neighbours. A pixel of
// an edge counts there only. Pixels the truth does not cover, away from
// any edge, are in none.
enum class Region { Below1, To1_5, To8, From8, Edges, None };
inline constexpr Region kRegions[] = {Region::Below1, Region::To1_5, Region::To8, Region::From8, Region::Edges};
const char* region_name(Region r);

// The region of each pixel from the truth's coverage and the pixels'
// texels per pixel (both width x height, rows top to bottom). NaN texels
// per pixel fall in the lowest scale.
std::vector<Region> classify_regions(int32_t width, int32_t height, const std::vector<float>& coverage,
                                     const std::vector<double>& texels_per_pixel);

// psnr() over the pixels of one region, every pixel of it counted whether
// covered or not; NaN for an empty region.
double psnr(const Truth& truth, const std::vector<float>& rgba, const std::vector<Region>& regions, Region region);

// The parts of the screen a render is scored in beside the whole frame:
// its seams, pixels within 2 px of a jump in the pass's UV (seam_pixels);
// its partly covered edge pixels, coverage in the truth strictly between 0
// and 1 (beyond 1e-4 of either); and its interior, the fully covered rest.
// A seam pixel counts as a seam only. Pixels the truth does not cover are
// in none.
enum class Part { Interior, Edge, Seam, None };
inline constexpr Part kParts[] = {Part::Interior, Part::Edge, Part::Seam};
const char* part_name(Part p);

// The pixels of a pass within 2 px of a UV jump: the two pixels of every
// pair of neighbours (along a row or a column, each at least half covered)
// whose texel positions, U and V divided by the coverage, lie further apart
// than 8 times the local step and 4 texels, and the pixels next to those.
// The local step is the lower quartile of texels_per_pixel over the 9 x 9
// pixels round the pair's first pixel, so that the jump's own large
// differences, a few pixels wide, do not raise it. 1 marks a seam pixel.
std::vector<uint8_t> seam_pixels(const Pass& pass, int32_t texture_width, int32_t texture_height);

// The part of each pixel from the truth's coverage and seam_pixels (both
// width x height).
std::vector<Part> classify_parts(int32_t width, int32_t height, const std::vector<float>& coverage,
                                 const std::vector<uint8_t>& seams);

// psnr() over the pixels of one part; NaN for an empty part.
double psnr(const Truth& truth, const std::vector<float>& rgba, const std::vector<Part>& parts, Part part);

// The summed squared error of premultiplied colour over the pixels psnr()
// counts (every one the truth or the render covers) and over one part's.
double squared_error(const Truth& truth, const std::vector<float>& rgba);
double squared_error(const Truth& truth, const std::vector<float>& rgba, const std::vector<Part>& parts, Part part);

// Runs body(row) for every row in [0, rows) on up to `threads` threads (0:
// the machine's cores); each row runs once, on one thread.
void for_rows(int32_t rows, unsigned threads, const std::function<void(int32_t)>& body);

}  // namespace velora::fidelity
