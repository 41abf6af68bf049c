// The UV fetch: one pixel of the UV pass in canonical form, the mask cleaned
// of invalid values and U, V premultiplied by it.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/settings.h"
#include "core/views.h"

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
inline float sanitise_mask(float m) { return (m >= 0.0f && m <= 3.4028234663852886e38f) ? m : 0.0f; }

// Reads UV-pass pixel (x, y), in buffer coordinates. With "Mask from" None the
// mask is 1 and its plane is not read. An unpremultiplied pass is multiplied
// by the mask here; a non-finite U or V empties the whole sample.
// DU decodes the U and V planes, DM the mask plane (Decode::Dynamic: each
// plane's own depth).
template <Decode DU, Decode DM>
inline UVSample fetch_as(const UVSource& source, const Settings& settings, int32_t x, int32_t y) {
    float m = settings.mask_from == MaskFrom::None ? 1.0f : sanitise_mask(read_plane_as<DM>(source.mask, x, y));
    float u = read_plane_as<DU>(source.u, x, y);
    float v = read_plane_as<DU>(source.v, x, y);
    if (!settings.uv_premultiplied) {
        u *= m;
        v *= m;
    }
    if (!std::isfinite(u) || !std::isfinite(v)) return {};
    return {u, v, m};
}

inline UVSample fetch(const UVSource& source, const Settings& settings, int32_t x, int32_t y) {
    return fetch_as<Decode::Dynamic, Decode::Dynamic>(source, settings, x, y);
}

}  // namespace detail
}  // namespace velora
