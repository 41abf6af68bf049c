// The render settings: everything the per-pixel code needs of the effect's
// parameters, in the form it needs, and their derivation from the values the
// host delivers.
#pragma once

#include <cstdint>

#include "model/params.h"

namespace velora {

struct Settings {
    bool uv_premultiplied = true;
    MaskFrom mask_from = default_choice<MaskFrom>();
    float mask_level = 1.0f;
    bool v_up = true;
    bool flip_u = false;
    double u_min = 0.0;
    double u_max = 1.0;
    double v_min = 0.0;
    double v_max = 1.0;
    bool fine_tune = false;
    double move_x = 0.0;
    double move_y = 0.0;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double rot_cos = 1.0;
    double rot_sin = 0.0;
    Outside outside = default_choice<Outside>();
    Filter filter = default_choice<Filter>();
    int32_t samples = kSamples[value_default(kParamSamples) - 1];  // per axis
    OutputMode output = default_choice<OutputMode>();
    bool mask_to_alpha = true;
    // The elliptical filter's narrowing: above 1 sharper, below softer.
    float filter_sharpness = static_cast<float>(param(kParamFilterSharpness).dflt);
    // The renderer's pixel filter, its width in pixels as the renderer
    // states it (see base/pixel_filter.h for what each shape spans).
    PixelFilter pixel_filter = default_choice<PixelFilter>();
    float pixel_filter_width = static_cast<float>(param(kParamPixelFilterWidth).dflt);
    // The Elliptical filter draws a pixel the pass blends across a UV seam
    // as both sides (see sampling/seam.h).
    bool seams = value_default(kParamSeams) != 0;
    // Blur of the screen itself, in output pixels, which the Elliptical
    // filter adds to the pixel filter: a streak of `motion_blur_length`
    // along the direction (cos, sin) of `motion_blur_angle` (x right, y up),
    // and a uniform disc of radius `defocus_radius`.
    double motion_blur_length = 0.0;
    double motion_blur_cos = 1.0, motion_blur_sin = 0.0;
    double defocus_radius = 0.0;
};

// Parameter values in the host's own forms: popups as one-based choice
// numbers, checkboxes as integers (nonzero = on), float sliders as doubles,
// the rotation as 16.16 fixed-point degrees. Each starts at its default.
struct ParamValues {
    int32_t uv_premultiplied = value_default(kParamUvPremultiplied);
    int32_t mask_from = value_default(kParamMaskFrom);
    double mask_level = param(kParamMaskLevel).dflt;
    int32_t v_up = value_default(kParamVUp);
    int32_t flip_u = value_default(kParamFlipU);
    double u_min = param(kParamUMin).dflt;
    double u_max = param(kParamUMax).dflt;
    double v_min = param(kParamVMin).dflt;
    double v_max = param(kParamVMax).dflt;
    double move_x = param(kParamMoveX).dflt;    // percent
    double move_y = param(kParamMoveY).dflt;    // percent
    double scale_x = param(kParamScaleX).dflt;  // percent
    double scale_y = param(kParamScaleY).dflt;  // percent
    int32_t rotation = 0;                       // 16.16 fixed-point degrees
    int32_t outside = value_default(kParamOutside);
    int32_t filter = value_default(kParamFilter);
    int32_t samples_choice = value_default(kParamSamples);  // the choice, not samples per axis
    int32_t output = value_default(kParamOutput);
    int32_t mask_to_alpha = value_default(kParamMaskToAlpha);
    double filter_sharpness = param(kParamFilterSharpness).dflt;
    int32_t pixel_filter = value_default(kParamPixelFilter);
    double pixel_filter_width = param(kParamPixelFilterWidth).dflt;
    int32_t seams = value_default(kParamSeams);
    double motion_blur_length = param(kParamMotionBlurLength).dflt;
    int32_t motion_blur_angle = 0;  // 16.16 fixed-point degrees
    double defocus_radius = param(kParamDefocusRadius).dflt;
};

// Builds the settings from parameter values. Popup subtractions are not range
// checked (the host keeps a choice within its list); the samples choice is
// clamped to the table.
Settings derive_settings(const ParamValues& p);

}  // namespace velora
