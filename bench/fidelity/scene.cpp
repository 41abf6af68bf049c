/*
 * Models a textured screen as a function from a frame point to U, V and visibility, samples it
 * into a UV pass and into a reference colour image, and scores RGBA results against that
 * reference. Both renderers lay a jittered grid of filter-weighted points over each pixel, while
 * for_rows shares the rows among threads. Randomness comes from hashes of pixel or texel
 * coordinates, so the output does not depend on the thread count. The reference is premultiplied
 * by coverage, and the scoring multiplies straight colour by alpha to match. Seams found in a pass
 * go into classify_parts, whose labels pick the pixels for a masked score.
 */
#include "bench/fidelity/scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "base/pixel_filter.h"
#include "minihost/cores.h"

namespace velora::fidelity {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A well-mixed 64-bit hash (splitmix64's finaliser).
uint64_t mix(uint64_t z) {
    // Without this addition an input of 0 would stay 0 through the shifts and multiplications
    // below. Each step can be undone, so different inputs never give the same output.
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Hashes the three values in nested order, so swapping two of them gives another number. The top
// 53 bits fill a double's precision exactly, which keeps the result at or above 0 and strictly
// below 1.
double unit_hash(uint64_t a, uint64_t b, uint64_t c) {
    return static_cast<double>(mix(mix(mix(a) ^ b) ^ c) >> 11) * 0x1.0p-53;
}

// A small deterministic generator for jittered points.
struct Jitter {
    uint64_t state;
    double next() {
        // The output becomes the next state, so the starting state fixes the whole sequence and
        // the order of the calls decides which point gets which number.
        state = mix(state);
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    }
};

// ---- the card ---------------------------------------------------------------

struct Colour {
    float r, g, b;
};

constexpr Colour kPalette[] = {{0.95f, 0.95f, 0.92f}, {0.85f, 0.15f, 0.12f}, {0.12f, 0.62f, 0.20f},
                               {0.15f, 0.25f, 0.85f}, {0.95f, 0.80f, 0.10f}, {0.60f, 0.15f, 0.70f},
                               {0.10f, 0.70f, 0.75f}, {0.05f, 0.05f, 0.06f}};

Colour mixed(Colour a, Colour b, double t) {
    const float f = static_cast<float>(t);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

Colour grey(double t) {
    const float f = static_cast<float>(t);
    return {f, f, f};
}

// One glyph-like mark: a 5 x 7 grid of dots, about half of them set, in a
// 6 x 9 box (a column and two rows of spacing).
bool glyph_dot(int32_t x, int32_t y, int32_t size, uint64_t seed) {
    // gx and gy tell which glyph a texel falls in, dx and dy which dot of its box. At size 2, x =
    // 15 and y = 20 give glyph (1, 1) and dot (1, 1). Both coordinates must be non-negative,
    // because integer division rounds towards zero.
    const int32_t gx = x / (6 * size), gy = y / (9 * size);
    const int32_t dx = (x / size) % 6, dy = (y / size) % 9;
    if (dx >= 5 || dy >= 7) return false;
    // One hash per glyph and dot gives all texels of a dot the same answer, so dots stay solid at
    // larger sizes. The seed makes each text patch different.
    return unit_hash(seed, static_cast<uint64_t>(gx) * 4099 + gy, static_cast<uint64_t>(dy) * 5 + dx) < 0.45;
}

// Splits the card into 8 columns by 4 rows of test patterns, numbered 0 to 31 row by row, and
// returns the colour of one texel. Nothing is stored between calls, so texels can be asked for in
// any order.
Colour card_texel(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t cw = std::max(1, width / 8), ch = std::max(1, height / 4);
    // The last column and row absorb what the division leaves over. A card 1003 wide has cells of
    // 125, and column 7 runs from 875 to 1002, which is 128 texels.
    const int32_t col = std::min(7, x / cw), row = std::min(3, y / ch);
    const int32_t lx = x - col * cw, ly = y - row * ch;
    const int32_t cell = row * 8 + col;
    // The two colours never coincide: the indexes differ by 2 * cell + 7, which is odd and so
    // never a multiple of 8. Cell 0, for example, pairs palette entries 0 and 7.
    const Colour a = kPalette[cell % 8], b = kPalette[(cell * 3 + 7) % 8];
    // The zone plate spans columns 3 and 4 of rows 1 and 2; its rings reach
    // the texture's Nyquist frequency at the edge of the disc.
    if ((col == 3 || col == 4) && (row == 1 || row == 2)) {
        // The centre is the corner shared by the four cells. Taking the smaller cell side as the
        // radius keeps the disc inside them, and the rest of the block is flat mid-grey.
        const double cx = 4.0 * cw, cy = 2.0 * ch;
        const double r_max = std::min(cw, ch);
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const double r2 = dx * dx + dy * dy;
        if (r2 > r_max * r_max) return grey(0.5);
        // The phase grows by pi * r / r_max radians per texel, which reaches pi, a period of two
        // texels, at r = r_max.
        return grey(0.5 + 0.5 * std::cos(kPi * r2 / (2.0 * r_max)));
    }
    switch (cell) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            const int32_t size = 1 << cell;  // checkers of 1 to 32 texels
            return ((lx / size + ly / size) % 2) ? a : b;
        }
        case 6: return (lx % 2) ? a : b;                                       // vertical lines, period 2
        case 7: return (lx % 3 == 0) ? a : b;                                  // vertical lines, period 3
        case 8: return (ly % 2) ? a : b;                                       // horizontal lines, period 2
        case 9: return (ly % 3 == 0) ? a : b;                                  // horizontal lines, period 3
        case 10: return ((lx + ly) % 4 < 2) ? a : b;                           // diagonal lines, period 4
        case 13: return glyph_dot(lx, ly, 1, 13) ? kPalette[7] : kPalette[0];  // small text
        case 14: return glyph_dot(lx, ly, 2, 14) ? kPalette[3] : kPalette[4];  // large text
        case 15:                                                               // colour noise
            // These hashes take card coordinates x and y rather than lx and ly; the first argument
            // separates the three channels and the other noise cells.
            return {static_cast<float>(unit_hash(1, x, y)), static_cast<float>(unit_hash(2, x, y)),
                    static_cast<float>(unit_hash(3, x, y))};
        case 16: return grey(unit_hash(4, x, y));                                  // grey noise
        case 17: return (lx % 4 == 0 || ly % 4 == 0) ? kPalette[7] : kPalette[0];  // a fine grid
        case 18: return ((lx / 3 + ly / 3) % 2) ? a : b;                           // checkers of 3
        case 21: return glyph_dot(lx, ly, 1, 21) ? kPalette[1] : kPalette[6];      // small coloured text
        case 22: return kPalette[std::min<int32_t>(7, lx * 8 / cw)];               // colour bars
        // In a last column wider than cw, lx / (cw - 1) exceeds 1 at the right; make_card clamps
        // it to white. The max avoids a division by zero when cells are one texel wide.
        case 23: return grey(static_cast<double>(lx) / std::max(1, cw - 1));       // a grey ramp
        case 24: return mixed(kPalette[1], kPalette[3], static_cast<double>(lx) / std::max(1, cw - 1));
        case 25: {  // a star of 24 spokes
            const double ang = std::atan2(ly + 0.5 - ch / 2.0, lx + 0.5 - cw / 2.0);
            return std::sin(12.0 * ang) > 0.0 ? a : b;
        }
        case 26: return (lx % 5 < 2) ? a : b;                                  // bars of 2 in 5
        case 27: return glyph_dot(lx, ly, 1, 27) ? kPalette[0] : kPalette[7];  // light on dark text
        case 28: return ((lx + 2 * ly) % 6 < 3) ? a : b;                       // steep diagonals
        // The value spans 0.25 to 0.75, and halving x and y gives each 2 x 2 block of texels one
        // grey.
        case 29: return grey(0.5 + 0.5 * unit_hash(5, x / 2, y / 2) - 0.25);   // coarser noise
        case 30: return ((lx / 2) % 2 == (ly / 2) % 2) ? a : b;                // checkers of 2
        // Only cell 31 arrives here, since cells 11, 12, 19 and 20 returned with the zone plate.
        default: return (((lx / 8) + (ly / 8)) % 2) ? a : mixed(a, b, 0.5);
    }
}

// ---- geometry ---------------------------------------------------------------

// The projective map from the unit square (a to the right, b downward) onto a
// quadrilateral, and its inverse: (a, b) of a frame point.
struct Quad {
    double m[9];    // frame = M (a, b, 1)
    // Stored row by row and already divided by the determinant; unit() still has to divide by the
    // third coordinate.
    double inv[9];  // (a, b, 1) ~ inv (x, y, 1)

    // Corners: top-left, top-right, bottom-right, bottom-left.
    Quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
        // The square-to-quad map (Heckbert's closed form).
        const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
        // When the corners form a parallelogram, sx and sy are both zero, g and h stay zero and
        // the map is affine with no perspective division.
        double g = 0, h = 0;
        if (sx != 0.0 || sy != 0.0) {
            const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
            // Zero when corners 1, 2 and 3 lie on one line, so the corners passed in must enclose
            // a real quadrilateral.
            const double det = dx1 * dy2 - dx2 * dy1;
            g = (sx * dy2 - dx2 * sy) / det;
            h = (dx1 * sy - sx * dy1) / det;
        }
        // Putting in the corners confirms the layout: (0, 0) gives x0, and (1, 0) gives (x1 + g *
        // x1) / (1 + g) = x1.
        const double M[9] = {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1.0};
        std::copy(M, M + 9, m);
        // Cofactors of the first row of M. They serve twice, for the determinant and as the first
        // column of the inverse.
        const double c00 = M[4] * M[8] - M[5] * M[7], c01 = M[5] * M[6] - M[3] * M[8], c02 = M[3] * M[7] - M[4] * M[6];
        const double det = M[0] * c00 + M[1] * c01 + M[2] * c02;
        const double I[9] = {c00 / det, (M[2] * M[7] - M[1] * M[8]) / det, (M[1] * M[5] - M[2] * M[4]) / det,
                             c01 / det, (M[0] * M[8] - M[2] * M[6]) / det, (M[2] * M[3] - M[0] * M[5]) / det,
                             c02 / det, (M[1] * M[6] - M[0] * M[7]) / det, (M[0] * M[4] - M[1] * M[3]) / det};
        std::copy(I, I + 9, inv);
    }

    // False for a point off the screen.
    bool unit(double x, double y, double& a, double& b) const {
        // The third coordinate is zero along the line that the inverse map sends to infinity,
        // where a and b have no value.
        const double w = inv[6] * x + inv[7] * y + inv[8];
        if (w == 0.0) return false;
        a = (inv[0] * x + inv[1] * y + inv[2]) / w;
        b = (inv[3] * x + inv[4] * y + inv[5]) / w;
        // The edges count as inside. a and b are already written when this is false, so a caller
        // may use them only after a true result.
        return a >= 0.0 && a <= 1.0 && b >= 0.0 && b <= 1.0;
    }
};

// A flat screen: UV from the square's (a, b) through a layout.
Scene flat_scene(std::string name, int32_t w, int32_t h, const Quad& q,
                 std::function<void(double a, double b, ScreenPoint&)> layout) {
    Scene s;
    s.name = std::move(name);
    s.width = w;
    s.height = h;
    // Twice the frame in both directions, so a screen that filled the frame squarely would show 2
    // texels per pixel. The other scales follow from how large the screen appears.
    s.texture_width = 2 * w;
    s.texture_height = 2 * h;
    // The quad and the layout are captured by value, so the scene stays usable after this
    // function's arguments are gone, and copies of the scene work on their own.
    s.at = [q, layout](double x, double y) {
        ScreenPoint p;
        double a, b;
        if (!q.unit(x, y, a, b)) return p;
        p.visible = 1.0;
        layout(a, b, p);
        return p;
    };
    return s;
}

void plain_layout(double a, double b, ScreenPoint& p) {
    // b runs down the screen while V runs up, hence the flip; texel_of and render_truth flip it
    // back to get a row counted from the top.
    p.u = a;
    p.v = 1.0 - b;
}

// A quadrilateral from corners given as fractions of the frame.
Quad frame_quad(int32_t w, int32_t h, std::initializer_list<double> f) {
    // The list must hold eight numbers, an x and a y for each corner in the order of Quad's
    // constructor.
    const double* c = f.begin();
    return Quad(c[0] * w, c[1] * h, c[2] * w, c[3] * h, c[4] * w, c[5] * h, c[6] * w, c[7] * h);
}

// A rectangle of `sw` x `sh` pixels centred in the frame, turned by `degrees`.
Quad turned_rect(int32_t w, int32_t h, double sw, double sh, double degrees) {
    const double c = std::cos(degrees * kPi / 180.0), s = std::sin(degrees * kPi / 180.0);
    const double cx = 0.5 * w, cy = 0.5 * h;
    double x[4], y[4];
    // The corner offsets follow the same order as Quad. With y pointing down the frame, positive
    // degrees turn the rectangle clockwise as seen.
    const double ox[4] = {-0.5, 0.5, 0.5, -0.5}, oy[4] = {-0.5, -0.5, 0.5, 0.5};
    for (int k = 0; k < 4; ++k) {
        x[k] = cx + c * ox[k] * sw - s * oy[k] * sh;
        y[k] = cy + s * ox[k] * sw + c * oy[k] * sh;
    }
    return Quad(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3]);
}

