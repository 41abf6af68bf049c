// Small owning four-channel images at any depth for tests, with views over
// them: the pixel code reads only through views, so tests build the bytes
// exactly as a host buffer would hold them (A, R, G, B per pixel).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/views.h"

namespace velora::test {

// The stored value of one output channel at a depth, written out from the
// output rule (clamped to 0..1, rounded half up, NaN as 0) as the reference
// the renderers' own encoding is compared with.
inline void encode_reference(PixelDepth d, float v, unsigned char* p) {
    if (d == PixelDepth::Float32) {
        std::memcpy(p, &v, 4);
    } else if (d == PixelDepth::Bits16) {
        const uint16_t s = !(v >= 0.0f) ? 0 : static_cast<uint16_t>(std::min(v, 1.0f) * 32768.0f + 0.5f);
        std::memcpy(p, &s, 2);
    } else {
        *p = !(v >= 0.0f) ? 0 : static_cast<unsigned char>(std::min(v, 1.0f) * 255.0f + 0.5f);
    }
}

// Stores one channel value in host form: 8-bit and 16-bit raw integers (no
// scaling: tests say exactly which code they mean), floats as they are.
struct TestImage {
    int32_t width = 0, height = 0;
    int32_t origin_x = 0, origin_y = 0;
    PixelDepth depth = PixelDepth::Float32;
    int64_t row_bytes = 0;
    std::vector<unsigned char> bytes;

    TestImage(int32_t w, int32_t h, PixelDepth d, int32_t ox = 0, int32_t oy = 0)
        : width(w), height(h), origin_x(ox), origin_y(oy), depth(d) {
        row_bytes = static_cast<int64_t>(w) * 4 * channel_size(d);
        bytes.assign(static_cast<size_t>(row_bytes * h), 0);
    }

    unsigned char* at(int32_t col, int32_t row, int channel) {
        return bytes.data() + row * row_bytes + (static_cast<int64_t>(col) * 4 + channel) * channel_size(depth);
    }

    // Raw channel store; `value` is the float for Float32 and the integer code
    // for the integer depths (truncated, and held to the type's range).
    void set_raw(int32_t col, int32_t row, int channel, double value) {
        unsigned char* p = at(col, row, channel);
        if (depth == PixelDepth::Float32) {
            const float f = static_cast<float>(value);
            std::memcpy(p, &f, 4);
        } else if (depth == PixelDepth::Bits16) {
            const uint16_t v = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
            std::memcpy(p, &v, 2);
        } else {
            *p = static_cast<unsigned char>(std::clamp(value, 0.0, 255.0));
        }
    }

    // Stores a value given in the float range 0..1 (and beyond for floats),
    // encoded for the depth by rounding: 1.0 is 255 at 8 bits, 32768 at 16.
    void set_unit(int32_t col, int32_t row, int channel, double value) {
        if (depth == PixelDepth::Float32) return set_raw(col, row, channel, value);
        const double scale = depth == PixelDepth::Bits16 ? 32768.0 : 255.0;
        set_raw(col, row, channel, value * scale + 0.5);
    }

    // Pixel at (col, row) of the buffer (not buffer coordinates), unit values.
    void set_argb(int32_t col, int32_t row, double a, double r, double g, double b) {
        set_unit(col, row, 0, a);
        set_unit(col, row, 1, r);
        set_unit(col, row, 2, g);
        set_unit(col, row, 3, b);
    }

    PixelView view() const {
        PixelView v;
        v.data = bytes.data();
        v.row_bytes = row_bytes;
        v.width = width;
        v.height = height;
        v.origin_x = origin_x;
        v.origin_y = origin_y;
        v.depth = depth;
        return v;
    }

    // One channel (0 = A, 1 = R, 2 = G, 3 = B) as a plane.
    PlaneView plane(int channel) const { return channel_plane(view(), channel); }

    // The UV pass view of this image: U red, V green, mask blue.
    UVSource uv_source() const {
        UVSource s;
        s.u = plane(1);
        s.v = plane(2);
        s.mask = plane(3);
        return s;
    }

    Texture texture() const {
        Texture t;
        static_cast<PixelView&>(t) = view();
        t.extent_x = width;
        t.extent_y = height;
        return t;
    }
};

inline const char* depth_name(PixelDepth d) {
    switch (d) {
        case PixelDepth::Float32: return "Float32";
        case PixelDepth::Bits16: return "Bits16";
        default: return "Bits8";
    }
}

}  // namespace velora::test
