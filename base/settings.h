// The render settings: everything the per-pixel code needs of the effect's
// parameters, in the form it needs, and their derivation from the values the
// host delivers.
#pragma once

#include <cstdint>

namespace velora {

// Each enumeration is the zero-based position of the choice in its popup.
enum class MaskFrom : int32_t { BlueChannel = 0, Alpha = 1, None = 2 };
enum class Outside : int32_t { Black = 0, Repeat = 1, Mirror = 2, ExtendEdge = 3 };
enum class Filter : int32_t { Nearest = 0, Bilinear = 1, Mipmap = 2, Elliptical = 3 };
enum class OutputMode : int32_t { MappedTexture = 0, CleanUV = 1, DiagnosticUV = 2, DiagnosticMask = 3 };

// Samples per axis for each choice of "Samples per pixel" (1|2x2|3x3|4x4|6x6|8x8).
inline constexpr int32_t kSamples[6] = {1, 2, 3, 4, 6, 8};

struct Settings {
    bool uv_premultiplied = true;
    MaskFrom mask_from = MaskFrom::BlueChannel;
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
    Outside outside = Outside::Black;
    Filter filter = Filter::Bilinear;
    int32_t samples = 3;
    OutputMode output = OutputMode::MappedTexture;
    bool mask_to_alpha = true;
    float filter_sharpness = 1.0f;  // the elliptical filter's narrowing: above 1 sharper, below softer
};

// Parameter values in the host's own forms: popups as one-based choice
// numbers, checkboxes as integers (nonzero = on), float sliders as doubles,
// the rotation as 16.16 fixed-point degrees.
struct ParamValues {
    int32_t uv_premultiplied = 1;  // "UV is premultiplied"
    int32_t mask_from = 1;         // "Mask from"
    double mask_level = 1.0;       // "Mask level"
    int32_t v_up = 1;              // "V goes up"
    int32_t flip_u = 0;            // "Flip U"
    double u_min = 0.0;            // "U min"
    double u_max = 1.0;            // "U max"
    double v_min = 0.0;            // "V min"
    double v_max = 1.0;            // "V max"
    double move_x = 0.0;           // "Move X", percent
    double move_y = 0.0;           // "Move Y", percent
    double scale_x = 100.0;        // "Scale X", percent
    double scale_y = 100.0;        // "Scale Y", percent
    int32_t rotation = 0;          // "Rotation", 16.16 fixed-point degrees
    int32_t outside = 1;           // "Outside the texture"
    int32_t filter = 2;            // "Filter"
    int32_t samples = 3;           // "Samples per pixel"
    int32_t output = 1;            // "Output"
    int32_t mask_to_alpha = 1;     // "Apply the mask to alpha"
    double filter_sharpness = 1.0; // "Filter sharpness"
};

// Builds the settings from parameter values. Popup subtractions are not range
// checked (the host keeps a choice within its list); the samples choice is
// clamped to the table.
Settings derive_settings(const ParamValues& p);

}  // namespace velora
