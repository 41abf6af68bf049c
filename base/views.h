// Non-owning views of host pixel buffers, the three pixel depths, and the two
// read rules every reader shares: a read outside a view, or from an absent
// view, gives zeros.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/inline.h"

namespace velora {

// How one channel is stored. Any value other than Float32 and Bits16 decodes
// as 8-bit.
enum class PixelDepth : int32_t { Float32 = 0, Bits16 = 1, Bits8 = 2 };

// One channel of a buffer, addressed with explicit strides. `data` points at
// this channel's byte in the pixel at (origin_x, origin_y); null means absent.
struct PlaneView {
    const unsigned char* data = nullptr;
    int64_t pixel_stride = 0;
    int64_t row_bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    PixelDepth depth = PixelDepth::Float32;
};

// A whole four-channel buffer, channels in memory order A, R, G, B.
struct PixelView {
    const unsigned char* data = nullptr;
    int64_t row_bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    PixelDepth depth = PixelDepth::Float32;
};

// The UV pass: U, V and coverage planes, and how many UV-pass pixels one
// output pixel spans along each axis.
struct UVSource {
    PlaneView u;
    PlaneView v;
    PlaneView mask;
    double step_x = 1.0;
    double step_y = 1.0;
};

class MipChain;

// The texture layer: its pixels (the PixelView head), the size in texels the
// UV mapping multiplies normalised coordinates by, and the mip chain built for
// this render (not owned; null when none was built).
struct Texture : PixelView {
    double extent_x = 0.0;
    double extent_y = 0.0;
    const MipChain* mips = nullptr;
};

// A colour. Samplers return it premultiplied, the shader straight.
struct Rgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

// A decoded host pixel, in the host's channel order.
struct Argb {
    float a = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// Full intensity as each integer depth stores it: the host's 16-bit white is
// 32768, not 65535, and 8-bit white is 255.
inline constexpr int32_t kWhite16 = 32768;
inline constexpr int32_t kWhite8 = 255;
// The white of a 16-bit image file, its largest code; files are rescaled to
// and from the host's 16-bit white where they are read and written.
inline constexpr int32_t kFileWhite16 = 65535;

// Decoding scales: 1/32768 exactly; 1/255 rounded to single precision.
inline constexpr float kScale16 = 0.000030517578125f;
inline constexpr float kScale8 = 0.003921569f;
static_assert(kScale16 == 1.0f / kWhite16 && kScale8 == 1.0f / kWhite8);

// Decoding of one channel, chosen at compile time by depth so hot loops can be
// specialised once per render instead of branching per read.
template <PixelDepth D>
struct DepthTraits;

template <>
struct DepthTraits<PixelDepth::Float32> {
    static constexpr int64_t channel_size = 4;
    static float decode(const unsigned char* p) {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
};

template <>
struct DepthTraits<PixelDepth::Bits16> {
    static constexpr int64_t channel_size = 2;
    static float decode(const unsigned char* p) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) * kScale16;
    }
};

template <>
struct DepthTraits<PixelDepth::Bits8> {
    static constexpr int64_t channel_size = 1;
    static float decode(const unsigned char* p) { return static_cast<float>(*p) * kScale8; }
};

// Bytes per channel: 2 for depth 1, 4 for depth 0, 1 for anything else.
inline int64_t channel_size(PixelDepth d) {
    if (d == PixelDepth::Bits16) return 2;
    if (d == PixelDepth::Float32) return 4;
    return 1;
}

// Channel `channel` (0 = A, 1 = R, 2 = G, 3 = B) of a four-channel view as a
// plane over the same pixels; a view without pixels gives a plane without
// them, of the same size.
inline PlaneView channel_plane(const PixelView& v, int channel) {
    const int64_t c = channel_size(v.depth);
    PlaneView p;
    p.data = v.data != nullptr ? v.data + channel * c : nullptr;
    p.pixel_stride = 4 * c;
    p.row_bytes = v.row_bytes;
    p.width = v.width;
    p.height = v.height;
    p.origin_x = v.origin_x;
    p.origin_y = v.origin_y;
    p.depth = v.depth;
    return p;
}

// A plane of floats over width x height pixels stored row after row, the
// first at (origin_x, origin_y): `stride` floats from one pixel to the next
// (1 for a plane of its own, more for one channel of interleaved pixels) and
// stride x width from one row to the next.
inline PlaneView float_plane(const float* first, int32_t width, int32_t height, int32_t origin_x = 0,
                             int32_t origin_y = 0, int32_t stride = 1) {
    PlaneView p;
    p.data = reinterpret_cast<const unsigned char*>(first);
    p.pixel_stride = 4 * int64_t{stride};
    p.row_bytes = p.pixel_stride * width;
    p.width = width;
    p.height = height;
    p.origin_x = origin_x;
    p.origin_y = origin_y;
    p.depth = PixelDepth::Float32;
    return p;
}

VELORA_INLINE float decode_channel(const unsigned char* p, PixelDepth d) {
    if (d == PixelDepth::Bits16) return DepthTraits<PixelDepth::Bits16>::decode(p);
    if (d == PixelDepth::Float32) return DepthTraits<PixelDepth::Float32>::decode(p);
    return DepthTraits<PixelDepth::Bits8>::decode(p);
}

// How a reader decodes a view: fixed at compile time when the caller knows
// the view's depth for a whole render (the fast paths), or left to the view
// (Dynamic). Both give the same values; a fixed decoding only saves the
// per-read choice.
enum class Decode : int32_t { Dynamic = -1, Float32 = 0, Bits16 = 1, Bits8 = 2 };

// The fixed decoding that reads a view of depth d exactly as the view's own
// depth would (every depth other than 0 and 1 reads as 8-bit).
inline Decode decode_of(PixelDepth d) {
    if (d == PixelDepth::Bits16) return Decode::Bits16;
    if (d == PixelDepth::Float32) return Decode::Float32;
    return Decode::Bits8;
}

template <Decode D>
VELORA_INLINE float decode_as(const unsigned char* p, PixelDepth d) {
    if constexpr (D == Decode::Float32) return DepthTraits<PixelDepth::Float32>::decode(p);
    else if constexpr (D == Decode::Bits16) return DepthTraits<PixelDepth::Bits16>::decode(p);
    else if constexpr (D == Decode::Bits8) return DepthTraits<PixelDepth::Bits8>::decode(p);
    else return decode_channel(p, d);
}

template <Decode D>
inline int64_t channel_size_as(PixelDepth d) {
    if constexpr (D == Decode::Float32) return 4;
    else if constexpr (D == Decode::Bits16) return 2;
    else if constexpr (D == Decode::Bits8) return 1;
    else return channel_size(d);
}

namespace detail {

// Offset of (x, y) from a view's origin, in 64-bit so that no pair of 32-bit
// coordinates can overflow; true when the point lies inside width x height.
VELORA_INLINE bool view_offset(int32_t x, int32_t y, int32_t origin_x, int32_t origin_y, int32_t width, int32_t height,
                               int64_t& dx, int64_t& dy) {
    dx = static_cast<int64_t>(x) - origin_x;
    dy = static_cast<int64_t>(y) - origin_y;
    return dx >= 0 && dy >= 0 && dx < width && dy < height;
}

}  // namespace detail

// Plane read rule: the channel at buffer coordinates (x, y), or 0 when the
// plane is absent or (x, y) lies outside it. Stored floats pass unchanged.
template <Decode D>
VELORA_INLINE float read_plane_as(const PlaneView& p, int32_t x, int32_t y) {
    int64_t dx, dy;
    if (p.data == nullptr || !detail::view_offset(x, y, p.origin_x, p.origin_y, p.width, p.height, dx, dy)) return 0.0f;
    return decode_as<D>(p.data + dy * p.row_bytes + dx * p.pixel_stride, p.depth);
}

inline float read_plane(const PlaneView& p, int32_t x, int32_t y) { return read_plane_as<Decode::Dynamic>(p, x, y); }

// The four channels of the pixel that starts at p.
template <Decode D>
VELORA_INLINE Argb decode_pixel(const unsigned char* p, PixelDepth d) {
    const int64_t c = channel_size_as<D>(d);
    return {decode_as<D>(p, d), decode_as<D>(p + c, d), decode_as<D>(p + 2 * c, d), decode_as<D>(p + 3 * c, d)};
}

// Pixel read rule: the four channels at buffer coordinates (x, y), or
// transparent black when the view is absent or (x, y) lies outside it.
template <Decode D>
VELORA_INLINE Argb read_pixel_as(const PixelView& v, int32_t x, int32_t y) {
    int64_t dx, dy;
    if (v.data == nullptr || !detail::view_offset(x, y, v.origin_x, v.origin_y, v.width, v.height, dx, dy)) return {};
    return decode_pixel<D>(v.data + dy * v.row_bytes + dx * 4 * channel_size_as<D>(v.depth), v.depth);
}

inline Argb read_pixel(const PixelView& v, int32_t x, int32_t y) { return read_pixel_as<Decode::Dynamic>(v, x, y); }

}  // namespace velora
