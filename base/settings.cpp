#include "base/settings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velora {

namespace {

// One-based popup choice to the zero-based enumeration; formed in 64 bits so
// that no host value can overflow the subtraction.
template <typename E>
E choice(int32_t c) {
    return static_cast<E>(static_cast<int32_t>(static_cast<int64_t>(c) - 1));
}

// A float slider's value held to its valid range before narrowing to float,
// so no host value can overflow the conversion; NaN takes the default.
float held_to_range(double v, const ParamRow& row) {
    return v == v ? static_cast<float>(std::clamp(v, row.valid_min, row.valid_max)) : static_cast<float>(row.dflt);
}

// The same in double, for the values the geometry keeps in double.
double held_to_range_double(double v, const ParamRow& row) {
    return v == v ? std::clamp(v, row.valid_min, row.valid_max) : row.dflt;
}

}  // namespace

Settings derive_settings(const ParamValues& p) {
    Settings s;
    s.uv_premultiplied = p.uv_premultiplied != 0;
    s.mask_from = choice<MaskFrom>(p.mask_from);
    s.mask_level = static_cast<float>(p.mask_level);
    s.v_up = p.v_up != 0;
    s.flip_u = p.flip_u != 0;
    s.u_min = p.u_min;
    s.u_max = p.u_max;
    s.v_min = p.v_min;
    s.v_max = p.v_max;
    s.outside = choice<Outside>(p.outside);
    s.filter = choice<Filter>(p.filter);
    s.samples =
        kSamples[static_cast<size_t>(std::clamp(p.samples_choice, 1, static_cast<int32_t>(kSamples.size()))) - 1];
    s.output = choice<OutputMode>(p.output);
    s.mask_to_alpha = p.mask_to_alpha != 0;
    s.filter_sharpness = held_to_range(p.filter_sharpness, param(kParamFilterSharpness));
    // A choice beyond the list (which a host keeps within it) reads as the
    // default shape rather than an enumerator no code knows.
    s.pixel_filter = p.pixel_filter >= 1 && p.pixel_filter <= choice_count(param(kParamPixelFilter))
                         ? choice<PixelFilter>(p.pixel_filter)
                         : default_choice<PixelFilter>();
    s.pixel_filter_width = held_to_range(p.pixel_filter_width, param(kParamPixelFilterWidth));
    s.seams = p.seams != 0;
    s.motion_blur_length = held_to_range_double(p.motion_blur_length, param(kParamMotionBlurLength));
    const double blur_radians = static_cast<double>(p.motion_blur_angle) * 0x1p-16 * std::numbers::pi / 180.0;
    s.motion_blur_cos = std::cos(blur_radians);
    s.motion_blur_sin = std::sin(blur_radians);
    s.defocus_radius = held_to_range_double(p.defocus_radius, param(kParamDefocusRadius));

    // Fine-tune: active unless every control is at its neutral value. A NaN
    // compares as different and so activates it.
    const double mx = p.move_x, my = p.move_y, sx = p.scale_x, sy = p.scale_y;
    const double deg = static_cast<double>(p.rotation) * 0x1p-16;
    const bool active = mx != 0.0 || my != 0.0 || sx != 100.0 || sy != 100.0 || deg != 0.0;
    if (active) {
        s.fine_tune = true;
        s.move_x = mx / 100.0;
        s.move_y = my / 100.0;
        // The displayed percentage is floored at 0.001 (NaN included) and
        // inverted: 200 % shows the texture twice as large.
        s.scale_x = 100.0 / (sx > 0.001 ? sx : 0.001);
        s.scale_y = 100.0 / (sy > 0.001 ? sy : 0.001);
        const double radians = deg * std::numbers::pi / 180.0;
        s.rot_cos = std::cos(radians);
        s.rot_sin = std::sin(radians);
    }
    return s;
}

}  // namespace velora