// A curved monitor: a section of a vertical cylinder, concave towards a
// pinhole camera that sits inside it off its axis. Camera at the origin
// looking along +Z, Y up, focal length in pixels `f`.
Scene curved_scene(int32_t w, int32_t h) {
    Scene s;
    s.name = "curved";
    s.width = w;
    s.height = h;
    s.texture_width = 2 * w;
    s.texture_height = 2 * h;
    const double f = 0.9 * w, cx = 0.5 * w, cy = 0.5 * h;
    constexpr double xa = 0.15, za = 0.6, radius = 2.2;  // the axis and the radius
    constexpr double half_angle = 0.5, half_height = 0.45;
    s.at = [=](double x, double y) {
        ScreenPoint p;
        // The y difference is reversed because frame rows count downward while the camera's Y
        // points up.
        const double dx = (x - cx) / f, dy = (cy - y) / f;
        // The ray t (dx, dy, 1) meets the cylinder (X - xa)^2 + (Z - za)^2 =
        // radius^2 once ahead, since the camera is inside it.
        const double qa = dx * dx + 1.0, qb = -2.0 * (dx * xa + za), qc = xa * xa + za * za - radius * radius;
        // qc is about -4.46, so the root is real and the two solutions have opposite signs; the
        // plus sign picks the one in front of the camera. For the frame's centre t is about 2.79.
        const double t = (-qb + std::sqrt(qb * qb - 4.0 * qa * qc)) / (2.0 * qa);
        // The angle is measured about the cylinder's axis, zero straight ahead of it. The axis
        // sits 0.15 right of the camera, so the frame's centre gives theta of about -0.068 and a
        // of about 0.43.
        const double theta = std::atan2(t * dx - xa, t - za);
        const double a = (theta + half_angle) / (2.0 * half_angle);
        const double b = (half_height - t * dy) / (2.0 * half_height);
        if (!(a >= 0.0 && a <= 1.0 && b >= 0.0 && b <= 1.0)) return p;
        p.visible = 1.0;
        p.u = a;
        p.v = 1.0 - b;
        return p;
    };
    return s;
}

