// Coverage masks with known answers for the pixel filter measurement: a
// convex polygon (the screen) drawn through a known separable pixel filter
// by brute force, many weighted sub-samples per pixel, optionally dimmed by
// a soft occluder edge whose blur may vary along it (as depth of field does
// on a tilted surface), and optionally stored at 8 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/pixel_filter.h"

namespace velora::test {

struct Point {
    double x, y;
};

// A half plane a x + b y >= c (a, b unit) blurred by a Gaussian whose
// standard deviation runs linearly from sigma0 to sigma1 along the edge
// (t = -b x + a y from t0 to t1, held beyond): the covered share it leaves.
struct SoftEdge {
    double a = 0, b = 0, c = 0;
    double sigma0 = 0, sigma1 = 0, t0 = 0, t1 = 1;
    double keep(double x, double y) const {
        const double t = std::clamp((-b * x + a * y - t0) / (t1 - t0), 0.0, 1.0);
        const double s = sigma0 + t * (sigma1 - sigma0);
        return 0.5 * std::erfc((a * x + b * y - c) / (s * std::sqrt(2.0)));
    }
};

struct CoverageSpec {
    int32_t width = 192, height = 160;
    std::vector<Point> polygon;  // convex, either winding
    PixelFilter shape = PixelFilter::BlackmanHarris;
    double filter_width = 1.5;
    int32_t subsamples = 64;  // per axis across the filter's support
    std::vector<SoftEdge> occluders;
    bool eight_bit = false;
    bool disc = false;  // a disc through the polygon's first two points (centre, a point on the rim)
};

// The perspective map of the unit square onto a quadrilateral p0..p3 (for
// (0, 0), (1, 0), (1, 1), (0, 1)), and its inverse: the coordinates a
// flat screen with those corners carries.
struct SquareMap {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // (x, y, w) from (s, t, 1)
    SquareMap() = default;
    explicit SquareMap(const std::vector<Point>& p) {
        const double dx1 = p[1].x - p[2].x, dx2 = p[3].x - p[2].x, dx3 = p[0].x - p[1].x + p[2].x - p[3].x;
        const double dy1 = p[1].y - p[2].y, dy2 = p[3].y - p[2].y, dy3 = p[0].y - p[1].y + p[2].y - p[3].y;
        const double den = dx1 * dy2 - dx2 * dy1;
        const double g = (dx3 * dy2 - dx2 * dy3) / den, h = (dx1 * dy3 - dx3 * dy1) / den;
        const double rows[3][3] = {{p[1].x - p[0].x + g * p[1].x, p[3].x - p[0].x + h * p[3].x, p[0].x},
                                   {p[1].y - p[0].y + g * p[1].y, p[3].y - p[0].y + h * p[3].y, p[0].y},
                                   {g, h, 1.0}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
    }
    // (s, t) of the point (x, y), by the adjugate of the map.
    void inverse(double x, double y, double& s, double& t) const {
        const auto co = [&](int r0, int r1, int c0, int c1) { return m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]; };
        const double a[3][3] = {{co(1, 2, 1, 2), -co(0, 2, 1, 2), co(0, 1, 1, 2)},
                                {-co(1, 2, 0, 2), co(0, 2, 0, 2), -co(0, 1, 0, 2)},
                                {co(1, 2, 0, 1), -co(0, 2, 0, 1), co(0, 1, 0, 1)}};
        const double w = a[2][0] * x + a[2][1] * y + a[2][2];
        s = (a[0][0] * x + a[0][1] * y + a[0][2]) / w;
        t = (a[1][0] * x + a[1][1] * y + a[1][2]) / w;
    }
};

inline bool inside_convex(const std::vector<Point>& p, double x, double y) {
    int sign = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point &a = p[i], &b = p[(i + 1) % p.size()];
        const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s == 0) continue;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

// Pixel (x, y) covers [x, x + 1) x [y, y + 1); its coverage is the filter's
// weighted share of sub-samples inside the shape, over the filter's support
// around (x + 0.5, y + 0.5).
inline std::vector<float> render_coverage(const CoverageSpec& s) {
    const double r = pixel_filter_radius(s.shape, s.filter_width);
    const int32_t n = s.subsamples;
    std::vector<double> off(n), w(n);
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        off[i] = -r + 2.0 * r * (i + 0.5) / n;
        w[i] = pixel_filter_profile(s.shape, s.filter_width, off[i]);
        total += w[i];
    }
    const Point centre = s.polygon[0];
    const double rim = s.disc ? std::hypot(s.polygon[1].x - centre.x, s.polygon[1].y - centre.y) : 0.0;
    const auto in = [&](double x, double y) {
        return s.disc ? std::hypot(x - centre.x, y - centre.y) <= rim : inside_convex(s.polygon, x, y);
    };
    // The distance from a point to the shape's outline, to skip pixels whose
    // support lies wholly on one side.
    const auto far_from_outline = [&](double x, double y) {
        const double reach = r * std::sqrt(2.0) + 1e-9;
        if (s.disc) return std::fabs(std::hypot(x - centre.x, y - centre.y) - rim) > reach;
        for (size_t i = 0; i < s.polygon.size(); ++i) {
            const Point &a = s.polygon[i], &b = s.polygon[(i + 1) % s.polygon.size()];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            const double t = std::clamp(((x - a.x) * (b.x - a.x) + (y - a.y) * (b.y - a.y)) / (len * len), 0.0, 1.0);
            if (std::hypot(x - a.x - t * (b.x - a.x), y - a.y - t * (b.y - a.y)) <= reach) return false;
        }
        return true;
    };
    std::vector<float> out(static_cast<size_t>(s.width) * s.height);
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            double m = 0;
            if (far_from_outline(cx, cy)) {
                m = in(cx, cy) ? 1.0 : 0.0;
            } else {
                for (int32_t j = 0; j < n; ++j)
                    for (int32_t i = 0; i < n; ++i)
                        if (in(cx + off[i], cy + off[j])) m += w[i] * w[j];
                m /= total * total;
            }
            for (const SoftEdge& o : s.occluders) m *= o.keep(cx, cy);
            if (s.eight_bit) m = std::nearbyint(m * 255.0) / 255.0;
            out[static_cast<size_t>(y) * s.width + x] = static_cast<float>(m);
        }
    return out;
}

}  // namespace velora::test
