// The effect's parameters as data: one row per parameter the effect declares,
// in the order of the host's list, with its persistent id, type, displayed
// name, default, ranges, display and choices. The module declares its
// parameters from these rows and reads values back by index; the command
// line and the pass analysis take names, choice texts, defaults and ranges
// from here. Host-free: the host's own codes are the host layer's business.
//
// Appending a parameter is one row at the end of kParams, with an index
// constant of its own and a new persistent id; appending a choice is one more
// "|"-separated text in its row (and one more enumerator where the choice has
// an enumeration). Everything that counts parameters or choices is derived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velora {

enum class ParamType : int32_t { Layer, Slider, Angle, Checkbox, Popup, FloatSlider, GroupStart, GroupEnd };

// Positions in the host's parameter list; 0 is the layer the effect is
// applied to, which carries the UV pass. Row i of kParams is parameter i + 1.
enum ParamIndex : int32_t {
    kParamInput = 0,
    kParamUvSource = 1,
    kParamUvPremultiplied = 2,
    kParamMaskFrom = 3,
    kParamMaskLevel = 4,
    kParamVUp = 5,
    kParamFlipU = 6,
    kParamTextureGroup = 7,
    kParamTextureLayer = 8,
    kParamUMin = 9,
    kParamUMax = 10,
    kParamVMin = 11,
    kParamVMax = 12,
    kParamOutside = 13,
    kParamTextureGroupEnd = 14,
    kParamFineTuneGroup = 15,
    kParamMoveX = 16,
    kParamMoveY = 17,
    kParamScaleX = 18,
    kParamScaleY = 19,
    kParamRotation = 20,
    kParamFineTuneGroupEnd = 21,
    kParamQualityGroup = 22,
    kParamFilter = 23,
    kParamSamples = 24,
    kParamCleanGrain = 25,
    kParamGrainRadius = 26,
    kParamQualityGroupEnd = 27,
    kParamOutput = 28,
    kParamMaskToAlpha = 29,
    kParamGlareGroup = 30,
    kParamGlareLayer = 31,
    kParamGlareAmount = 32,
    kParamGlareGroupEnd = 33,
    kParamFilterSharpness = 34,
    kParamPixelFilter = 35,
    kParamPixelFilterWidth = 36,
    kParamSeams = 37,
    kParamMotionBlurLength = 38,
    kParamMotionBlurAngle = 39,
    kParamDefocusRadius = 40,
};

// One parameter. Only the fields of the row's type mean anything: `dflt` is
// the default of sliders, checkboxes (0 or 1) and popups (a 1-based choice
// number); ranges, `precision` and `percent` belong to sliders (float sliders
// for the last two); `collapsed` to group starts; `choices` to popups.
struct ParamRow {
    ParamIndex index;
    int32_t id;  // persistent disk id; saved projects refer to parameters by it
    ParamType type;
    const char* name;  // as shown; at most 31 characters
    double dflt = 0.0;
    double valid_min = 0.0, valid_max = 0.0;
    double slider_min = 0.0, slider_max = 0.0;
    int32_t precision = 0;     // decimal places shown
    bool percent = false;      // shown as a percentage
    bool collapsed = false;    // the group starts collapsed
    const char* choices = "";  // the choices as one text, "|" between them
    // Position among the values smart render checks out (0 first); -1 for
    // the layers and groups, which carry no value.
    int32_t read = -1;
};