// ---- filtering --------------------------------------------------------------

// The texel position of a screen point, or false off the screen.
bool texel_of(const Scene& scene, double x, double y, double& tx, double& ty) {
    const ScreenPoint p = scene.at(x, y);
    if (!(p.visible > 0.0)) return false;
    tx = p.u * scene.texture_width;
    ty = (1.0 - p.v) * scene.texture_height;
    return true;
}

}  // namespace

Card make_card(int32_t width, int32_t height) {
    Card c;
    c.width = width;
    c.height = height;
    c.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const Colour t = card_texel(x, y, width, height);
            float* p = &c.rgb[(static_cast<size_t>(y) * width + x) * 3];
            // The clamp matters for the grey ramp, which can run past 1 in a card whose width is
            // not a multiple of 8.
            p[0] = std::clamp(t.r, 0.0f, 1.0f);
            p[1] = std::clamp(t.g, 0.0f, 1.0f);
            p[2] = std::clamp(t.b, 0.0f, 1.0f);
        }
    return c;
}

// Bilinear lookup at a position in texels, with y downward and texel centres at halves: x = 0.5 is
// exactly texel 0, x = 1.0 the mean of texels 0 and 1. Positions beyond the border take the
// border's colour.
void card_at(const Card& card, double x, double y, float rgb[3]) {
    const double fx = std::clamp(x - 0.5, 0.0, card.width - 1.0);
    const double fy = std::clamp(y - 0.5, 0.0, card.height - 1.0);
    // The cast rounds down only because fx and fy were clamped to zero or more. On the last texel
    // i1 equals i0, which keeps the read inside the card.
    const int32_t i0 = static_cast<int32_t>(fx), j0 = static_cast<int32_t>(fy);
    const int32_t i1 = std::min(i0 + 1, card.width - 1), j1 = std::min(j0 + 1, card.height - 1);
    const float wx = static_cast<float>(fx - i0), wy = static_cast<float>(fy - j0);
    const auto t = [&](int32_t i, int32_t j) { return &card.rgb[(static_cast<size_t>(j) * card.width + i) * 3]; };
    const float *a = t(i0, j0), *b = t(i1, j0), *c = t(i0, j1), *d = t(i1, j1);
    for (int k = 0; k < 3; ++k) {
        const float top = a[k] + (b[k] - a[k]) * wx, bottom = c[k] + (d[k] - c[k]) * wx;
        rgb[k] = top + (bottom - top) * wy;
    }
}

