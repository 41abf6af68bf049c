// A rendered UV pass of a flat, axis-aligned screen, made by the test with
// known answers: exact antialiased coverage at the screen's edges, the UV of
// the covered part of each pixel (its centroid), stored premultiplied or
// straight, V up or down, U mirrored, optional Gaussian grain, an optional
// seam where U starts again from 0, at 8-bit or float depth, as layer pixels (R = U, G = V, B = mask,
// A = mask) or as EXR-style named float channels.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "support/test_image.h"

namespace velora::test {

struct ScreenSpec {
    int32_t width = 64, height = 48;
    // Screen edges in pixels (pixel x covers [x, x + 1)); not on whole or
    // power-of-two positions, so float values are not accidentally halves.
    double x0 = 5.3, x1 = 57.7, y0 = 4.6, y1 = 43.2;
    double u_lo = 0.0, u_hi = 1.0, v_lo = 0.0, v_hi = 1.0;  // UV at the screen's edges
    bool premultiplied = true;
    bool v_up = true;
    bool u_left = false;       // U grows to the left
    double grain = 0.0;        // standard deviation added to straight U and V
    int32_t seam_x = -1;       // from this column on, U starts again from 0
    bool binary_blue = false;  // blue 1 wherever anything is covered; the coverage stays in alpha
    PixelDepth depth = PixelDepth::Float32;
    bool half = false;  // U and V rounded to half float, as a compositor saves a pass
};

// x rounded to the nearest half float (11 significant bits; normal range).
inline double to_half(double x) {
    int e = 0;
    const double m = std::frexp(x, &e);
    return std::ldexp(std::nearbyint(m * 2048.0) / 2048.0, e);
}

// Overlap of [a, a + 1) with [lo, hi) and the centre of the overlap.
inline double overlap(double a, double lo, double hi, double& centre) {
    const double l = std::max(a, lo), h = std::min(a + 1.0, hi);
    centre = 0.5 * (l + h);
    return std::max(0.0, h - l);
}

struct ScreenPass {
    ScreenSpec spec;
    TestImage image;
    std::vector<float> channel_u, channel_v, channel_mask;  // float copies for named channels

    explicit ScreenPass(const ScreenSpec& s) : spec(s), image(s.width, s.height, s.depth) {
        std::mt19937 rng(12345);
        std::normal_distribution<double> noise(0.0, s.grain > 0.0 ? s.grain : 1.0);
        const size_t n = static_cast<size_t>(s.width) * s.height;
        channel_u.assign(n, 0.0f);
        channel_v.assign(n, 0.0f);
        channel_mask.assign(n, 0.0f);
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                double cx, cy;
                const double m = overlap(x, s.x0, s.x1, cx) * overlap(y, s.y0, s.y1, cy);
                double u = 0, v = 0;
                if (m > 0.0) {
                    double fu = (cx - s.x0) / (s.x1 - s.x0);
                    if (s.seam_x >= 0 && x >= s.seam_x) fu -= (s.seam_x - s.x0) / (s.x1 - s.x0);
                    if (s.u_left) fu = 1.0 - fu;
                    const double fv = s.v_up ? (s.y1 - cy) / (s.y1 - s.y0) : (cy - s.y0) / (s.y1 - s.y0);
                    u = s.u_lo + (s.u_hi - s.u_lo) * fu;
                    v = s.v_lo + (s.v_hi - s.v_lo) * fv;
                    if (s.grain > 0.0) {
                        u += noise(rng);
                        v += noise(rng);
                    }
                    if (s.premultiplied) {
                        u *= m;
                        v *= m;
                    }
                    if (s.half) u = to_half(u), v = to_half(v);
                }
                const double blue = s.binary_blue ? (m > 0.0 ? 1.0 : 0.0) : m;
                image.set_argb(x, y, m, u, v, blue);
                const size_t i = static_cast<size_t>(y) * s.width + x;
                channel_u[i] = static_cast<float>(u);
                channel_v[i] = static_cast<float>(v);
                channel_mask[i] = static_cast<float>(blue);
            }
        }
    }

    PlaneView float_plane(const std::vector<float>& p) const {
        return velora::float_plane(p.data(), spec.width, spec.height);
    }

    // As a PNG would arrive: layer pixels only.
    InspectInput layer_input() const {
        InspectInput in;
        in.pixels = image.view();
        return in;
    }

    // As an EXR would arrive: layer pixels and the named channels.
    InspectInput exr_input(const std::string& prefix = "") const {
        InspectInput in = layer_input();
        in.channels = {{prefix + "R", 1, float_plane(channel_u)},
                       {prefix + "G", 1, float_plane(channel_v)},
                       {prefix + "B", 1, float_plane(channel_mask)}};
        return in;
    }
};

}  // namespace velora::test
