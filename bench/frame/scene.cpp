// The screen scene and the test card of scene.h.
#include "bench/frame/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "minihost/cores.h"

namespace velora::bench {
namespace {

// Splits rows [0, rows) into bands run on up to `threads` threads. Each row's
// result depends only on the row, so the split cannot change any byte.
template <class RowFn>
void for_rows(int32_t rows, unsigned threads, RowFn&& fn) {
    if (threads == 0) threads = static_cast<unsigned>(minihost::usable_cores());
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(rows, 1)));
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int32_t y = static_cast<int32_t>(t); y < rows; y += static_cast<int32_t>(threads)) fn(y);
        });
    }
}

struct Vec3 {
    double x, y, z;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// A rotation as its three columns: the screen's local x, y and z axes in the
// camera's frame.
struct Frame3 {
    Vec3 ex, ey, ez;
    Vec3 to_local(Vec3 p) const {
        return {p.x * ex.x + p.y * ex.y + p.z * ex.z, p.x * ey.x + p.y * ey.y + p.z * ey.z,
                p.x * ez.x + p.y * ez.y + p.z * ez.z};
    }
    Vec3 to_world(Vec3 p) const {
        return {p.x * ex.x + p.y * ey.x + p.z * ez.x, p.x * ex.y + p.y * ey.y + p.z * ez.y,
                p.x * ex.z + p.y * ey.z + p.z * ez.z};
    }
};

// Yaw about y, then pitch about x, then roll about z (applied to local points
// in the reverse order), all in degrees.
Frame3 make_frame(double yaw, double pitch, double roll) {
    const double k = std::numbers::pi / 180.0;
    const double cy = std::cos(yaw * k), sy = std::sin(yaw * k);
    const double cp = std::cos(pitch * k), sp = std::sin(pitch * k);
    const double cr = std::cos(roll * k), sr = std::sin(roll * k);
    auto apply = [&](Vec3 v) {
        v = {v.x * cr - v.y * sr, v.x * sr + v.y * cr, v.z};          // roll
        v = {v.x, v.y * cp - v.z * sp, v.y * sp + v.z * cp};          // pitch
        return Vec3{v.x * cy + v.z * sy, v.y, -v.x * sy + v.z * cy};  // yaw
    };
    return {apply({1, 0, 0}), apply({0, 1, 0}), apply({0, 0, 1})};
}

// The camera looks down -z from the origin with a 50 degree horizontal field
// of view; the screen is a 16:9 sheet of a cylinder of radius kRadius whose
// axis is parallel to the screen's local y and lies kRadius in front of it
// (towards the camera), so the sheet's sides bend towards the viewer.
constexpr double kHalfFov = 25.0;
constexpr double kRadius = 30.0;
constexpr double kHalfWidth = 3.72;  // arc half-length along the bend
constexpr double kHalfHeight = kHalfWidth * 9 / 16;
const Vec3 kCentre{0.2, 0.3, -10.0};
const Frame3 kPose = make_frame(24.0, -9.0, 3.5);

struct Camera {
    double cx, cy, focal;  // principal point and focal length in pixels
    explicit Camera(int32_t w, int32_t h)
        : cx(0.5 * w), cy(0.5 * h), focal(0.5 * w / std::tan(kHalfFov * std::numbers::pi / 180.0)) {}
};

struct Hit {
    bool on_screen = false;
    double u = 0.0, v = 0.0;
    // Which UV island the point lies on (0 off the screen): a pixel whose
    // corners lie on different islands is box filtered, as at an edge.
    uint8_t island = 0;
};

// Casts the ray through image point (px, py) (pixel units, y down) and returns
// the screen's U (along the bend, 0 at the left edge) and V (0 at the bottom).
Hit cast(const Camera& cam, double px, double py) {
    const Vec3 d = kPose.to_local({(px - cam.cx) / cam.focal, -(py - cam.cy) / cam.focal, -1.0});
    const Vec3 o = kPose.to_local(Vec3{0, 0, 0} - kCentre);
    // The camera is inside the cylinder, so the ray leaves it exactly once
    // going forward: the larger root of |(o + t d) - axis|^2 = R^2 in x, z.
    const double oz = o.z - kRadius;
    const double a = d.x * d.x + d.z * d.z;
    const double b = 2.0 * (o.x * d.x + oz * d.z);
    const double c = o.x * o.x + oz * oz - kRadius * kRadius;
    const double disc = b * b - 4.0 * a * c;
    if (!(a > 0.0) || disc < 0.0) return {};
    const double t = (-b + std::sqrt(disc)) / (2.0 * a);
    if (!(t > 0.0)) return {};
    const double x = o.x + t * d.x, y = o.y + t * d.y, z = o.z + t * d.z;
    const double phi = std::atan2(x, kRadius - z);
    const double phi_max = kHalfWidth / kRadius;
    if (kRadius - z <= 0.0 || std::fabs(phi) > phi_max || std::fabs(y) > kHalfHeight) return {};
    return {true, (phi + phi_max) / (2.0 * phi_max), (y + kHalfHeight) / (2.0 * kHalfHeight), 1};
}

// The four corners of the screen in image pixels.
void project_corners(const Camera& cam, double out[4][2]) {
    const double phi_max = kHalfWidth / kRadius;
    int k = 0;
    for (double sx : {-1.0, 1.0}) {
        for (double sy : {-1.0, 1.0}) {
            const Vec3 local{kRadius * std::sin(sx * phi_max), sy * kHalfHeight, kRadius * (1.0 - std::cos(phi_max))};
            const Vec3 p = kPose.to_world(local) + kCentre;
            out[k][0] = cam.cx + cam.focal * p.x / -p.z;
            out[k][1] = cam.cy - cam.focal * p.y / -p.z;
            ++k;
        }
    }
}

uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

uint32_t hash2(int32_t a, int32_t b) {
    return hash32(static_cast<uint32_t>(a) * 0x9e3779b9u ^ hash32(static_cast<uint32_t>(b) + 0x632be5abu));
}

struct Rgba8 {
    uint8_t r, g, b, a;
};

uint8_t to8(double f) { return static_cast<uint8_t>(std::clamp(std::lround(f * 255.0), 0L, 255L)); }

Rgba8 grey(double f) {
    const uint8_t c = to8(f);
    return {c, c, c, 255};
}

Rgba8 hue(double h) {
    h -= std::floor(h);
    const double r = std::clamp(std::fabs(h * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    const double g = std::clamp(2.0 - std::fabs(h * 6.0 - 2.0), 0.0, 1.0);
    const double b = std::clamp(2.0 - std::fabs(h * 6.0 - 4.0), 0.0, 1.0);
    return {to8(r), to8(g), to8(b), 255};
}

// Whether bit (gx, gy) of glyph `id` is set: 5 x 7 marks whose shapes come
// from a hash, like an unknown script; ids that hash to a space stay empty.
bool glyph_bit(uint32_t id, int gx, int gy) {
    if (hash32(id) % 7 == 0) return false;
    return (hash2(static_cast<int32_t>(id), gy * 5 + gx) & 0xff) < 110;
}

// Glyph rows at integer `scale`: cells of 6 x 9 marks, dark on light.
Rgba8 text(int32_t x, int32_t y, int scale, int32_t line_seed) {
    const int32_t cx = x / scale, cy = y / scale;
    const int32_t col = cx / 6, row = cy / 9, gx = cx % 6, gy = cy % 9;
    const bool ink = gx < 5 && gy < 7 && glyph_bit(static_cast<uint32_t>(line_seed * 7919 + row * 211 + col), gx, gy);
    return ink ? Rgba8{20, 20, 30, 255} : Rgba8{235, 232, 220, 255};
}

// One cell of the card, in cell-local coordinates (x, y) of a w x h cell.
Rgba8 cell(int kind, int32_t x, int32_t y, int32_t w, int32_t h) {
    const double cxd = x - 0.5 * w + 0.5, cyd = y - 0.5 * h + 0.5;
    switch (kind) {
        case 0: return grey(((x + y) & 1) ? 1.0 : 0.0);                // 1 px checker
        case 1: return grey((((x >> 1) + (y >> 1)) & 1) ? 1.0 : 0.0);  // 2 px checker
        case 2: return (((x >> 2) + (y >> 2)) & 1) ? Rgba8{230, 30, 30, 255} : Rgba8{30, 220, 230, 255};
        case 3: return grey((((x >> 4) + (y >> 4)) & 1) ? 0.7 : 0.3);                    // 16 px checker
        case 4: return grey(x % 4 == 0 ? 1.0 : 0.1);                                     // vertical lines
        case 5: return grey(y % 3 == 0 ? 1.0 : 0.1);                                     // horizontal lines
        case 6: return grey((x + y) % 6 == 0 || (x - y + 6000) % 6 == 0 ? 0.95 : 0.05);  // diagonals
        case 7: {                                                                        // zone plate up to Nyquist
            const double rmax = 0.5 * std::min(w, h);
            const double k = std::numbers::pi * 0.5 / rmax;
            return grey(0.5 + 0.5 * std::cos(k * (cxd * cxd + cyd * cyd)));
        }
        case 8: {  // Siemens star, 72 spokes
            const double a = std::atan2(cyd, cxd) / std::numbers::pi * 36.0;
            return grey((static_cast<long>(std::floor(a)) & 1) ? 0.0 : 1.0);
        }
        case 9: return text(x, y, 1, 1);
        case 10: return text(x, y, 2, 2);
        case 11: {  // colour bars
            static constexpr Rgba8 kBars[8] = {{235, 235, 235, 255}, {235, 235, 16, 255}, {16, 235, 235, 255},
                                               {16, 235, 16, 255},   {235, 16, 235, 255}, {235, 16, 16, 255},
                                               {16, 16, 235, 255},   {16, 16, 16, 255}};
            return kBars[std::min(7, x * 8 / w)];
        }
        case 12: {  // red, green, blue ramps
            const uint8_t c = to8(static_cast<double>(x) / (w - 1));
            const int band = std::min(2, y * 3 / h);
            return band == 0 ? Rgba8{c, 0, 0, 255} : band == 1 ? Rgba8{0, c, 0, 255} : Rgba8{0, 0, c, 255};
        }
        case 13: {  // alpha ramp over a checker: clear on the left tenth, opaque on the right
            Rgba8 p = (((x >> 3) + (y >> 3)) & 1) ? Rgba8{250, 200, 40, 0} : Rgba8{40, 60, 220, 0};
            p.a = to8(std::clamp((x - 0.1 * w) / (0.8 * w), 0.0, 1.0));
            return p;
        }
        case 14: return (x % 8 == 0 || y % 8 == 0) ? Rgba8{200, 220, 255, 255} : Rgba8{10, 20, 60, 255};
        case 15: {  // rings every 5 px
            const double r = std::hypot(cxd, cyd);
            return grey(std::fmod(r, 5.0) < 1.0 ? 1.0 : 0.15);
        }
        case 16: {  // per-pixel colour noise
            const uint32_t hsh = hash2(x, y);
            return {static_cast<uint8_t>(hsh), static_cast<uint8_t>(hsh >> 8), static_cast<uint8_t>(hsh >> 16), 255};
        }
        case 17: return text(x, y, 1, 3);
        case 18: return (((x / 3) + (y / 3)) & 1) ? Rgba8{220, 30, 200, 255} : Rgba8{40, 200, 60, 255};
        case 19: return grey(x & 1 ? 1.0 : 0.0);  // vertical Nyquist
        case 20: return grey(y & 1 ? 1.0 : 0.0);  // horizontal Nyquist
        case 21: return text(x, y, 3, 4);
        case 22: return hue(std::atan2(cyd, cxd) / (2.0 * std::numbers::pi) + 0.5);
        default: {  // checker turned by 30 degrees
            const double c = std::cos(std::numbers::pi / 6.0), s = std::sin(std::numbers::pi / 6.0);
            const long i = static_cast<long>(std::floor((cxd * c + cyd * s) / 6.0));
            const long j = static_cast<long>(std::floor((cyd * c - cxd * s) / 6.0));
            return grey(((i + j) & 1) ? 0.9 : 0.1);
        }
    }
}

// A surface the pass is made of: the ray cast through an image point, and
// image points near which every pixel is box filtered (the screen's
// corners, where an edge turns within a pixel).
struct Surface {
    std::function<Hit(double px, double py)> cast;
    std::vector<std::array<double, 2>> corners;
};

UVPass make_pass(int32_t width, int32_t height, int edge_samples, unsigned threads,
                 const std::function<Surface(const Camera&)>& make_surface) {
    UVPass pass;
    pass.width = std::max(width, 0);
    pass.height = std::max(height, 0);
    const size_t n = static_cast<size_t>(pass.width) * pass.height;
    pass.u.assign(n, 0.0f);
    pass.v.assign(n, 0.0f);
    pass.mask.assign(n, 0.0f);
    if (n == 0) return pass;
    edge_samples = std::clamp(edge_samples, 1, 64);

    const Camera cam(pass.width, pass.height);
    const Surface surface = make_surface(cam);
    const int32_t cw = pass.width + 1, ch = pass.height + 1;

    // Which island each pixel corner sees (0: none).
    std::vector<uint8_t> corner(static_cast<size_t>(cw) * ch);
    for_rows(ch, threads, [&](int32_t y) {
        for (int32_t x = 0; x < cw; ++x) corner[static_cast<size_t>(y) * cw + x] = surface.cast(x, y).island;
    });
    auto corner_at = [&](int32_t x, int32_t y) {
        x = std::clamp(x, 0, cw - 1);
        y = std::clamp(y, 0, ch - 1);
        return corner[static_cast<size_t>(y) * cw + x];
    };

    for_rows(pass.height, threads, [&](int32_t y) {
        for (int32_t x = 0; x < pass.width; ++x) {
            // A pixel is box filtered when any corner of it or of its eight
            // neighbours disagrees with the others (an edge or a seam passes
            // nearby), or a corner of the screen lies within three pixels.
            const uint8_t first = corner_at(x - 1, y - 1);
            bool mixed = false;
            for (int32_t j = y - 1; j <= y + 2 && !mixed; ++j)
                for (int32_t i = x - 1; i <= x + 2 && !mixed; ++i) mixed = corner_at(i, j) != first;
            for (const auto& c : surface.corners)
                mixed = mixed || (std::fabs(c[0] - (x + 0.5)) < 3.5 && std::fabs(c[1] - (y + 0.5)) < 3.5);
            const size_t at = pass.index(x, y);
            if (!mixed) {
                if (!first) continue;
                const Hit h = surface.cast(x + 0.5, y + 0.5);
                if (h.on_screen) {
                    pass.u[at] = static_cast<float>(h.u);
                    pass.v[at] = static_cast<float>(h.v);
                    pass.mask[at] = 1.0f;
                    continue;
                }
            }
            double su = 0.0, sv = 0.0;
            int hits = 0;
            for (int j = 0; j < edge_samples; ++j) {
                for (int i = 0; i < edge_samples; ++i) {
                    const Hit h = surface.cast(x + (i + 0.5) / edge_samples, y + (j + 0.5) / edge_samples);
                    if (!h.on_screen) continue;
                    ++hits;
                    su += h.u;
                    sv += h.v;
                }
            }
            const double inv = 1.0 / (static_cast<double>(edge_samples) * edge_samples);
            pass.u[at] = static_cast<float>(su * inv);
            pass.v[at] = static_cast<float>(sv * inv);
            pass.mask[at] = static_cast<float>(hits * inv);
        }
    });
    return pass;
}

// The curved screen of make_uv_pass, its U scaled by two so that the card
// runs twice across it. With `seam` U starts again at 0 halfway (two UV
// islands, the pixels across the jump box filtered, so they hold the blend
// of both sides' U as a renderer writes it); without, U runs back from 1 to
// 0 on the right half, and the same pixels are box filtered.
Surface twice_across(const Camera& cam, bool seam) {
    Surface s;
    s.cast = [cam, seam](double px, double py) {
        Hit h = cast(cam, px, py);
        if (!h.on_screen) return h;
        const double u2 = 2.0 * h.u;
        const bool right = u2 >= 1.0;
        h.u = !right ? u2 : seam ? u2 - 1.0 : 2.0 - u2;
        h.island = right ? 2 : 1;
        return h;
    };
    double corners[4][2];
    project_corners(cam, corners);
    for (const auto& c : corners) s.corners.push_back({c[0], c[1]});
    return s;
}

// A flat screen through the point kPlaneDistance in front of the camera,
// turned by `pose`, on which the card repeats with a tile `tile_width`
// world units wide (square texels of a 16:9 card); U and V run on past 1.
// Points beyond `far` along the screen's own up axis are off it (0: no
// limit).
constexpr double kPlaneDistance = 10.0;

Surface tiled_plane(const Camera& cam, const Frame3& pose, double tile_width, double far) {
    Surface s;
    const double tile_height = tile_width * 9.0 / 16.0;
    s.cast = [cam, pose, tile_width, tile_height, far](double px, double py) {
        const Vec3 d = pose.to_local({(px - cam.cx) / cam.focal, -(py - cam.cy) / cam.focal, -1.0});
        const Vec3 o = pose.to_local(Vec3{0, 0, kPlaneDistance});  // the camera, from the screen's centre
        if (!(std::fabs(d.z) > 1e-12)) return Hit{};
        const double t = -o.z / d.z;
        if (!(t > 0.0)) return Hit{};
        const double a = o.x + t * d.x, b = o.y + t * d.y;
        if (far > 0.0 && b > far) return Hit{};
        return Hit{true, a / tile_width + 0.5, b / tile_height + 0.5, 1};
    };
    return s;
}

// The world width of the frame at the plane's distance over `texels`: the
// tile on which the card's 1920 texels show `texels` texels per pixel of a
// 1920-wide frame.
double tile_for(double texels) { return 2.0 * kPlaneDistance * std::tan(kHalfFov * std::numbers::pi / 180.0) / texels; }

}  // namespace

UVPass make_uv_pass(int32_t width, int32_t height, int edge_samples, unsigned threads) {
    return make_view_pass(View::Bench, width, height, edge_samples, threads);
}

// Shrinks a pass's coordinates into 0..1: each shifted by the whole number
// that brings its least covered value into 0..1, then divided by the
// smallest whole number that brings the greatest in too, kept premultiplied.
void shrink_into_unit_range(UVPass& pass) {
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (size_t i = 0; i < pass.mask.size(); ++i) {
        const double m = pass.mask[i];
        if (!(m > 0.0)) continue;
        const double c[2] = {pass.u[i] / m, pass.v[i] / m};
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
    }
    if (!(lo[0] <= hi[0]) || (lo[0] >= 0.0 && lo[1] >= 0.0 && hi[0] <= 1.0 && hi[1] <= 1.0)) return;
    const double shift[2] = {std::floor(lo[0]), std::floor(lo[1])};
    const double scale = std::max(std::ceil(hi[0] - shift[0]), std::ceil(hi[1] - shift[1]));
    for (size_t i = 0; i < pass.mask.size(); ++i) {
        const double m = pass.mask[i];
        if (!(m > 0.0)) continue;
        pass.u[i] = static_cast<float>((pass.u[i] - shift[0] * m) / scale);
        pass.v[i] = static_cast<float>((pass.v[i] - shift[1] * m) / scale);
    }
    pass.uv_scale = scale;
}

UVPass make_view_pass(View view, int32_t width, int32_t height, int edge_samples, unsigned threads) {
    UVPass pass = make_pass(width, height, edge_samples, threads, [view](const Camera& cam) {
        switch (view) {
            case View::Minified4:
            case View::Minified10:
            case View::Minified25:
                return tiled_plane(cam, make_frame(0.0, 0.0, 5.0), tile_for(minification(view)), 0.0);
            case View::Grazing:
                // Tipped 76 degrees back and turned 20: about 2.5 texels per
                // pixel across the view and four times that along it at the
                // frame's centre, more towards the far edge 15 units up the
                // screen, above which the frame is empty.
                return tiled_plane(cam, make_frame(20.0, -76.0, 0.0), tile_for(2.5), 15.0);
            case View::Seam: return twice_across(cam, true);
            case View::Folded: return twice_across(cam, false);
            case View::Bench: break;
        }
        Surface s;
        s.cast = [cam](double px, double py) { return cast(cam, px, py); };
        double corners[4][2];
        project_corners(cam, corners);
        for (const auto& c : corners) s.corners.push_back({c[0], c[1]});
        return s;
    });
    shrink_into_unit_range(pass);
    return pass;
}

double minification(View view) {
    switch (view) {
        case View::Minified4: return 4.0;
        case View::Minified10: return 10.0;
        case View::Minified25: return 25.0;
        default: return 0.0;
    }
}

TestCard make_test_card(int32_t width, int32_t height) {
    TestCard card;
    card.width = std::max(width, 0);
    card.height = std::max(height, 0);
    const size_t n = static_cast<size_t>(card.width) * card.height * 4;
    card.argb8.assign(n, 0);
    card.argb32.assign(n, 0.0f);
    if (n == 0) return card;
    const int32_t cols = 6, rows = 4;
    const int32_t cw = std::max(1, card.width / cols), chh = std::max(1, card.height / rows);
    for (int32_t y = 0; y < card.height; ++y) {
        for (int32_t x = 0; x < card.width; ++x) {
            const int32_t ci = std::min(cols - 1, x / cw), cj = std::min(rows - 1, y / chh);
            const int32_t lx = x - ci * cw, ly = y - cj * chh;
            const int32_t w = ci == cols - 1 ? card.width - ci * cw : cw;
            const int32_t h = cj == rows - 1 ? card.height - cj * chh : chh;
            // One-pixel white frame round every cell and round the card.
            const bool frame = lx == 0 || ly == 0 || x == card.width - 1 || y == card.height - 1;
            const Rgba8 p = frame ? Rgba8{255, 255, 255, 255} : cell(cj * cols + ci, lx, ly, w, h);
            const size_t at = (static_cast<size_t>(y) * card.width + x) * 4;
            const uint8_t argb[4] = {p.a, p.r, p.g, p.b};
            for (int c = 0; c < 4; ++c) {
                card.argb8[at + c] = argb[c];
                card.argb32[at + c] = static_cast<float>(argb[c]) / 255.0f;
            }
        }
    }
    return card;
}

double coverage_fraction(const UVPass& pass) {
    if (pass.mask.empty()) return 0.0;
    double sum = 0.0;
    for (float m : pass.mask) sum += m;
    return sum / static_cast<double>(pass.mask.size());
}

}  // namespace velora::bench