std::vector<Scene> make_scenes(int32_t w, int32_t h) {
    std::vector<Scene> s;
    s.push_back(
        flat_scene("flat", w, h, frame_quad(w, h, {0.18, 0.14, 0.80, 0.22, 0.84, 0.80, 0.14, 0.88}), plain_layout));
    s.push_back(curved_scene(w, h));
    for (double m : {4.0, 10.0, 25.0}) {
        // The width in pixels is the texture width 2 * w divided by m, so m is the number of
        // texels per pixel: at 4 the rectangle is half as wide as the frame.
        const double sw = 2.0 * w / m, sh = 2.0 * h / m;
        s.push_back(flat_scene("far " + std::to_string(static_cast<int>(m)) + "x", w, h, turned_rect(w, h, sw, sh, 5.0),
                               plain_layout));
    }
    // The far edge is 0.28 of the frame wide and the near edge 0.98, so across the screen a pixel
    // spans about 7 texels at the top and 2 at the bottom. The full texture height squeezed into a
    // fifth of the frame averages 10 per pixel downward.
    s.push_back(
        flat_scene("grazing", w, h, frame_quad(w, h, {0.36, 0.40, 0.64, 0.40, 0.99, 0.60, 0.01, 0.60}), plain_layout));
    s.push_back(flat_scene("tiled seam", w, h, frame_quad(w, h, {0.12, 0.18, 0.88, 0.12, 0.90, 0.85, 0.10, 0.82}),
                           [](double a, double b, ScreenPoint& p) {
                               // U climbs to 1 just left of the middle and starts again at 0
                               // there, a jump between neighbouring pixels that is no real stretch
                               // of the texture.
                               p.u = a < 0.5 ? 2.0 * a : 2.0 * a - 1.0;  // the texture twice across
                               p.v = 1.0 - b;
                           }));
    {
        Scene occluded = flat_scene("occluded", w, h,
                                    frame_quad(w, h, {0.15, 0.16, 0.85, 0.14, 0.86, 0.86, 0.14, 0.84}), plain_layout);
        // A disc in front of the screen whose edge fades over 6 % of the
        // frame's height, as a defocused or motion-blurred edge would.
        const double ox = 0.64 * w, oy = 0.42 * h, r = 0.24 * h, soft = 0.06 * h;
        // The screen function is copied out before `at` is replaced; calling occluded.at inside
        // the new function would make it call itself.
        auto screen = occluded.at;
        occluded.at = [=](double x, double y) {
            ScreenPoint p = screen(x, y);
            // t is 0 within 0.21 h of the centre and 1 beyond 0.27 h. The smoothstep below has
            // zero slope at both ends, so the fade meets the hidden and open areas without a
            // crease.
            const double t = std::clamp((std::hypot(x - ox, y - oy) - (r - 0.5 * soft)) / soft, 0.0, 1.0);
            // Only visibility is scaled. U and V stay those of the screen behind, and the
            // renderers weight them by visibility.
            p.visible *= t * t * (3.0 - 2.0 * t);
            return p;
        };
        s.push_back(std::move(occluded));
    }
    // A close-up: a third of the card across most of the frame, in
    // perspective, so that its pixels span about 0.7 to 1.2 texels (the only scene
    // that magnifies).
    s.push_back(flat_scene("close-up", w, h, frame_quad(w, h, {0.20, 0.10, 0.80, 0.16, 0.96, 0.92, 0.04, 0.86}),
                           [](double a, double b, ScreenPoint& p) {
                               // 0.32 of a texture 2 * w wide is 0.64 w texels. Spread over 0.60 w
                               // pixels at the top edge that is 1.07 per pixel, and over 0.92 w at
                               // the bottom 0.70.
                               p.u = 0.34 + 0.32 * a;
                               p.v = 1.0 - (0.34 + 0.32 * b);
                           }));
    s.push_back(flat_scene("U 0.1-0.9", w, h, frame_quad(w, h, {0.16, 0.18, 0.84, 0.16, 0.82, 0.84, 0.18, 0.86}),
                           [](double a, double b, ScreenPoint& p) {
                               p.u = 0.1 + 0.8 * a;
                               p.v = 1.0 - b;
                           }));
    return s;
}