// The ids are the parameters' persistent identities. They follow the list
// order up to the "Texture" group and then do not; they must never change.
// One row per parameter reads better than one field per line:
// clang-format off
inline constexpr ParamRow kParams[] = {
    {.index = kParamUvSource, .id = 1, .type = ParamType::Popup, .name = "UV source", .dflt = 1,
     .choices = "EXR channels (R, G, B)|Layer pixels", .read = 0},
    {.index = kParamUvPremultiplied, .id = 2, .type = ParamType::Checkbox, .name = "UV is premultiplied", .dflt = 1,
     .read = 1},
    {.index = kParamMaskFrom, .id = 3, .type = ParamType::Popup, .name = "Mask from", .dflt = 1,
     .choices = "Blue channel|Alpha|None", .read = 2},
    {.index = kParamMaskLevel, .id = 4, .type = ParamType::FloatSlider, .name = "Mask level", .dflt = 1.0,
     .valid_min = 0.01, .valid_max = 10, .slider_min = 0.1, .slider_max = 1.5, .precision = 3, .read = 3},
    {.index = kParamVUp, .id = 5, .type = ParamType::Checkbox, .name = "V goes up", .dflt = 1, .read = 4},
    {.index = kParamFlipU, .id = 6, .type = ParamType::Checkbox, .name = "Flip U", .dflt = 0, .read = 5},

    {.index = kParamTextureGroup, .id = 7, .type = ParamType::GroupStart, .name = "Texture"},
    {.index = kParamTextureLayer, .id = 8, .type = ParamType::Layer, .name = "Texture layer"},
    {.index = kParamUMin, .id = 9, .type = ParamType::FloatSlider, .name = "U min", .dflt = 0.0, .valid_min = -10,
     .valid_max = 10, .slider_min = 0, .slider_max = 1, .precision = 4, .read = 6},
    {.index = kParamUMax, .id = 10, .type = ParamType::FloatSlider, .name = "U max", .dflt = 1.0, .valid_min = -10,
     .valid_max = 10, .slider_min = 0, .slider_max = 1, .precision = 4, .read = 7},
    {.index = kParamVMin, .id = 11, .type = ParamType::FloatSlider, .name = "V min", .dflt = 0.0, .valid_min = -10,
     .valid_max = 10, .slider_min = 0, .slider_max = 1, .precision = 4, .read = 8},
    {.index = kParamVMax, .id = 12, .type = ParamType::FloatSlider, .name = "V max", .dflt = 1.0, .valid_min = -10,
     .valid_max = 10, .slider_min = 0, .slider_max = 1, .precision = 4, .read = 9},
    {.index = kParamOutside, .id = 13, .type = ParamType::Popup, .name = "Outside the texture", .dflt = 1,
     .choices = "Black|Repeat|Mirror|Extend edge", .read = 15},
    {.index = kParamTextureGroupEnd, .id = 14, .type = ParamType::GroupEnd, .name = ""},

    {.index = kParamFineTuneGroup, .id = 21, .type = ParamType::GroupStart, .name = "Fine-tune", .collapsed = true},
    {.index = kParamMoveX, .id = 22, .type = ParamType::FloatSlider, .name = "Move X", .dflt = 0.0,
     .valid_min = -1000, .valid_max = 1000, .slider_min = -100, .slider_max = 100, .precision = 2, .percent = true,
     .read = 10},
    {.index = kParamMoveY, .id = 23, .type = ParamType::FloatSlider, .name = "Move Y", .dflt = 0.0,
     .valid_min = -1000, .valid_max = 1000, .slider_min = -100, .slider_max = 100, .precision = 2, .percent = true,
     .read = 11},
    {.index = kParamScaleX, .id = 24, .type = ParamType::FloatSlider, .name = "Scale X", .dflt = 100.0,
     .valid_min = 1, .valid_max = 10000, .slider_min = 10, .slider_max = 400, .precision = 2, .percent = true,
     .read = 12},
    {.index = kParamScaleY, .id = 25, .type = ParamType::FloatSlider, .name = "Scale Y", .dflt = 100.0,
     .valid_min = 1, .valid_max = 10000, .slider_min = 10, .slider_max = 400, .precision = 2, .percent = true,
     .read = 13},
    {.index = kParamRotation, .id = 26, .type = ParamType::Angle, .name = "Rotation", .read = 14},
    {.index = kParamFineTuneGroupEnd, .id = 27, .type = ParamType::GroupEnd, .name = ""},

    {.index = kParamQualityGroup, .id = 15, .type = ParamType::GroupStart, .name = "Quality", .collapsed = true},
    {.index = kParamFilter, .id = 16, .type = ParamType::Popup, .name = "Filter", .dflt = 2,
     .choices = "Nearest|Bilinear|Mipmap|Elliptical", .read = 16},
    {.index = kParamSamples, .id = 17, .type = ParamType::Popup, .name = "Samples per pixel", .dflt = 3,
     .choices = "1|2x2|3x3|4x4|6x6|8x8", .read = 17},
    {.index = kParamCleanGrain, .id = 28, .type = ParamType::Checkbox, .name = "Clean UV grain", .dflt = 0,
     .read = 18},
    {.index = kParamGrainRadius, .id = 29, .type = ParamType::Slider, .name = "Grain radius", .dflt = 2,
     .valid_min = 1, .valid_max = 8, .slider_min = 1, .slider_max = 8, .read = 19},
    {.index = kParamQualityGroupEnd, .id = 18, .type = ParamType::GroupEnd, .name = ""},

    {.index = kParamOutput, .id = 19, .type = ParamType::Popup, .name = "Output", .dflt = 1,
     .choices = "Mapped texture|Clean UV|Diagnostic: UV|Diagnostic: mask", .read = 20},
    {.index = kParamMaskToAlpha, .id = 20, .type = ParamType::Checkbox, .name = "Apply the mask to alpha",
     .dflt = 1, .read = 21},

    {.index = kParamGlareGroup, .id = 30, .type = ParamType::GroupStart, .name = "Screen glare", .collapsed = true},
    {.index = kParamGlareLayer, .id = 31, .type = ParamType::Layer, .name = "Glare layer"},
    {.index = kParamGlareAmount, .id = 32, .type = ParamType::FloatSlider, .name = "Glare amount", .dflt = 0.0,
     .valid_min = 0, .valid_max = 100, .slider_min = 0, .slider_max = 100, .precision = 1, .percent = true,
     .read = 22},
    {.index = kParamGlareGroupEnd, .id = 33, .type = ParamType::GroupEnd, .name = ""},

    // Added after the rows above were fixed: last, so that no index moves,
    // with the next free id.
    {.index = kParamFilterSharpness, .id = 34, .type = ParamType::FloatSlider, .name = "Filter sharpness",
     .dflt = 1.0, .valid_min = 0.1, .valid_max = 10, .slider_min = 0.5, .slider_max = 2, .precision = 2,
     .read = 23},
    // The renderer's pixel filter the pass and the beauty were drawn with,
    // its width as the renderer's own settings state it.
    {.index = kParamPixelFilter, .id = 35, .type = ParamType::Popup, .name = "Pixel filter", .dflt = 1,
     .choices = "Blackman-Harris|Gaussian|Box", .read = 24},
    {.index = kParamPixelFilterWidth, .id = 36, .type = ParamType::FloatSlider, .name = "Pixel filter width",
     .dflt = 1.5, .valid_min = 0.01, .valid_max = 10, .slider_min = 0.5, .slider_max = 3, .precision = 2,
     .read = 25},
    // Where the pass blends two sides of a UV seam into one pixel, the
    // Elliptical filter draws that pixel as both sides; off, as the pass
    // has it. The other filters draw every pixel as the pass has it.
    {.index = kParamSeams, .id = 37, .type = ParamType::Checkbox, .name = "Draw seams as both sides", .dflt = 1,
     .read = 26},
    // Blur the render gave the screen itself, on top of the pixel filter:
    // a streak of the length along the angle (degrees counter-clockwise from
    // the frame's right), as a camera pan or a moving screen leaves, and the
    // disc an out-of-focus lens spreads each point into. Only the Elliptical
    // filter applies them; 0 is none.
    {.index = kParamMotionBlurLength, .id = 38, .type = ParamType::FloatSlider, .name = "Motion blur length",
     .dflt = 0.0, .valid_min = 0, .valid_max = 1000, .slider_min = 0, .slider_max = 50, .precision = 2, .read = 27},
    {.index = kParamMotionBlurAngle, .id = 39, .type = ParamType::Angle, .name = "Motion blur angle", .read = 28},
    {.index = kParamDefocusRadius, .id = 40, .type = ParamType::FloatSlider, .name = "Defocus radius", .dflt = 0.0,
     .valid_min = 0, .valid_max = 500, .slider_min = 0, .slider_max = 20, .precision = 2, .read = 29},
};
// clang-format on

