// `torvia inspect`: what a UV pass is and how to set the effect for it. The
// analysis of one frame, the settings it suggests, and the report in text
// and JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "base/views.h"
#include "inspect/channels.h"
#include "inspect/edge_filter.h"
#include "inspect/pass_stats.h"
#include "inspect/texel_stats.h"
#include "inspect/uv_likeness.h"
#include "model/params.h"

namespace velora {

// One frame of a UV pass as the effect's host would offer it: the layer's own
// pixels (A, R, G, B, in host form at any depth; null data when there are
// none) and the file's own named channels (none for files without them). A
// texture size of 0 means no texture was given: the footprint needs only the
// size, not the texels.
struct InspectInput {
    PixelView pixels;
    std::vector<PassChannel> channels;
    double texture_width = 0;
    double texture_height = 0;
    // The host offers U and V without a coverage: the mask is off ("Mask
    // from" None) without being asked for.
    bool mask_implied_none = false;
    // Every channel of the file, for the report, where the host offers only
    // some of them; empty: the offered channels are the file's.
    std::vector<std::string> file_channels;
};

// What one UV source choice would read: the channels for U, V and the mask
// (channel names, or "red", "green", "blue", "alpha" for the layer's pixels),
// whether the effect would find a UV pass at all, and the coverage under each
// mask choice (indexed by MaskFrom; absent when that choice cannot work, such
// as the mask from alpha with no layer pixels).
struct SourceOption {
    UVSourceChoice source = UVSourceChoice::ExrChannels;
    bool found = false;
    std::string u, v, mask;
    std::vector<std::string> missing;  // roles nothing filled: "U", "V", "mask"
    std::optional<CoverageStats> mask_coverage[3];
};

// Where V and U grow on screen, from the median slopes of the pass. Angles
// are in degrees counter-clockwise from the right, with up at 90.
struct ScreenDirection {
    bool known = false;
    double v_angle = 0, u_angle = 0;
    bool v_sideways = false;  // V runs more across the frame than up or down
    bool v_grows_up = false;
    bool mirrored = false;  // with the suggested V direction, the texture would read mirrored
};

// A UV layout that stays inside 0..1 without filling it (a screen laid out
// on U 0.1 to 0.9, say) is the artist's framing: the suggested command keeps
// it. This is the range that would stretch it over the whole texture
// instead, offered on its own. `any` is false when the layout fills the
// texture or the command already changes the range.
struct FillRange {
    bool any = false;
    double u_min = 0, u_max = 1, v_min = 0, v_max = 1;
    std::vector<std::pair<std::string, std::string>> set;  // `--set` pairs for the range alone
};

// Settings the report suggests, in the effect's own terms; each starts at the
// parameter's default.
struct Suggestions {
    UVSourceChoice uv_source = default_choice<UVSourceChoice>();
    MaskFrom mask_from = default_choice<MaskFrom>();
    bool uv_premultiplied = value_default(kParamUvPremultiplied) != 0;
    bool v_up = value_default(kParamVUp) != 0;
    bool flip_u = value_default(kParamFlipU) != 0;
    double u_min = param(kParamUMin).dflt, u_max = param(kParamUMax).dflt;
    double v_min = param(kParamVMin).dflt, v_max = param(kParamVMax).dflt;
    // Some edge of the screen maps onto an edge of the texture.
    bool screen_meets_texture_edge = false;
    Outside outside = default_choice<Outside>();
    bool clean_grain = value_default(kParamCleanGrain) != 0;
    int32_t grain_radius = value_default(kParamGrainRadius);
    Filter filter = default_choice<Filter>();
    int32_t samples = kSamples[value_default(kParamSamples) - 1];  // per axis
    PixelFilter pixel_filter = default_choice<PixelFilter>();
    double pixel_filter_width = param(kParamPixelFilterWidth).dflt;
    // Below 1 where the render blurred the screen itself unevenly, neither
    // along one direction nor evenly: Elliptical's spread widened to take
    // that blur in.
    double filter_sharpness = param(kParamFilterSharpness).dflt;
    // The screen's own blur, on top of the pixel filter: a smear along one
    // direction (output pixels; degrees counter-clockwise from the frame's
    // right), or an even disc of this radius (output pixels).
    double motion_blur_length = param(kParamMotionBlurLength).dflt;
    double motion_blur_angle = param(kParamMotionBlurAngle).dflt;
    double defocus_radius = param(kParamDefocusRadius).dflt;
    // `--set` pairs (displayed name, choice text or value) for every
    // suggestion that differs from the effect's default, in parameter order.
    std::vector<std::pair<std::string, std::string>> set;
    FillRange fill;
    // "Mask from" None goes without saying: the host implies it.
    bool mask_implied = false;
};

// A measured pixel filter this confident (medium or better) is known: it may
// change the default the suggested command gives "Elliptical".
inline constexpr double kFilterConfident = 0.4;

struct InspectReport {
    int32_t width = 0, height = 0;
    std::vector<std::string> channel_names;
    SourceOption exr, layer;
    bool uv_found = false;  // some UV source choice finds a UV pass
    // The analysis below is of the pass under the suggested UV source and
    // mask choices; it is empty when no UV pass was found.
    CoverageStats coverage;
    PremultJudgement premultiplication;
    UVRangeStats range;
    SurfaceStats surface;
    ScreenDirection direction;
    QuantisationStats quantisation;
    double grain_pixels = 0;  // grain as an on-screen shift, in output pixels
    double stair_pixels = 0;  // one quantisation step as an on-screen shift
    SeamStats seams;
    bool has_texture = false;
    double texture_width = 0, texture_height = 0;
    TexelStats texels;
    TexelMap texel_map;
    // The renderer's pixel filter, measured from the mask's straight edges.
    PixelFilterEstimate pixel_filter;
    Suggestions suggest;
    UVLikeness likeness;  // of the pass under the suggested choices
};

InspectReport inspect_pass(const InspectInput& input);

// Names shown in the report and the suggested command line.
struct ReportNames {
    std::string pass;
    std::string texture;  // empty when none was given
    // The colour space the texture file says it holds; empty when it says
    // nothing.
    std::string texture_colorspace = {};
    // The line saying which of the file's channels were taken as the pass
    // and how to choose others; empty when there was no choice to make.
    std::string channel_choice = {};
    // The options that read the pass as analysed ("--uv-part 1",
    // "--uv-layer uv", "--frame"-free), put into the suggested command.
    std::vector<std::string> options = {};
    // The suggested result: a name of the pass's own kind.
    std::string output = "out.png";
    // The text report adds the measurements' own numbers (fits, residuals).
    bool verbose = false;
};

// The report for a compositor: short lines, plain words, units, ending with
// the `torvia render` command line it suggests.
std::string format_report(const InspectReport& report, const ReportNames& names);

// The same content as one JSON object (followed by a newline).
std::string format_json(const InspectReport& report, const ReportNames& names);

// The suggested command: torvia render --uv PASS --texture TEX -o OUT and one
// --set per suggestion, with arguments quoted for a POSIX shell; with
// `multiline`, each --set on a continued line of its own.
std::string suggested_command(const InspectReport& report, const ReportNames& names, bool multiline);

// What the outside mode and the samples per pixel do at a seam, as lines of
// the report.
std::string seam_advice();

// Display texts of the effect's popup choices; samples are per axis.
std::string uv_source_text(UVSourceChoice c);
std::string mask_from_text(MaskFrom m);
std::string outside_text(Outside o);
std::string filter_text(Filter f);
std::string samples_text(int32_t samples);
std::string pixel_filter_text(PixelFilter f);
const char* quantisation_text(Quantisation q);

}  // namespace velora