// Runs body once for each row from 0 to rows - 1, in no fixed order and on several threads at
// once, and returns when all are done. body must therefore write only to its own row, and must not
// throw, since an exception leaving a std::thread ends the program. With no rows body is never
// called.
void for_rows(int32_t rows, unsigned threads, const std::function<void(int32_t)>& body) {
    if (threads == 0) threads = static_cast<unsigned>(minihost::usable_cores());
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, rows)));
    std::atomic<int32_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each row to exactly one thread, so slow rows do not hold up a
        // fixed share of the work.
        for (int32_t r = next++; r < rows; r = next++) body(r);
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread does a share itself; with one thread no
    // other is started.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

// Integrates U, V and visibility over the pixel filter with samples x samples points per pixel.
// The sums of U and V are weighted by visibility, so the pass is premultiplied, and a reader
// divides by coverage for the straight values. samples must be at least 1, or the weight sum stays
// zero.
Pass render_pass(const Scene& scene, int samples, unsigned threads, const PixelFilterSpec& filter) {
    const double radius = pixel_filter_radius(filter.shape, filter.width);
    const auto profile = [&](double d) { return pixel_filter_profile(filter.shape, filter.width, d); };
    Pass p;
    p.width = scene.width;
    p.height = scene.height;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    p.u.assign(n, 0.0f);
    p.v.assign(n, 0.0f);
    p.coverage.assign(n, 0.0f);
    for_rows(p.height, threads, [&](int32_t y) {
        for (int32_t x = 0; x < p.width; ++x) {
            // Seeding from the pixel's own position makes its points independent of which thread
            // renders the row.
            Jitter j{mix(static_cast<uint64_t>(y) * 1000003u + x)};
            double sw = 0, su = 0, sv = 0, sc = 0;
            for (int b = 0; b < samples; ++b)
                for (int a = 0; a < samples; ++a) {
                    // One random point in each cell of the grid. With radius 0.5 and 4 samples, a
                    // = 1 gives dx from -0.25 up to 0. A radius over 0.5 reaches into neighbouring
                    // pixels.
                    const double dx = -radius + 2.0 * radius * (a + j.next()) / samples;
                    const double dy = -radius + 2.0 * radius * (b + j.next()) / samples;
                    const double w = profile(dx) * profile(dy);
                    // Added before the visibility test, so points off the screen count in the
                    // divisor; that is what brings coverage below 1 at an edge.
                    sw += w;
                    const ScreenPoint s = scene.at(x + 0.5 + dx, y + 0.5 + dy);
                    if (!(s.visible > 0.0)) continue;
                    sc += w * s.visible;
                    su += w * s.visible * s.u;
                    sv += w * s.visible * s.v;
                }
            const size_t i = p.index(x, y);
            p.u[i] = static_cast<float>(su / sw);
            p.v[i] = static_cast<float>(sv / sw);
            p.coverage[i] = static_cast<float>(sc / sw);
        }
    });
    return p;
}