// The number of parameters the host holds: every row and the input layer.
inline constexpr int32_t kParamCount = static_cast<int32_t>(std::size(kParams)) + 1;

// The row of parameter `i` (1 to kParamCount - 1).
constexpr const ParamRow& param(ParamIndex i) { return kParams[static_cast<size_t>(i) - 1]; }

// The number of values smart render checks out: every row with a value.
inline constexpr int32_t kReadCount = [] {
    int32_t n = 0;
    for (const ParamRow& r : kParams) n += r.read >= 0 ? 1 : 0;
    return n;
}();

// The parameters smart render checks out, in the order it checks them out.
inline constexpr std::array<ParamIndex, kReadCount> kReadOrder = [] {
    std::array<ParamIndex, kReadCount> order{};
    for (const ParamRow& r : kParams)
        if (r.read >= 0) order[static_cast<size_t>(r.read)] = r.index;
    return order;
}();

namespace detail {

constexpr bool table_is_consistent() {
    bool ids[std::size(kParams) + 1] = {};
    bool reads[std::size(kParams)] = {};
    for (size_t i = 0; i < std::size(kParams); ++i) {
        const ParamRow& r = kParams[i];
        if (r.index != static_cast<int32_t>(i) + 1) return false;  // rows in list order
        if (r.id < 1 || r.id > static_cast<int32_t>(std::size(kParams)) || ids[r.id]) return false;
        ids[r.id] = true;  // ids unique, 1 to the row count
        const bool value =
            r.type != ParamType::Layer && r.type != ParamType::GroupStart && r.type != ParamType::GroupEnd;
        if (value != (r.read >= 0)) return false;  // every value, and nothing else, is read
        if (value) {
            if (r.read >= kReadCount || reads[r.read]) return false;
            reads[r.read] = true;
        }
        if (std::string_view(r.name).size() > 31) return false;  // the host's name field
    }
    return true;
}

}  // namespace detail

