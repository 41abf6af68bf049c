// Conversions of geometry to integer indices that are defined for every
// double: the pixel and texel maths feeds coordinates that, with extreme
// settings, can be NaN, infinite or far outside the 32-bit range, and a
// double-to-int conversion of such a value is undefined. Every value that
// fits converts exactly as a plain cast would.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/inline.h"

namespace velora::detail {

inline constexpr double kIndexMin = -2147483648.0;
inline constexpr double kIndexMax = 2147483647.0;

// True when an already floored (or ceiled) value converts to int32 exactly.
VELORA_INLINE bool fits_index(double v) { return v >= kIndexMin && v <= kIndexMax; }

// A floored coordinate as an int32: values beyond the range saturate to its
// ends and NaN goes to the lowest value, so the result lies outside any view
// a caller could have built around the real coordinate.
VELORA_INLINE int32_t saturate_index(double v) {
    if (v >= kIndexMin && v <= kIndexMax) return static_cast<int32_t>(v);
    return v > 0.0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}

// A 64-bit sum of indices brought back into int32 by saturation.
VELORA_INLINE int32_t saturate_index(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// floor(v) as an int32, saturating as above. Inside the range the floor is
// the truncation, less one for a negative non-integer: exact, and cheaper
// than a library floor on processors without a rounding instruction.
VELORA_INLINE int32_t floor_index(double v) {
    if (v >= kIndexMin && v < kIndexMax + 1.0) {
        const int32_t t = static_cast<int32_t>(v);
        return static_cast<double>(t) > v ? t - 1 : t;
    }
    return v > 0.0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}

// std::floor(v), exactly (the sign of zero and NaN included), by truncation
// where the value is small enough to have a fraction.
VELORA_INLINE double floor_exact(double v) {
    if (v > -4503599627370496.0 && v < 4503599627370496.0) {  // |v| < 2^52
        double t = static_cast<double>(static_cast<int64_t>(v));
        if (t > v) t -= 1.0;
        return t == 0.0 ? (v == 0.0 ? v : 0.0) : t;
    }
    return std::floor(v);
}

// A texel grid size from an extent: ceil(extent - 1e-6), 0 for NaN or
// anything below 1, and at most INT32_MAX.
inline int32_t grid_size(double extent) {
    const double c = std::ceil(extent - 1e-6);
    if (!(c >= 1.0)) return 0;
    if (c > kIndexMax) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(c);
}

}  // namespace velora::detail
