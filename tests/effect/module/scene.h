// Small scenes for frame tests: UV passes as layer pixels or as named float
// channels, textures whose texels tell where they were read, and the
// parameter settings the tests use by name.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "effect/param_setup.h"
#include "minihost/minihost.h"

namespace velora::test {

using minihost::Channel;
using minihost::Depth;
using minihost::Image;
using minihost::Layer;

// Popup choice numbers.
inline constexpr double kExrChannels = 1, kLayerPixels = 2;
inline constexpr double kMaskBlue = 1, kMaskAlpha = 2, kMaskNone = 3;
inline constexpr double kNearest = 1, kBilinear = 2, kMipmap = 3, kElliptical = 4;
inline constexpr double kMapped = 1, kCleanUV = 2, kDiagnosticUV = 3, kDiagnosticMask = 4;
inline constexpr double kOneSample = 1;

// A UV pass pixel: straight U and V and the mask, stored premultiplied.
struct PassPixel {
    double u = 0, v = 0, mask = 0;
};

// A deterministic scatter in [-1, 1] for pixel (x, y).
inline double Scatter(int32_t x, int32_t y) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 2001u) / 1000.0 - 1.0;
}

// A curved screen: U and V run across with a little grain, the mask falls off
// over two pixels at the border, and a corner is left uncovered.
inline PassPixel ScreenPixel(int32_t x, int32_t y, int32_t w, int32_t h) {
    const double edge = std::min(std::min(x + 0.5, w - x - 0.5), std::min(y + 0.5, h - y - 0.5));
    PassPixel p;
    p.mask = std::clamp(edge / 2.0, 0.0, 1.0);
    if (x < 2 && y < 2) p.mask = 0;
    p.u = (x + 0.5) / w + 0.02 * std::sin(y * 0.7) + 0.004 * Scatter(x, y);
    p.v = (y + 0.5) / h + 0.004 * Scatter(y + 31, x);
    return p;
}

// The pass as float layer pixels: A 1, R U·m, G V·m, B m.
inline Image PassImage(int32_t w, int32_t h) {
    Image img(w, h, Depth::Float32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const PassPixel p = ScreenPixel(x, y, w, h);
            img.set_pixel(x, y, 1.0, p.u * p.mask, p.v * p.mask, p.mask);
        }
    return img;
}

// The same pass as three float channels under the given names.
inline std::vector<Channel> PassChannels(int32_t w, int32_t h, const char* u = "R", const char* v = "G",
                                         const char* m = "B") {
    std::vector<Channel> c{Channel::make(u, w, h), Channel::make(v, w, h), Channel::make(m, w, h)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const PassPixel p = ScreenPixel(x, y, w, h);
            c[0].at(x, y) = static_cast<float>(p.u * p.mask);
            c[1].at(x, y) = static_cast<float>(p.v * p.mask);
            c[2].at(x, y) = static_cast<float>(p.mask);
        }
    return c;
}

// An opaque texture whose red names the column and green the row.
inline Image CodedTexture(int32_t w, int32_t h, Depth depth = Depth::Float32) {
    Image img(w, h, Depth::Float32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img.set_pixel(x, y, 1.0, (x + 1.0) / w, (y + 1.0) / h, 0.5);
    return depth == Depth::Float32 ? img : img.converted(depth);
}

inline Layer MakeLayer(Image image, std::vector<Channel> channels = {}) {
    return Layer(std::move(image), std::move(channels));
}

// Pixel (x, y) of `a`, in the layer coordinates of a result whose output
// starts at (ox, oy), against `b` likewise: equal in every channel.
inline bool SamePixel(const Image& a, int32_t ax, int32_t ay, const Image& b, int32_t bx, int32_t by) {
    for (int c = 0; c < 4; ++c) {
        const double p = a.get(ax, ay, c), q = b.get(bx, by, c);
        if (!(p == q || (std::isnan(p) && std::isnan(q)))) return false;
    }
    return true;
}

}  // namespace velora::test