static_assert(detail::table_is_consistent(),
              "kParams: rows in index order, ids unique from 1, each value read once, names within 31 characters");

// The default of a checkbox, popup or integer slider as the host holds it.
constexpr int32_t value_default(ParamIndex i) { return static_cast<int32_t>(param(i).dflt); }

// The number of choices of a popup.
constexpr int32_t choice_count(const ParamRow& p) {
    if (p.type != ParamType::Popup) return 0;
    int32_t n = 1;
    for (const char* c = p.choices; *c != '\0'; ++c) n += *c == '|' ? 1 : 0;
    return n;
}

// The text of choice `i` (zero-based) of a popup; empty outside its choices.
constexpr std::string_view choice_text(const ParamRow& p, int32_t i) {
    if (i < 0 || i >= choice_count(p)) return {};
    const std::string_view all = p.choices;
    size_t start = 0;
    for (int32_t k = 0; k < i; ++k) start = all.find('|', start) + 1;
    const size_t end = all.find('|', start);
    return all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The popups the render's enumerations number: each enumerator is the
// zero-based position of its choice.
enum class UVSourceChoice : int32_t { ExrChannels = 0, LayerPixels = 1 };
enum class MaskFrom : int32_t { BlueChannel = 0, Alpha = 1, None = 2 };
enum class Outside : int32_t { Black = 0, Repeat = 1, Mirror = 2, ExtendEdge = 3 };
enum class Filter : int32_t { Nearest = 0, Bilinear = 1, Mipmap = 2, Elliptical = 3 };
enum class OutputMode : int32_t { MappedTexture = 0, CleanUV = 1, DiagnosticUV = 2, DiagnosticMask = 3 };
enum class PixelFilter : int32_t { BlackmanHarris = 0, Gaussian = 1, Box = 2 };

// Which popup an enumeration numbers, and its last enumerator.
template <typename E>
struct ChoiceOf;
template <>
struct ChoiceOf<UVSourceChoice> {
    static constexpr ParamIndex param = kParamUvSource;
    static constexpr UVSourceChoice last = UVSourceChoice::LayerPixels;
};
template <>
struct ChoiceOf<MaskFrom> {
    static constexpr ParamIndex param = kParamMaskFrom;
    static constexpr MaskFrom last = MaskFrom::None;
};
template <>
struct ChoiceOf<Outside> {
    static constexpr ParamIndex param = kParamOutside;
    static constexpr Outside last = Outside::ExtendEdge;
};
template <>
struct ChoiceOf<Filter> {
    static constexpr ParamIndex param = kParamFilter;
    static constexpr Filter last = Filter::Elliptical;
};
template <>
struct ChoiceOf<OutputMode> {
    static constexpr ParamIndex param = kParamOutput;
    static constexpr OutputMode last = OutputMode::DiagnosticMask;
};
template <>
struct ChoiceOf<PixelFilter> {
    static constexpr ParamIndex param = kParamPixelFilter;
    static constexpr PixelFilter last = PixelFilter::Box;
};

template <typename E>
inline constexpr bool kEnumMatchesTable = choice_count(param(ChoiceOf<E>::param)) ==
                                          static_cast<int32_t>(ChoiceOf<E>::last) + 1;
static_assert(kEnumMatchesTable<UVSourceChoice> && kEnumMatchesTable<MaskFrom> && kEnumMatchesTable<Outside> &&
                  kEnumMatchesTable<Filter> && kEnumMatchesTable<OutputMode> && kEnumMatchesTable<PixelFilter>,
              "an enumeration and its popup's choices disagree");

// The host's 1-based choice number of an enumerated choice.
template <typename E>
constexpr int32_t choice_number(E e) {
    return static_cast<int32_t>(e) + 1;
}

// The displayed text of an enumerated choice.
template <typename E>
constexpr std::string_view choice_text(E e) {
    return choice_text(param(ChoiceOf<E>::param), static_cast<int32_t>(e));
}

// A parameter's default as its enumerator (popups default to a 1-based
// choice number).
template <typename E>
constexpr E default_choice() {
    return static_cast<E>(static_cast<int32_t>(param(ChoiceOf<E>::param).dflt) - 1);
}

// Samples per axis for each choice of "Samples per pixel", read from the
// choice texts: "1" is one sample, "NxN" is N per axis.
inline constexpr std::array<int32_t, choice_count(param(kParamSamples))> kSamples = [] {
    std::array<int32_t, choice_count(param(kParamSamples))> n{};
    for (size_t i = 0; i < n.size(); ++i) {
        const std::string_view t = choice_text(param(kParamSamples), static_cast<int32_t>(i));
        int32_t v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') break;
            v = v * 10 + (c - '0');
        }
        n[i] = v;
    }
    return n;
}();

// The 1-based "Samples per pixel" choice of `per_axis` samples per axis, or 0
// when no choice has that many.
constexpr int32_t samples_choice(int32_t per_axis) {
    for (size_t i = 0; i < kSamples.size(); ++i)
        if (kSamples[i] == per_axis) return static_cast<int32_t>(i) + 1;
    return 0;
}

}  // namespace velora