// Integrates the card's colour directly, looking the card up at every point instead of filtering
// averaged UVs. Colour comes out premultiplied over black. Its jitter seed differs from
// render_pass, so the two do not share sample points.
Truth render_truth(const Scene& scene, const Card& card, double density, unsigned threads,
                   const PixelFilterSpec& filter) {
    const double radius = pixel_filter_radius(filter.shape, filter.width);
    const auto profile = [&](double d) { return pixel_filter_profile(filter.shape, filter.width, d); };
    Truth t;
    t.width = scene.width;
    t.height = scene.height;
    const size_t n = static_cast<size_t>(t.width) * t.height;
    t.rgb.assign(3 * n, 0.0f);
    t.coverage.assign(n, 0.0f);
    for_rows(t.height, threads, [&](int32_t y) {
        for (int32_t x = 0; x < t.width; ++x) {
            const double span = texels_per_pixel(scene, x, y);
            // Asks for `density` points per texel along the filter's width. With density 2, radius
            // 0.5 and 10 texels per pixel that is 20 a side, 400 in all. The floor of 8 also
            // serves pixels where no texel span was found.
            const int samples = static_cast<int>(std::clamp(std::ceil(density * 2.0 * radius * span), 8.0, 384.0));
            Jitter j{mix(static_cast<uint64_t>(y) * 7919u + x + 0x5bd1e995ull)};
            double sw = 0, sc = 0, rgb[3] = {0, 0, 0};
            for (int b = 0; b < samples; ++b)
                for (int a = 0; a < samples; ++a) {
                    const double dx = -radius + 2.0 * radius * (a + j.next()) / samples;
                    const double dy = -radius + 2.0 * radius * (b + j.next()) / samples;
                    const double w = profile(dx) * profile(dy);
                    sw += w;
                    const ScreenPoint s = scene.at(x + 0.5 + dx, y + 0.5 + dy);
                    if (!(s.visible > 0.0)) continue;
                    float c[3];
                    card_at(card, s.u * scene.texture_width, (1.0 - s.v) * scene.texture_height, c);
                    sc += w * s.visible;
                    for (int k = 0; k < 3; ++k) rgb[k] += w * s.visible * c[k];
                }
            const size_t i = static_cast<size_t>(y) * t.width + x;
            t.coverage[i] = static_cast<float>(sc / sw);
            for (int k = 0; k < 3; ++k) t.rgb[3 * i + k] = static_cast<float>(rgb[k] / sw);
        }
    });
    return t;
}

// Largest texel movement per pixel step found around one pixel, or 0 when the probes miss the
// screen. A grid of 5 x 5 probes reaches 0.7 of a pixel to each side of the centre, so stretching
// that varies within the pixel is caught.
double texels_per_pixel(const Scene& scene, int32_t px, int32_t py) {
    constexpr double h = 0.25;
    double longest = 0.0;
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            const double x = px + 0.5 + (i - 2) * 0.35, y = py + 0.5 + (j - 2) * 0.35;
            double cx, cy;
            if (!texel_of(scene, x, y, cx, cy)) continue;
            for (int axis = 0; axis < 2; ++axis) {
                double best = std::numeric_limits<double>::infinity();
                for (double sign : {1.0, -1.0}) {
                    double nx, ny;
                    const double ox = axis == 0 ? sign * h : 0.0, oy = axis == 1 ? sign * h : 0.0;
                    if (!texel_of(scene, x + ox, y + oy, nx, ny)) continue;
                    // Of the steps to either side the shorter wins. Beside a wrap in U one step
                    // leaps almost the texture's width while the other stays on the same side and
                    // gives the true rate.
                    best = std::min(best, std::hypot(nx - cx, ny - cy) / h);
                }
                // Still infinite when both neighbours are off the screen; such an axis adds
                // nothing.
                if (std::isfinite(best)) longest = std::max(longest, best);
            }
        }
    }
    return longest;
}

// Same measure taken from a stored pass, with whole-pixel steps to the four neighbours. A pixel
// gets 0 when it has no coverage or no usable neighbour, so readers must take 0 as possibly
// unknown.
std::vector<double> texels_per_pixel(const Pass& pass, int32_t texture_width, int32_t texture_height) {
    const int32_t w = pass.width, h = pass.height;
    std::vector<double> out(static_cast<size_t>(w) * h, 0.0);
    const auto texel = [&](int32_t x, int32_t y, double& tx, double& ty) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        const size_t i = pass.index(x, y);
        const double c = pass.coverage[i];
        if (!(c > 0.0)) return false;
        // The pass is premultiplied, so dividing by coverage recovers the straight U and V before
        // they become texels.
        tx = pass.u[i] / c * texture_width;
        ty = (1.0 - pass.v[i] / c) * texture_height;
        return std::isfinite(tx) && std::isfinite(ty);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double cx, cy;
            if (!texel(x, y, cx, cy)) continue;
            double longest = 0.0;
            for (int axis = 0; axis < 2; ++axis) {
                double best = std::numeric_limits<double>::infinity();
                for (int32_t sign : {1, -1}) {
                    double nx, ny;
                    if (texel(x + (axis == 0 ? sign : 0), y + (axis == 1 ? sign : 0), nx, ny))
                        best = std::min(best, std::hypot(nx - cx, ny - cy));
                }
                if (std::isfinite(best)) longest = std::max(longest, best);
            }
            out[pass.index(x, y)] = longest;
        }
    return out;
}

