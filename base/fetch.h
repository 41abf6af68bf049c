// The UV fetch: one pixel of the UV pass in canonical form, the mask cleaned
// of invalid values and U, V premultiplied by it.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/settings.h"
#include "base/views.h"

namespace velora {

// U and V premultiplied by the mask; (0, 0, 0) stands for an empty pixel.
struct UVSample {
    float u = 0.0f;
    float v = 0.0f;
    float mask = 0.0f;
};

namespace detail {

// The mask with NaN, infinities and negative values replaced by 0; zero and
// every positive finite value (denormals, values above 1) pass unchanged.
VELORA_INLINE float sanitise_mask(float m) { return (m >= 0.0f && m <= 3.4028234663852886e38f) ? m : 0.0f; }

// Reads UV-pass pixel (x, y), in buffer coordinates. With "Mask from" None the
// mask is 1 and its plane is not read. An unpremultiplied pass is multiplied
// by the mask here; a non-finite U or V empties the whole sample.
// DU decodes the U and V planes, DM the mask plane (Decode::Dynamic: each
// plane's own depth).
// canonical_sample is that rule applied to the three plane samples already
// read (`m` is not looked at when the mask is None).
VELORA_INLINE UVSample canonical_sample(const Settings& settings, float u, float v, float m) {
    m = settings.mask_from == MaskFrom::None ? 1.0f : sanitise_mask(m);
    if (!settings.uv_premultiplied) {
        u *= m;
        v *= m;
    }
    if (!std::isfinite(u) || !std::isfinite(v)) return {};
    return {u, v, m};
}

template <Decode DU, Decode DM>
VELORA_INLINE UVSample fetch_as(const UVSource& source, const Settings& settings, int32_t x, int32_t y) {
    const float m = settings.mask_from == MaskFrom::None ? 1.0f : read_plane_as<DM>(source.mask, x, y);
    return canonical_sample(settings, read_plane_as<DU>(source.u, x, y), read_plane_as<DU>(source.v, x, y), m);
}

// One row of a plane, for reading many pixels of that row in turn: the row's
// address and the columns the plane covers are worked out once. Reads give
// exactly what read_plane gives.
template <Decode D>
struct PlaneRow {
    const unsigned char* row = nullptr;  // null: the plane is absent or does not reach this row
    int64_t stride = 0;
    int64_t origin_x = 0;
    int64_t width = 0;
    PixelDepth depth = PixelDepth::Float32;

    PlaneRow(const PlaneView& p, int32_t y)
        : stride(p.pixel_stride), origin_x(p.origin_x), width(p.width), depth(p.depth) {
        const int64_t dy = static_cast<int64_t>(y) - p.origin_y;
        if (p.data != nullptr && dy >= 0 && dy < p.height) row = p.data + dy * p.row_bytes;
    }

    VELORA_INLINE float at(int32_t x) const {
        const int64_t dx = static_cast<int64_t>(x) - origin_x;
        if (row == nullptr || dx < 0 || dx >= width) return 0.0f;
        return decode_as<D>(row + dx * stride, depth);
    }
};

inline UVSample fetch(const UVSource& source, const Settings& settings, int32_t x, int32_t y) {
    return fetch_as<Decode::Dynamic, Decode::Dynamic>(source, settings, x, y);
}

}  // namespace detail
}  // namespace velora
