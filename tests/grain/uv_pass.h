// A small UV pass owned by a test: three float planes at a chosen origin,
// filled pixel by pixel, and the UVSource that views them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/views.h"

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
        PlaneView view;
        view.data = reinterpret_cast<const unsigned char*>(p.data());
        view.pixel_stride = 4;
        view.row_bytes = 4 * static_cast<int64_t>(width);
        view.width = width;
        view.height = height;
        view.origin_x = origin_x;
        view.origin_y = origin_y;
        view.depth = PixelDepth::Float32;
        return view;
    }

    UVSource source() const {
        UVSource s;
        s.u = plane(u);
        s.v = plane(v);
        s.mask = plane(mask);
        return s;
    }
};

}  // namespace velora::test