std::string describe(const PixelFilterSpec& filter) {
    char buf[160];
    // The temporary std::string supplies the terminated text that %s needs and lives until the
    // call ends. snprintf cuts anything longer than the buffer.
    std::snprintf(buf, sizeof buf, "%s %g px (support +-%g px, sigma %.4g px)",
                  std::string(choice_text(filter.shape)).c_str(), filter.width,
                  pixel_filter_radius(filter.shape, filter.width), pixel_filter_sigma(filter.shape, filter.width));
    return buf;
}

const char* region_name(Region r) {
    switch (r) {
        case Region::Below1: return "< 1";
        case Region::To1_5: return "1 to 1.5";
        case Region::To8: return "1.5 to 8";
        case Region::From8: return ">= 8";
        case Region::Edges: return "coverage edges";
        default: return "none";
    }
}

// Labels each pixel by coverage first and texel span second. Both input vectors must hold width *
// height entries in row order.
std::vector<Region> classify_regions(int32_t width, int32_t height, const std::vector<float>& coverage,
                                     const std::vector<double>& texels_per_pixel) {
    // Coverage a float sum of weights leaves a rounding away from 0 or 1 is
    // not an edge.
    constexpr float kEdge = 1e-4f;
    const auto at = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * width + x; };
    const auto partial = [&](int32_t x, int32_t y) {
        const float c = coverage[at(x, y)];
        return c > kEdge && c < 1.0f - kEdge;
    };
    std::vector<Region> out(static_cast<size_t>(width) * height, Region::None);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            bool edge = false;
            // A partly covered pixel makes its whole 3 x 3 neighbourhood an edge, including empty
            // or fully covered neighbours. The loops stop at the first one found.
            for (int32_t j = std::max(0, y - 1); j <= std::min(height - 1, y + 1) && !edge; ++j)
                for (int32_t i = std::max(0, x - 1); i <= std::min(width - 1, x + 1) && !edge; ++i)
                    edge = partial(i, j);
            Region& r = out[at(x, y)];
            if (edge) r = Region::Edges;
            else if (!(coverage[at(x, y)] > kEdge)) r = Region::None;
            else {
                const double t = texels_per_pixel[at(x, y)];
                // Lower bounds belong to the higher class: 1.5 falls in To8 and 8.0 in From8.
                r = t >= 8.0 ? Region::From8 : t >= 1.5 ? Region::To8 : t >= 1.0 ? Region::To1_5 : Region::Below1;
            }
        }
    return out;
}

const char* part_name(Part p) {
    switch (p) {
        case Part::Interior: return "interior";
        case Part::Edge: return "edge pixels";
        case Part::Seam: return "seams";
        default: return "none";
    }
}

// Flags pixels around jumps in the texture coordinates, 1 for a seam and 0 elsewhere. A jump
// counts when neighbours lie over 4 texels apart and over 8 times the usual step nearby, so a
// strongly but evenly minified area is left alone.
std::vector<uint8_t> seam_pixels(const Pass& pass, int32_t texture_width, int32_t texture_height) {
    const int32_t w = pass.width, h = pass.height;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
    if (w <= 0 || h <= 0) return out;
    const std::vector<double> step = texels_per_pixel(pass, texture_width, texture_height);
    // Straight coordinates of the pixels whose coverage is at least half;
    // below that a pixel is too much background to judge.
    const auto texel = [&](int32_t x, int32_t y, double& tx, double& ty) {
        const size_t i = pass.index(x, y);
        const double c = pass.coverage[i];
        if (!(c >= 0.5)) return false;
        tx = pass.u[i] / c * texture_width;
        ty = (1.0 - pass.v[i] / c) * texture_height;
        return std::isfinite(tx) && std::isfinite(ty);
    };
    constexpr int32_t kWindow = 4;  // 9 x 9
    std::vector<double> near;
    const auto local_step = [&](int32_t x, int32_t y) {
        near.clear();
        for (int32_t j = std::max(0, y - kWindow); j <= std::min(h - 1, y + kWindow); ++j)
            for (int32_t i = std::max(0, x - kWindow); i <= std::min(w - 1, x + kWindow); ++i) {
                const double t = step[pass.index(i, j)];
                // A step of 0 can mean that none was measured, and would drag the estimate down.
                if (t > 0.0 && std::isfinite(t)) near.push_back(t);
            }
        if (near.empty()) return 0.0;
        // Index of the lower quartile: 20 of 81 values. Being low in the order, it is not raised
        // by the few large steps that a seam or a silhouette adds.
        const auto q = near.begin() + static_cast<std::ptrdiff_t>((near.size() - 1) / 4);
        std::nth_element(near.begin(), q, near.end());
        return *q;
    };
    const auto mark = [&](int32_t x, int32_t y) {
        for (int32_t j = std::max(0, y - 1); j <= std::min(h - 1, y + 1); ++j)
            for (int32_t i = std::max(0, x - 1); i <= std::min(w - 1, x + 1); ++i) out[pass.index(i, j)] = 1;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double ax, ay;
            if (!texel(x, y, ax, ay)) continue;
            double local = -1.0;  // found on the first neighbour that needs it
            // Looking only right and down visits each pair of neighbours once; mark() then flags
            // both sides.
            for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
                const int32_t nx = x + dx, ny = y + dy;
                double bx, by;
                if (nx >= w || ny >= h || !texel(nx, ny, bx, by)) continue;
                const double d = std::hypot(bx - ax, by - ay);
                if (!(d > 4.0)) continue;
                if (local < 0.0) local = local_step(x, y);
                // With a local step of 5 the jump must exceed 40 texels. A local step of 0, when
                // nothing nearby was measured, lets any jump over 4 count.
                if (d > 8.0 * local) {
                    // Each mark covers 3 x 3 pixels, so a vertical seam between x and x + 1 flags
                    // the columns x - 1 to x + 2.
                    mark(x, y);
                    mark(nx, ny);
                }
            }
        }
    return out;
}

