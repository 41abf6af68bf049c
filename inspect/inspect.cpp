#include "inspect/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/fetch.h"
#include "base/pixel_filter.h"
#include "base/shading_rules.h"
#include "model/uv_source.h"

namespace velora {
namespace {

// Confidence below which a judgement does not change a default.
constexpr double kConfident = 0.7;

// Grain that shifts the texture by this many output pixels or more is worth
// cleaning; the cleaner's plane fit should bring it down to about this.
constexpr double kGrainVisible = 0.1;
// A quantisation step that moves the texture by half a pixel or more shows as
// stairs.
constexpr double kStairVisible = 0.5;

// A view without pixels gives an empty plane, which the analysis reads as
// no channel at all.
PlaneView pixel_plane(const PixelView& view, int channel) {
    return view.data != nullptr ? channel_plane(view, channel) : PlaneView{};
}

// The channel names the report gives the layer's own pixels.
constexpr const char* kLayerChannelWord[4] = {"alpha", "red", "green", "blue"};

// `base` with every role the plan takes from the layer's own pixels pointed
// into them.
UVSource with_layer_planes(const PixelView& pixels, const UVSourcePlan& plan, UVSource base) {
    PlaneView* const planes[kRoleCount] = {&base.u, &base.v, &base.mask};
    for (int role = kRoleU; role < kRoleCount; ++role)
        if (plan.layer_channel[role] != kLayerNone) *planes[role] = pixel_plane(pixels, plan.layer_channel[role]);
    return base;
}

// Coverage of a pass under one mask choice, counted through the fetch over
// the U plane's rectangle, as sample_pass would, without keeping the samples.
CoverageStats mask_coverage(const UVSource& source, MaskFrom mask_from) {
    Settings s;
    s.mask_from = mask_from;
    CoverageStats c;
    if (source.u.data == nullptr) return c;
    for (int32_t y = 0; y < source.u.height; ++y) {
        for (int32_t x = 0; x < source.u.width; ++x) {
            const float m = detail::fetch(source, s, source.u.origin_x + x, source.u.origin_y + y).mask;
            ++c.pixels;
            if (m > 0.0f) ++c.covered_any;
            if (m >= kCoveredMask) ++c.covered;
            if (m >= kFullMask) ++c.fully;
            c.max_mask = std::max(c.max_mask, m);
        }
    }
    return c;
}

struct OptionSources {
    UVSource blue, alpha;  // the pass with the mask from the blue role or from alpha
};

SourceOption exr_option(const InspectInput& in, OptionSources& out) {
    SourceOption o;
    o.source = UVSourceChoice::ExrChannels;
    const ChannelRoles c = find_uv_channels(in.channels);
    o.found = c.complete();
    const auto label = [&](int32_t i) {
        const PassChannel& ch = in.channels[static_cast<size_t>(i)];
        return ch.file_name.empty() ? ch.name : ch.file_name;
    };
    if (c.index[kRoleU] >= 0) o.u = label(c.index[kRoleU]);
    else o.missing.push_back("U");
    if (c.index[kRoleV] >= 0) o.v = label(c.index[kRoleV]);
    else o.missing.push_back("V");
    if (c.index[kRoleMask] >= 0) o.mask = label(c.index[kRoleMask]);
    else o.missing.push_back("mask");
    if (!o.found) return o;
    out.blue.u = in.channels[c.index[kRoleU]].plane;
    out.blue.v = in.channels[c.index[kRoleV]].plane;
    out.blue.mask = in.channels[c.index[kRoleMask]].plane;
    o.mask_coverage[static_cast<int>(MaskFrom::BlueChannel)] = mask_coverage(out.blue, MaskFrom::BlueChannel);
    if (in.pixels.data != nullptr) {
        out.alpha =
            with_layer_planes(in.pixels, plan_uv_source(UVSourceChoice::ExrChannels, MaskFrom::Alpha), out.blue);
        o.mask_coverage[static_cast<int>(MaskFrom::Alpha)] = mask_coverage(out.alpha, MaskFrom::Alpha);
    }
    o.mask_coverage[static_cast<int>(MaskFrom::None)] = mask_coverage(out.blue, MaskFrom::None);
    return o;
}

SourceOption layer_option(const InspectInput& in, OptionSources& out) {
    SourceOption o;
    o.source = UVSourceChoice::LayerPixels;
    o.found = in.pixels.data != nullptr && in.pixels.width > 0 && in.pixels.height > 0;
    if (!o.found) {
        o.missing = {"U", "V", "mask"};
        return o;
    }
    const UVSourcePlan plan = plan_uv_source(UVSourceChoice::LayerPixels, MaskFrom::BlueChannel);
    o.u = kLayerChannelWord[plan.layer_channel[kRoleU]];
    o.v = kLayerChannelWord[plan.layer_channel[kRoleV]];
    o.mask = kLayerChannelWord[plan.layer_channel[kRoleMask]];
    out.blue = with_layer_planes(in.pixels, plan, out.blue);
    out.alpha = with_layer_planes(in.pixels, plan_uv_source(UVSourceChoice::LayerPixels, MaskFrom::Alpha), out.blue);
    o.mask_coverage[static_cast<int>(MaskFrom::BlueChannel)] = mask_coverage(out.blue, MaskFrom::BlueChannel);
    o.mask_coverage[static_cast<int>(MaskFrom::Alpha)] = mask_coverage(out.alpha, MaskFrom::Alpha);
    o.mask_coverage[static_cast<int>(MaskFrom::None)] = mask_coverage(out.blue, MaskFrom::None);
    return o;
}

// The blue role (the default) unless the blue role covers nothing while
// alpha covers something; or blue covers every pixel fully while alpha holds
// a real edge (blue is then a constant, not a mask); or blue is a hard mask
// (every pixel it touches fully covered) while alpha, within it, has soft
// edges: the coverage a compositing app keeps in alpha beside a binary blue.
MaskFrom choose_mask(const SourceOption& o) {
    const auto& blue = o.mask_coverage[static_cast<int>(MaskFrom::BlueChannel)];
    const auto& alpha = o.mask_coverage[static_cast<int>(MaskFrom::Alpha)];
    if (!alpha || alpha->covered_any == 0) return MaskFrom::BlueChannel;
    if (!blue || blue->covered_any == 0) return MaskFrom::Alpha;
    const bool blue_constant = blue->fully == blue->pixels;
    const bool alpha_has_edge = alpha->covered_any < alpha->pixels;
    if (blue_constant && alpha_has_edge) return MaskFrom::Alpha;
    const bool blue_hard = blue->fully == blue->covered_any;
    const bool alpha_soft = alpha->fully < alpha->covered_any;
    return blue_hard && alpha_soft && alpha->covered_any <= blue->covered_any ? MaskFrom::Alpha : MaskFrom::BlueChannel;
}

// A range end as a slider value. The covered pixel nearest a screen's edge
// lies up to a pixel inside it, so the screen's own end lies beyond the
// observed one by up to a pixel's worth of slope (renderers differ in where
// within that pixel they sample), give or take grain and a quantisation step.
// The end is the roundest value in that interval (a whole number, then
// tenths, twentieths, hundredths, two-hundredths), the one nearest the
// interval's middle among equals; when none fits, the middle itself at the
// slider's 4 decimals. `outward` is -1 for a minimum and +1 for a maximum.
double range_end(double observed, double outward, double slope, double grain, const QuantisationStats& q) {
    const double tolerance = 4.0 * grain + q.step + 1e-5;
    const double far = observed + outward * (slope + tolerance);
    const double near = observed - outward * tolerance;
    const double lo = std::min(near, far), hi = std::max(near, far);
    const double middle = observed + outward * 0.5 * slope;
    double chosen = std::nearbyint(middle * 1e4) / 1e4;
    for (double unit : {1.0, 0.1, 0.05, 0.01, 0.005}) {
        const double first = std::ceil(lo / unit), last = std::floor(hi / unit);
        if (first > last) continue;
        chosen = std::clamp(std::nearbyint(middle / unit), first, last) * unit;
        break;
    }
    return std::clamp(chosen + 0.0, -10.0, 10.0);  // + 0.0 turns -0 into 0
}

// One end of the UV range: where the screen's edge lies, and whether that is
// the default (the edge of the texture).
struct RangeEnd {
    double value = 0;
    bool is_default = true;
    bool at_texture_edge = false;  // the screen's own edge is seen there, on the texture's edge
};

// Where the screen runs off the frame the end seen is not the screen's end;
// it is used only when it already lies beyond the default. Otherwise the
// screen's end lies between the observed end (less grain and a quantisation
// step) and a pixel's slope beyond it. When the default lies within
// `tolerance` of those bounds the end is the default: the observed end
// differs from it by a sliver of the pixel the edge crosses, by the
// filtering of the pass, by storage precision, not by intent.
RangeEnd suggested_end(const UVRangeStats& r, int end, double fallback, double slope, double grain,
                       const QuantisationStats& q, double tolerance) {
    const double observed[4] = {r.u_min, r.u_max, r.v_min, r.v_max};
    const double o = observed[end];
    const double outward = end % 2 == 0 ? -1.0 : 1.0;
    RangeEnd e;
    e.value = fallback;
    if (r.at_frame_edge[end] && (o - fallback) * outward <= 0.0) return e;
    const double reach = std::max(slope, r.end_slope[end]);
    const double noise = 4.0 * grain + q.step + 1e-5;
    const double near = o - outward * noise, far = o + outward * (reach + noise);
    const double lo = std::min(near, far), hi = std::max(near, far);
    const double off = fallback < lo ? lo - fallback : fallback > hi ? fallback - hi : 0.0;
    if (off <= tolerance) {
        e.at_texture_edge = !r.at_frame_edge[end];
        return e;
    }
    e.value = range_end(o, outward, reach, grain, q);
    e.is_default = e.value == fallback;
    e.at_texture_edge = e.is_default && !r.at_frame_edge[end];
    return e;
}

// Texels assumed along an axis when no texture is given.
constexpr double kAssumedTexels = 1024.0;
// An end this many texels from the texture's edge is still at the edge.
constexpr double kFewTexels = 3.0;

// The range of one axis: in the command when the screen's UV clearly runs
// beyond 0..1 (pixel units, say), as a layout (the fill alternative) when it
// stays well inside, else the default. `lo` and `hi` are the suggested ends,
// `fill_lo` and `fill_hi` those that would fill the texture.
void choose_axis(const UVRangeStats& r, int axis, double slope, double grain, const QuantisationStats& q, double texels,
                 double& lo, double& hi, double& fill_lo, double& fill_hi, bool& layout, bool& meets_edge) {
    const double tolerance = std::max(kFewTexels / texels, q.step);
    const RangeEnd a = suggested_end(r, 2 * axis, 0.0, slope, grain, q, tolerance);
    const RangeEnd b = suggested_end(r, 2 * axis + 1, 1.0, slope, grain, q, tolerance);
    const bool beyond = (!a.is_default && a.value < 0.0) || (!b.is_default && b.value > 1.0) ||
                        (!a.is_default && a.value >= 1.0) || (!b.is_default && b.value <= 0.0);
    if (beyond) {
        lo = a.value, hi = b.value;
        meets_edge = true;  // the command maps the screen's ends onto the texture's edges
        return;
    }
    fill_lo = a.value, fill_hi = b.value;
    layout = layout || !a.is_default || !b.is_default;
    meets_edge = meets_edge || a.at_texture_edge || b.at_texture_edge;
}

double angle_of(double x_right, double y_up) {
    double a = std::atan2(y_up, x_right) * 180.0 / 3.14159265358979323846;
    if (a < 0.0) a += 360.0;
    return a + 0.0;  // no "-0 degrees"
}

ScreenDirection screen_direction(const SurfaceStats& s) {
    ScreenDirection d;
    if (s.windows == 0 || (s.v_slope <= 0.0 && s.u_slope <= 0.0)) return d;
    d.known = true;
    // Pass rows grow downward; on screen up is positive.
    d.v_angle = angle_of(s.dv_dx, -s.dv_dy);
    d.u_angle = angle_of(s.du_dx, -s.du_dy);
    d.v_sideways = std::fabs(s.dv_dy) < 0.5 * std::fabs(s.dv_dx);
    d.v_grows_up = -s.dv_dy > 0.0;
    return d;
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

bool pixel_filter_known(const PixelFilterEstimate& e) { return e.measured && e.confidence >= kFilterConfident; }

// The filter for a pass whose texel footprint is known: "Elliptical" at one
// sample per pixel. It integrates the texture against the renderer's own
// pixel filter carried through the pass's local mapping, at every scale and
// anisotropy and at the screen's edges: how the renderer filtered the
// picture the screen sits in. Its one sample already spans the footprint
// (more would only blur it), and it keeps a seam's line to the seam's own
// pixels. On the fidelity scenes, drawn through Blackman-Harris 1.5 (the
// common default of path tracers, and the effect's), it scores 6 to 20 dB
// above the defaults on every scene and kind of pass, and at sharpness 1
// within a few tenths of a dB of the best sharpness. It pays for that in
// time per pixel, and it is only as good as the pixel filter it is given:
// the pass's edges tell it where they can (choose_pixel_filter); elsewhere
// the default stands, and the report says it was not measured.
void choose_filter(const InspectReport& r, Suggestions& g) {
    if (r.texels.pixels == 0) return;
    g.filter = Filter::Elliptical;
    g.samples = kSamples.front();
}

// The pixel filter "Elliptical" integrates against (no other filter reads
// it): the measured one, at the width slider's precision, when the
// measurement is confident enough and differs from the default by more than
// its uncertainty (the shape where it is told apart from the default's, the
// width by more than twice its standard uncertainty); else the default.
//
// Elliptical integrates a Box as a box, flat top and hard edge, so a
// measured Box stays with it: on a Cycles Box 1 render of a flat screen it
// scored 51.9 dB against 48.2 for Mipmap at 8 x 8 samples, and drew level
// only where the screen was minified tenfold.
void choose_pixel_filter(const PixelFilterEstimate& e, Suggestions& g) {
    if (g.filter != Filter::Elliptical || !pixel_filter_known(e)) return;
    const ParamRow& row = param(kParamPixelFilterWidth);
    const double unit = std::pow(10.0, -row.precision);
    const double width = std::clamp(std::nearbyint(e.chosen.width / unit) * unit, row.valid_min, row.valid_max);
    const bool shape_differs = e.chosen.shape != g.pixel_filter;
    const bool width_differs =
        width != g.pixel_filter_width && std::fabs(e.chosen.width - g.pixel_filter_width) > 2.0 * e.chosen.width_error;
    if (!shape_differs && !width_differs) return;
    g.pixel_filter = e.chosen.shape;
    g.pixel_filter_width = width;
}

// A half-float pass rounds U and V to steps that grow with the value, finer
// than a pixel's shift yet costly: on Cycles passes of screens at 2 to 5
// texels per pixel, half-float rounding that moves the texture by 0.02 to
// 0.035 pixels cost 3 to 12 dB against the float pass, and cleaning won
// most of it back, best at the radius whose window brings the shift to
// about kHalfGrainTarget; a radius of 1 lost to no cleaning at all there, so
// the radius is at least kHalfMinRadius.
constexpr double kHalfGrainTarget = 0.007;
constexpr double kHalfMinRadius = 2.0;

double rounded_to(ParamIndex i, double v) {
    const ParamRow& row = param(i);
    const double unit = std::pow(10.0, -row.precision);
    return std::clamp(std::nearbyint(v / unit) * unit, row.valid_min, row.valid_max);
}

// Where the render blurred the screen itself, Elliptical takes that blur on
// top of the pixel filter. A smear along one direction (a pan) is a line of
// the measured length, the major spread times sqrt(12), along the measured
// angle: on a Cycles pan it scored 36.7 dB, where widening the spread evenly
// ("Filter sharpness") gave 28.97. An even blur (out of focus) is a disc of
// radius twice the measured spread, a disc's spread along each axis being a
// quarter of its diameter: 39.0 dB on a defocused Cycles screen against
// 38.65 for the even widening. A blur that is neither keeps the even
// widening, the pixel filter's and the blur's variance together. Not where
// the outline's softness varies along every edge: there the blur measured is
// no one blur.
void choose_blur(const PixelFilterEstimate& e, Suggestions& g) {
    if (g.filter != Filter::Elliptical || e.blur.kind == BlurKind::None) return;
    if (!(e.why == Unmeasured::None || e.why == Unmeasured::OutlineBlurred)) return;
    const ScreenBlur& b = e.blur;
    // Each test below is written so that a NaN keeps the default.
    if (b.kind == BlurKind::Motion) {
        const double length = b.major * std::sqrt(12.0);
        if (!(length > 0.0) || !std::isfinite(b.angle)) return;
        g.motion_blur_length = rounded_to(kParamMotionBlurLength, length);
        // A smear has no sign: its angle is kept in 0 to 180 degrees.
        const double unit = std::pow(10.0, -param(kParamMotionBlurAngle).precision);
        const double angle = std::nearbyint(b.angle / unit) * unit;
        g.motion_blur_angle = angle >= 180.0 ? angle - 180.0 : angle;
        return;
    }
    if (b.kind == BlurKind::Defocus) {
        const double radius = 2.0 * b.major;
        if (!(radius > 0.0)) return;
        g.defocus_radius = rounded_to(kParamDefocusRadius, radius);
        return;
    }
    const double filter = pixel_filter_sigma(g.pixel_filter, g.pixel_filter_width);
    const double blur = 0.5 * (b.major * b.major + b.minor * b.minor);
    const double sharpness = filter / std::sqrt(filter * filter + blur);
    if (!(sharpness > 0.0)) return;
    g.filter_sharpness = rounded_to(kParamFilterSharpness, sharpness);
}

void choose_cleaning(const InspectReport& r, Suggestions& g) {
    const bool half = r.quantisation.kind == Quantisation::Half;
    if (half ? !(r.grain_pixels >= kHalfGrainTarget) : r.grain_pixels < kGrainVisible && r.stair_pixels < kStairVisible)
        return;
    g.clean_grain = true;
    // The cleaner's plane fit moves the UV of the screen's border pixels a
    // little past the texture's edge; outside black those pixels go dark.
    if (g.screen_meets_texture_edge && g.outside == Outside::Black) g.outside = Outside::ExtendEdge;
    // The fit over a (2r + 1)-pixel square window divides the grain by about
    // 2r + 1, and should span two stairs to see the slope under them.
    double window = r.grain_pixels / (half ? kHalfGrainTarget : kGrainVisible);
    if (r.stair_pixels >= kStairVisible) window = std::max(window, 2.0 * r.stair_pixels);
    double radius = std::ceil((window - 1.0) / 2.0);
    if (half) radius = std::max(radius, kHalfMinRadius);
    // Written so that a NaN lands on the smallest radius rather than reaching
    // the conversion.
    const ParamRow& range = param(kParamGrainRadius);
    g.grain_radius = static_cast<int32_t>(radius >= range.valid_max   ? range.valid_max
                                          : radius >= range.valid_min ? radius
                                                                      : range.valid_min);
}

// The --set pairs for every suggestion that differs from the default, in
// parameter order.
void list_changes(Suggestions& g) {
    const Suggestions d;
    auto on_off = [](bool b) { return std::string(b ? "on" : "off"); };
    auto add = [&](ParamIndex i, std::string value) { g.set.emplace_back(param(i).name, std::move(value)); };
    if (g.uv_source != d.uv_source) add(kParamUvSource, uv_source_text(g.uv_source));
    if (g.uv_premultiplied != d.uv_premultiplied) add(kParamUvPremultiplied, on_off(g.uv_premultiplied));
    if (g.mask_from != d.mask_from && !g.mask_implied) add(kParamMaskFrom, mask_from_text(g.mask_from));
    if (g.v_up != d.v_up) add(kParamVUp, on_off(g.v_up));
    if (g.flip_u != d.flip_u) add(kParamFlipU, on_off(g.flip_u));
    if (g.u_min != d.u_min) add(kParamUMin, number_text(g.u_min));
    if (g.u_max != d.u_max) add(kParamUMax, number_text(g.u_max));
    if (g.v_min != d.v_min) add(kParamVMin, number_text(g.v_min));
    if (g.v_max != d.v_max) add(kParamVMax, number_text(g.v_max));
    if (g.outside != d.outside) add(kParamOutside, outside_text(g.outside));
    if (g.filter != d.filter) add(kParamFilter, filter_text(g.filter));
    if (g.samples != d.samples) add(kParamSamples, samples_text(g.samples));
    if (g.clean_grain != d.clean_grain) add(kParamCleanGrain, on_off(g.clean_grain));
    if (g.clean_grain && g.grain_radius != d.grain_radius) add(kParamGrainRadius, std::to_string(g.grain_radius));
    if (g.filter_sharpness != d.filter_sharpness) add(kParamFilterSharpness, number_text(g.filter_sharpness));
    if (g.pixel_filter != d.pixel_filter) add(kParamPixelFilter, pixel_filter_text(g.pixel_filter));
    if (g.pixel_filter_width != d.pixel_filter_width) add(kParamPixelFilterWidth, number_text(g.pixel_filter_width));
    if (g.motion_blur_length != d.motion_blur_length) {
        add(kParamMotionBlurLength, number_text(g.motion_blur_length));
        if (g.motion_blur_angle != d.motion_blur_angle) add(kParamMotionBlurAngle, number_text(g.motion_blur_angle));
    }
    if (g.defocus_radius != d.defocus_radius) add(kParamDefocusRadius, number_text(g.defocus_radius));
    FillRange& f = g.fill;
    if (!f.any) return;
    auto add_fill = [&](ParamIndex i, double v) { f.set.emplace_back(param(i).name, number_text(v)); };
    if (f.u_min != g.u_min) add_fill(kParamUMin, f.u_min);
    if (f.u_max != g.u_max) add_fill(kParamUMax, f.u_max);
    if (f.v_min != g.v_min) add_fill(kParamVMin, f.v_min);
    if (f.v_max != g.v_max) add_fill(kParamVMax, f.v_max);
}

}  // namespace

std::string uv_source_text(UVSourceChoice c) { return std::string(choice_text(c)); }

std::string mask_from_text(MaskFrom m) { return std::string(choice_text(m)); }

std::string outside_text(Outside o) { return std::string(choice_text(o)); }

std::string filter_text(Filter f) { return std::string(choice_text(f)); }

std::string pixel_filter_text(PixelFilter f) { return std::string(choice_text(f)); }

std::string samples_text(int32_t samples) {
    return std::string(choice_text(param(kParamSamples), samples_choice(samples) - 1));
}

const char* quantisation_text(Quantisation q) {
    switch (q) {
        case Quantisation::Bits8: return "8-bit";
        case Quantisation::Bits16: return "16-bit";
        case Quantisation::Half: return "half float";
        case Quantisation::Float: return "float";
        default: return "too few values";
    }
}

InspectReport inspect_pass(const InspectInput& in) {
    InspectReport r;
    r.channel_names = in.file_channels;
    if (r.channel_names.empty())
        for (const PassChannel& c : in.channels) r.channel_names.push_back(c.file_name.empty() ? c.name : c.file_name);
    OptionSources exr_sources, layer_sources;
    r.exr = exr_option(in, exr_sources);
    r.layer = layer_option(in, layer_sources);
    r.uv_found = r.exr.found || r.layer.found;
    if (!r.uv_found) return r;

    Suggestions& g = r.suggest;
    const bool use_exr = r.exr.found;
    const SourceOption& option = use_exr ? r.exr : r.layer;
    const OptionSources& sources = use_exr ? exr_sources : layer_sources;
    g.uv_source = option.source;
    g.mask_from = in.mask_implied_none && use_exr ? MaskFrom::None : choose_mask(option);
    g.mask_implied = in.mask_implied_none && use_exr;
    const UVSource& source = g.mask_from == MaskFrom::Alpha ? sources.alpha : sources.blue;
    r.width = std::max(0, source.u.width);
    r.height = std::max(0, source.u.height);

    Settings settings;
    settings.mask_from = g.mask_from;
    settings.uv_premultiplied = true;
    PassSamples stored = sample_pass(source, settings);
    r.coverage = measure_coverage(stored);
    // The UV layout's extent tells the screen's own outline from the edges
    // of what passes in front of it.
    const UVRangeStats extent = measure_uv_range(stored);
    const EdgeCoordinates coords{&stored.su, &stored.sv, extent.u_min, extent.u_max, extent.v_min, extent.v_max};
    r.pixel_filter = measure_pixel_filter(stored.mask, stored.width, stored.height, extent.any ? &coords : nullptr);
    r.likeness = judge_uv_likeness(source, g.mask_from);
    r.surface = measure_surface(stored);
    r.quantisation = measure_quantisation(stored);
    r.premultiplication = judge_premultiplication(stored, r.surface, r.quantisation);
    g.uv_premultiplied =
        !(r.premultiplication.verdict == PremultVerdict::Straight && r.premultiplication.confidence >= kConfident);

    settings.uv_premultiplied = g.uv_premultiplied;
    // The stored samples are let go before the straight ones are fetched, so
    // that the two are never held at once.
    if (!g.uv_premultiplied) stored = PassSamples();
    const PassSamples pass = g.uv_premultiplied ? std::move(stored) : sample_pass(source, settings);
    r.range = measure_uv_range(pass);
    r.seams = find_seams(pass, r.surface, r.quantisation);

    const SurfaceStats& f = r.surface;
    const bool textured = in.texture_width > 0.0 && in.texture_height > 0.0;
    r.seams.both_sides = seams_drawn_both(pass, r.seams, textured ? in.texture_width : kAssumedTexels,
                                          textured ? in.texture_height : kAssumedTexels, r.quantisation.step);
    bool layout = false;
    FillRange& fill = g.fill;
    if (r.range.any && r.range.u_max - r.range.u_min > 1e-4)
        choose_axis(r.range, 0, f.u_slope, f.u_grain, r.quantisation, textured ? in.texture_width : kAssumedTexels,
                    g.u_min, g.u_max, fill.u_min, fill.u_max, layout, g.screen_meets_texture_edge);
    if (r.range.any && r.range.v_max - r.range.v_min > 1e-4)
        choose_axis(r.range, 1, f.v_slope, f.v_grain, r.quantisation, textured ? in.texture_height : kAssumedTexels,
                    g.v_min, g.v_max, fill.v_min, fill.v_max, layout, g.screen_meets_texture_edge);
    if (layout) {
        // The axis the command changes is the same in both.
        if (g.u_min != 0.0 || g.u_max != 1.0) fill.u_min = g.u_min, fill.u_max = g.u_max;
        if (g.v_min != 0.0 || g.v_max != 1.0) fill.v_min = g.v_min, fill.v_max = g.v_max;
        fill.any = true;
    }

    r.direction = screen_direction(r.surface);
    if (r.direction.known) {
        if (!r.direction.v_sideways) g.v_up = r.direction.v_grows_up;
        // The texture reads unmirrored when the map from screen to texture
        // keeps orientation: the sign of the slopes' determinant, turned by
        // each flip the settings apply.
        const double det = r.surface.du_dx * r.surface.dv_dy - r.surface.du_dy * r.surface.dv_dx;
        const double turned = g.v_up ? -det : det;
        g.flip_u = turned < 0.0;
    }

    const double slopes[2] = {r.surface.u_slope, r.surface.v_slope};
    const double grains[2] = {r.surface.u_grain, r.surface.v_grain};
    double slowest = 0.0;
    for (int k = 0; k < 2; ++k) {
        if (!(slopes[k] > 1e-12)) continue;
        r.grain_pixels = std::max(r.grain_pixels, grains[k] / slopes[k]);
        slowest = slowest > 0.0 ? std::min(slowest, slopes[k]) : slopes[k];
    }
    if (slowest > 0.0 && r.quantisation.kind != Quantisation::TooFewValues)
        r.stair_pixels = r.quantisation.step / slowest;
    choose_cleaning(r, g);

    if (in.texture_width > 0.0 && in.texture_height > 0.0) {
        r.has_texture = true;
        r.texture_width = in.texture_width;
        r.texture_height = in.texture_height;
        Texture texture;  // the footprint reads only the extents
        texture.extent_x = in.texture_width;
        texture.extent_y = in.texture_height;
        Settings suggested = settings;
        suggested.v_up = g.v_up;
        suggested.flip_u = g.flip_u;
        suggested.u_min = g.u_min;
        suggested.u_max = g.u_max;
        suggested.v_min = g.v_min;
        suggested.v_max = g.v_max;
        r.texel_map = map_texels(source, texture, suggested);
        r.texels = summarise_texels(r.texel_map);
        choose_filter(r, g);
        choose_pixel_filter(r.pixel_filter, g);
        choose_blur(r.pixel_filter, g);
    }
    list_changes(g);
    return r;
}

}  // namespace velora
