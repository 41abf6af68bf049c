#include "cli/demo_scene.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "minihost/cores.h"

namespace velora::cli {
namespace {

struct Vec3 {
    double x, y, z;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A rotation as three orthonormal rows; `apply_transposed` maps world
// vectors into the screen's own frame.
struct Rotation {
    Vec3 row[3];
    Vec3 apply_transposed(Vec3 v) const {
        return {row[0].x * v.x + row[1].x * v.y + row[2].x * v.z, row[0].y * v.x + row[1].y * v.y + row[2].y * v.z,
                row[0].z * v.x + row[1].z * v.y + row[2].z * v.z};
    }
};

// Yaw about y, then pitch about x, then roll about z, angles in radians.
Rotation make_rotation(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // R = Ry * Rx * Rz
    const double m[3][3] = {
        {cy * cr + sy * sp * sr, -cy * sr + sy * sp * cr, sy * cp},
        {cp * sr, cp * cr, -sp},
        {-sy * cr + cy * sp * sr, sy * sr + cy * sp * cr, cy * cp},
    };
    Rotation r;
    for (int i = 0; i < 3; ++i) r.row[i] = {m[i][0], m[i][1], m[i][2]};
    return r;
}

// The screen in its own frame: a 1.6 x 0.9 section of a vertical cylinder of
// radius kRadius, centred on the origin and facing +z, its left and right
// edges bent towards the viewer as on a curved display. Arc length across
// gives U, height gives V.
constexpr double kWidth = 1.6;
constexpr double kHeight = 0.9;
constexpr double kRadius = 4.0;

struct Hit {
    bool hit = false;
    double u = 0.0;
    double v = 0.0;
};

// Casts a ray (origin o, direction d, both in the screen's frame) at the
// screen. The cylinder is x^2 + (z - R)^2 = R^2; the screen is its half with
// z < R, so the nearest forward hit on that half is the one seen.
Hit cast(Vec3 o, Vec3 d) {
    const double a = d.x * d.x + d.z * d.z;
    const double b = 2.0 * (o.x * d.x + (o.z - kRadius) * d.z);
    const double c = o.x * o.x + (o.z - kRadius) * (o.z - kRadius) - kRadius * kRadius;
    const double disc = b * b - 4.0 * a * c;
    if (a <= 0.0 || disc < 0.0) return {};
    const double root = std::sqrt(disc);
    const double ts[2] = {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)};
    for (double t : ts) {
        if (t <= 0.0) continue;
        const Vec3 p{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        if (p.z >= kRadius) continue;
        const double arc = kRadius * std::atan2(p.x, kRadius - p.z);
        if (std::fabs(arc) > kWidth / 2 || std::fabs(p.y) > kHeight / 2) return {};
        return {true, arc / kWidth + 0.5, p.y / kHeight + 0.5};
    }
    return {};
}

unsigned char to_byte(double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The card's colour at (s, t) in 0..1, t growing downwards, aspect = w / h.
void card_colour(double s, double t, double aspect, double rgb[3]) {
    const double x = s * aspect;  // square units: 1 = the card's height
    double r = 0.22, g = 0.22, b = 0.24;

    // Grid: fine lines every 1/18 of the height, stronger every quarter.
    const auto line = [](double v, double spacing, double half) {
        const double d = std::fabs(v / spacing - std::round(v / spacing)) * spacing;
        return d < half;
    };
    if (line(x, 1.0 / 18, 0.0012) || line(t, 1.0 / 18, 0.0012)) r = g = b = 0.55;
    if (line(x, 0.25, 0.003) || line(t, 0.25, 0.003)) r = g = b = 0.85;

    // Colour bars along the top.
    if (t > 0.08 && t < 0.24 && s > 0.12 && s < 0.88) {
        static const double kBars[7][3] = {{0.9, 0.9, 0.9}, {0.9, 0.9, 0.1}, {0.1, 0.9, 0.9}, {0.1, 0.9, 0.1},
                                           {0.9, 0.1, 0.9}, {0.9, 0.1, 0.1}, {0.1, 0.1, 0.9}};
        const int i = std::min(6, static_cast<int>((s - 0.12) / 0.76 * 7));
        r = kBars[i][0], g = kBars[i][1], b = kBars[i][2];
    }
    // Grey ramp along the bottom, 16 steps.
    if (t > 0.78 && t < 0.9 && s > 0.12 && s < 0.88) {
        r = g = b = std::floor((s - 0.12) / 0.76 * 16) / 15;
    }

    // Zone plate in the middle: cos(k r^2), rings finer towards the rim.
    const double cx = aspect / 2, cy = 0.51;
    const double dx = x - cx, dy = t - cy;
    const double rr = dx * dx + dy * dy;
    if (rr < 0.22 * 0.22) {
        const double z = 0.5 + 0.5 * std::cos(2600.0 * rr);
        r = g = b = 0.05 + 0.9 * z;
    }
    // A circle around it: stays round only at the right aspect.
    const double ring = std::sqrt(rr);
    if (std::fabs(ring - 0.245) < 0.006) r = 1.0, g = 0.55, b = 0.1;

    // Checkered border, 1/72 of the height per square.
    const double edge = 0.028;
    if (x < edge || x > aspect - edge || t < edge || t > 1.0 - edge) {
        const int cxs = static_cast<int>(std::floor(x * 72)), cys = static_cast<int>(std::floor(t * 72));
        r = g = b = ((cxs + cys) & 1) ? 0.95 : 0.05;
    }
    // Corner markers.
    const double m = 0.1;
    const bool left = x > edge && x < edge + m, right = x < aspect - edge && x > aspect - edge - m;
    const bool top = t > edge && t < edge + m, bottom = t < 1.0 - edge && t > 1.0 - edge - m;
    if (top && left) r = 0.95, g = 0.1, b = 0.1;
    if (top && right) r = 0.1, g = 0.85, b = 0.15;
    if (bottom && left) r = 0.1, g = 0.25, b = 0.95;
    if (bottom && right) r = 0.95, g = 0.85, b = 0.1;
    rgb[0] = r, rgb[1] = g, rgb[2] = b;
}

}  // namespace

Image demo_uv_pass(int32_t width, int32_t height, int samples) {
    Image pass(width, height, PixelDepth::Float32);
    // A pinhole camera at the origin looking down -z, y up; the screen stands
    // 2.5 units away, turned 27 degrees to the side, tipped back a little and
    // rolled slightly.
    const double focal = 1.15 * width;
    const Rotation rot = make_rotation(27.0 * M_PI / 180, -9.0 * M_PI / 180, 3.0 * M_PI / 180);
    const Vec3 centre{0.04, 0.0, -2.5};
    const Vec3 origin = rot.apply_transposed(Vec3{0, 0, 0} - centre);
    const double n = samples;
    const auto rows = [&](int32_t first, int32_t step) {
        for (int32_t py = first; py < height; py += step)
            for (int32_t px = 0; px < width; ++px) {
                double su = 0.0, sv = 0.0, cover = 0.0;
                for (int j = 0; j < samples; ++j)
                    for (int i = 0; i < samples; ++i) {
                        const double fx = px + (i + 0.5) / n - width / 2.0;
                        const double fy = py + (j + 0.5) / n - height / 2.0;
                        const Hit h = cast(origin, rot.apply_transposed(Vec3{fx / focal, -fy / focal, -1.0}));
                        if (!h.hit) continue;
                        su += h.u, sv += h.v, cover += 1.0;
                    }
                const double total = n * n;
                // Memory order A, R, G, B.
                pass.set(px, py, 0, cover / total);
                pass.set(px, py, 1, su / total);
                pass.set(px, py, 2, sv / total);
                pass.set(px, py, 3, cover / total);
            }
    };
    // Rows are independent; a few threads share them out, each writing only
    // its own rows.
    const int32_t threads = std::clamp<int32_t>(minihost::usable_cores(), 1, 8);
    std::vector<std::thread> pool;
    for (int32_t t = 1; t < threads; ++t) pool.emplace_back(rows, t, threads);
    rows(0, threads);
    for (std::thread& t : pool) t.join();
    return pass;
}

Image demo_test_card(int32_t width, int32_t height) {
    Image card(width, height, PixelDepth::Bits8);
    const double aspect = static_cast<double>(width) / height;
    constexpr int kSub = 3;  // 3 x 3 samples per texel keep the card's own edges clean
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            double sum[3] = {0, 0, 0};
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    double rgb[3];
                    card_colour((x + (i + 0.5) / kSub) / width, (y + (j + 0.5) / kSub) / height, aspect, rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            card.set(x, y, 0, 255);
            for (int c = 0; c < 3; ++c) card.set(x, y, c + 1, to_byte(sum[c] / (kSub * kSub)));
        }
    return card;
}

}  // namespace velora::cli