// Gives each pixel exactly one label. Unlike classify_regions, an edge here is only the partly
// covered pixel itself, not its neighbours.
std::vector<Part> classify_parts(int32_t width, int32_t height, const std::vector<float>& coverage,
                                 const std::vector<uint8_t>& seams) {
    // As classify_regions: a rounding away from 0 or 1 is not an edge.
    constexpr float kEdge = 1e-4f;
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<Part> out(n, Part::None);
    for (size_t i = 0; i < n && i < coverage.size(); ++i) {
        const float c = coverage[i];
        if (!(c > kEdge)) continue;
        // A seam wins over an edge, and an edge over the interior. Pixels past the end of `seams`
        // count as having none, so an empty vector turns seams off.
        out[i] = i < seams.size() && seams[i] ? Part::Seam : c < 1.0f - kEdge ? Part::Edge : Part::Interior;
    }
    return out;
}

namespace {

struct ErrorSum {
    double sum = 0.0;
    int64_t count = 0;
};

// The squared error of premultiplied colour against the truth over the
// pixels `counted(i)` takes, and how many they are.
template <typename Counted>
ErrorSum error_over(const Truth& truth, const std::vector<float>& rgba, Counted&& counted) {
    ErrorSum e;
    const size_t n = static_cast<size_t>(truth.width) * truth.height;
    // The bound also stops at the end of a short rgba, so `counted` may read that pixel's alpha
    // without a check of its own.
    for (size_t i = 0; i < n && 4 * i + 3 < rgba.size(); ++i) {
        if (!counted(i)) continue;
        const float a = rgba[4 * i + 3];
        for (int k = 0; k < 3; ++k) {
            // The rendered colour is straight and the truth premultiplied. A red of 0.8 at alpha
            // 0.5 matches a truth of 0.4 with no error.
            const double d = static_cast<double>(rgba[4 * i + k]) * a - truth.rgb[3 * i + k];
            e.sum += d * d;
        }
        ++e.count;
    }
    return e;
}

// The PSNR over the pixels `counted(i)` takes: premultiplied colour against
// the truth, peak 1.
template <typename Counted>
double psnr_over(const Truth& truth, const std::vector<float>& rgba, Counted&& counted) {
    const ErrorSum e = error_over(truth, rgba, counted);
    // No pixels gives NaN, an exact match infinity; callers that average or print scores have to
    // expect both.
    if (e.count == 0) return std::numeric_limits<double>::quiet_NaN();
    const double mse = e.sum / (3.0 * static_cast<double>(e.count));
    if (mse == 0.0) return std::numeric_limits<double>::infinity();
    // The sum runs over three channels, hence the 3 in the mean. A mean squared error of 0.001
    // gives 30 dB.
    return 10.0 * std::log10(1.0 / mse);
}

}  // namespace

// Counts pixels that either image covers. Colour spilled outside the screen is thus penalised,
// while background empty in both does not raise the score.
double psnr(const Truth& truth, const std::vector<float>& rgba) {
    return psnr_over(truth, rgba, [&](size_t i) { return truth.coverage[i] > 0.0f || rgba[4 * i + 3] > 0.0f; });
}

double psnr(const Truth& truth, const std::vector<float>& rgba, const std::vector<Region>& regions, Region region) {
    return psnr_over(truth, rgba, [&](size_t i) { return i < regions.size() && regions[i] == region; });
}

double psnr(const Truth& truth, const std::vector<float>& rgba, const std::vector<Part>& parts, Part part) {
    return psnr_over(truth, rgba, [&](size_t i) { return i < parts.size() && parts[i] == part; });
}

// A plain sum over pixels and channels, not a mean, and 0 when nothing is counted, so it grows
// with the area covered.
double squared_error(const Truth& truth, const std::vector<float>& rgba) {
    return error_over(truth, rgba, [&](size_t i) { return truth.coverage[i] > 0.0f || rgba[4 * i + 3] > 0.0f; }).sum;
}

// Each pixel carries one label, so sums for different parts never count a pixel twice and can be
// added or compared as shares.
double squared_error(const Truth& truth, const std::vector<float>& rgba, const std::vector<Part>& parts, Part part) {
    return error_over(truth, rgba, [&](size_t i) { return i < parts.size() && parts[i] == part; }).sum;
}

}  // namespace velora::fidelity
