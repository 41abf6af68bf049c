// A small UV pass owned by a test: three float planes at a chosen origin,
// filled pixel by pixel, and the UVSource that views them.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "base/views.h"

namespace velora::test {

struct UVPass {
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> u, v, mask;

    UVPass(int32_t ox, int32_t oy, int32_t w, int32_t h)
        : origin_x(ox), origin_y(oy), width(w), height(h), u(size(), 0.0f), v(size(), 0.0f), mask(size(), 0.0f) {}

    std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    std::size_t at(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y - origin_y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x - origin_x);
    }

    // Stores (u, v, mask) at buffer pixel (x, y) as given: the caller decides
    // whether u and v are premultiplied.
    void set(int32_t x, int32_t y, float pu, float pv, float m) {
        u[at(x, y)] = pu;
        v[at(x, y)] = pv;
        mask[at(x, y)] = m;
    }

    // Fills every pixel from f(x, y, u, v, mask) in buffer coordinates.
    void fill(const std::function<void(int32_t, int32_t, float&, float&, float&)>& f) {
        for (int32_t y = origin_y; y < origin_y + height; ++y)
            for (int32_t x = origin_x; x < origin_x + width; ++x) f(x, y, u[at(x, y)], v[at(x, y)], mask[at(x, y)]);
    }

    PlaneView plane(const std::vector<float>& p) const {
        return float_plane(p.data(), width, height, origin_x, origin_y);
    }

    UVSource source() const {
        UVSource s;
        s.u = plane(u);
        s.v = plane(v);
        s.mask = plane(mask);
        return s;
    }
};

// A grainy ramp under an elliptical mask with a soft rim, scattered soft
// pixels and a few NaN coordinates, premultiplied: every branch of the three
// passes runs over it.
inline UVPass grainy_pass() {
    UVPass pass(-7, 5, 160, 120);
    pass.fill([](int32_t x, int32_t y, float& u, float& v, float& m) {
        const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
        const float noise = static_cast<float>(h % 1000u) / 1000.0f - 0.5f;
        const double ex = (x - 70.0) / 75.0, ey = (y - 65.0) / 55.0;
        const double d = ex * ex + ey * ey;
        m = d < 0.9 ? 1.0f : (d < 1.0 ? 0.6f : 0.0f);
        if (h % 37u == 0u) m = 0.8f;
        u = (0.1f + 0.005f * static_cast<float>(x) + 0.004f * noise) * m;
        v = (0.9f - 0.006f * static_cast<float>(y) + 0.003f * noise) * m;
        if (h % 211u == 0u) u = std::numeric_limits<float>::quiet_NaN();
    });
    return pass;
}

}  // namespace velora::test
