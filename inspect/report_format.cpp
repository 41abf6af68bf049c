// The inspect report as text for a person and as one JSON object for tools.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "inspect/channels.h"
#include "inspect/inspect.h"
#include "inspect/shell_quote.h"

namespace velora {
namespace {

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string printf_text(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// A statistic with three significant digits in plain notation (0.00392,
// 1.3, 250); tiny steps of float values in scientific notation.
std::string num(double v) {
    if (!std::isfinite(v)) return "n/a";
    const double a = std::fabs(v);
    if (a == 0.0) return "0";
    if (a < 0.0001) return printf_text("%.2g", v);
    if (a >= 1000.0) return printf_text("%.0f", v);
    return printf_text("%.3g", v);
}

// A UV value at the sliders' 4 decimals, without trailing zeros.
std::string uv(double v) {
    std::string s = printf_text("%.4f", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string percent(int64_t part, int64_t whole) {
    if (whole <= 0) return "0 %";
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (part == whole) return "100 %";
    if (p > 0.0 && p < 0.1) return "under 0.1 %";
    return printf_text("%.1f %%", p);
}

std::string share_text(double share) {
    if (share >= 1.0) return "100 %";
    if (share > 0.0 && share < 0.001) return "under 0.1 %";
    return printf_text("%.1f %%", 100.0 * share);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A parameter's displayed name in quotes, as the report names it.
std::string param_name(ParamIndex i) { return quoted(param(i).name); }

// Words for a direction in degrees counter-clockwise from the right.
const char* direction_word(double angle) {
    static const char* const kWords[8] = {"to the right", "up and to the right",  "up",   "up and to the left",
                                          "to the left",  "down and to the left", "down", "down and to the right"};
    const int k = static_cast<int>(std::lround(angle / 45.0)) % 8;
    return kWords[k < 0 ? k + 8 : k];
}

std::string shell_word(const std::string& s) { return shell_quote(s, Quoting::Readable); }

// "--set" arguments are always quoted, so the suggested lines look alike.
std::string set_word(const std::string& s) {
    const std::string w = shell_word(s);
    return w.front() == '"' || w.front() == '\'' ? w : "\"" + w + "\"";
}

std::string pixels_text(double v) {
    const std::string n = num(v);
    return n + (n == "1" ? " pixel" : " pixels");
}

const char* verdict_word(PremultVerdict v) {
    switch (v) {
        case PremultVerdict::Premultiplied: return "premultiplied";
        case PremultVerdict::Straight: return "straight";
        case PremultVerdict::Undecided: return "undecided";
        default: return "no soft edges";
    }
}

const char* confidence_word(double c) {
    if (c >= 0.9) return "high";
    if (c >= 0.7) return "fair";
    return "low";
}

void source_lines(std::string& out, const SourceOption& o, bool file_has_channels) {
    out += "  " + quoted(uv_source_text(o.source)) + ": ";
    if (o.source == UVSourceChoice::ExrChannels && !file_has_channels) {
        out += "the file has no named channels.\n";
        return;
    }
    if (!o.found) {
        if (o.source == UVSourceChoice::LayerPixels) {
            out += "no layer pixels.\n";
            return;
        }
        out += "no UV pass: nothing for";
        for (size_t i = 0; i < o.missing.size(); ++i) out += (i ? ", " : " ") + o.missing[i];
        out += ".\n";
        return;
    }
    out += "U = " + o.u + ", V = " + o.v + ".\n";
    out += "    mask: ";
    bool first = true;
    for (MaskFrom m : {MaskFrom::BlueChannel, MaskFrom::Alpha, MaskFrom::None}) {
        const auto& c = o.mask_coverage[static_cast<int>(m)];
        if (!c) continue;
        if (!first) out += ", ";
        first = false;
        out += mask_from_text(m);
        if (m == MaskFrom::BlueChannel && o.source == UVSourceChoice::ExrChannels) out += " (" + o.mask + ")";
        out += " " + percent(c->covered_any, c->pixels);
    }
    out += " covered\n";
}

}  // namespace

std::string seam_advice() {
    return "  U or V jumps there. Pixels on the seam hold U and V averaged\n"
           "  across the jump, so they show texture from between the two\n"
           "  sides: a thin line of the wrong picture.\n"
           "  " +
           param_name(kParamOutside) +
           " does not change it: the averaged U and V\n"
           "  lie inside the texture, so no sample there reaches outside it.\n"
           "  " +
           param_name(kParamSamples) + " from " + samples_text(kSamples[1]) +
           " on interpolates U and V between\n"
           "  neighbouring pixels, across the jump too, so the pixels beside\n"
           "  the seam pick up the line as well; with " +
           quoted(filter_text(Filter::Mipmap)) + ", " + quoted(samples_text(kSamples[0])) +
           " keeps\n"
           "  it to the seam's own pixels, at the cost of the rest of the\n"
           "  screen. Only a pass rendered without filtering across the seam\n"
           "  has no line.\n";
}

std::string suggested_command(const InspectReport& r, const ReportNames& names, bool multiline) {
    std::string cmd = "torvia render --uv " + shell_word(names.pass.empty() ? "PASS" : names.pass) + " --texture " +
                      shell_word(names.texture.empty() ? "TEXTURE" : names.texture) + " -o out.png";
    for (const auto& [name, value] : r.suggest.set)
        cmd += (multiline ? " \\\n    --set " : " --set ") + set_word(name + "=" + value);
    return cmd;
}

std::string format_report(const InspectReport& r, const ReportNames& names) {
    std::string out;
    out += "UV pass: " + (names.pass.empty() ? std::string("(unnamed)") : names.pass) + "\n";
    const bool has_channels = !r.channel_names.empty();
    if (has_channels) {
        out += "  channels:";
        for (size_t i = 0; i < r.channel_names.size(); ++i) out += (i ? ", " : " ") + r.channel_names[i];
        out += "\n";
    }

    out += "\nChannels the effect would read\n";
    source_lines(out, r.exr, has_channels);
    source_lines(out, r.layer, has_channels);
    if (const std::string note = layer_choice_note(r.channel_names); !note.empty()) out += "  Note: " + note + ".\n";
    if (!r.uv_found) {
        out += "  No UV pass found: the effect would draw nothing.\n";
        return out;
    }
    const Suggestions& g = r.suggest;
    out +=
        "  Using " + quoted(uv_source_text(g.uv_source)) + ", mask from " + quoted(mask_from_text(g.mask_from)) + ".\n";
    if (g.mask_from == MaskFrom::Alpha) {
        // Why not the blue channel: the reasons the choice weighs, in its order.
        const SourceOption& o = g.uv_source == UVSourceChoice::ExrChannels ? r.exr : r.layer;
        const auto& blue = o.mask_coverage[static_cast<int>(MaskFrom::BlueChannel)];
        if (!blue || blue->covered_any == 0) out += "  (the blue channel covers nothing)\n";
        else if (blue->fully == blue->pixels) out += "  (the blue channel is 1 everywhere: not a mask)\n";
        else
            out +=
                "  (the blue channel is a hard mask; the soft coverage is in\n  alpha, as compositing apps save a "
                "straight pass)\n";
    }

    out += printf_text("\nCoverage (%d x %d pixels)\n", r.width, r.height);
    const CoverageStats& c = r.coverage;
    out += "  covered:        " + percent(c.covered_any, c.pixels) + " of the frame (" + std::to_string(c.covered_any) +
           " pixels)\n";
    out += "  fully covered:  " + percent(c.fully, c.pixels) + "\n";
    out += printf_text("  largest mask:   %.3f", c.max_mask);
    out += c.mask_above_one() ? "  (above 1: " + quoted(choice_text(OutputMode::DiagnosticMask)) + " shows red)\n"
                              : std::string("\n");
    if (c.invalid > 0)
        out += "  " + std::to_string(c.invalid) +
               " pixels hold NaN, infinite or negative\n  values; they count as empty.\n";
    if (c.covered_any == 0) {
        out += "  Nothing is covered: the effect would draw nothing.\n";
        out += "\nSuggested command\n  " + suggested_command(r, names, true) + "\n";
        return out;
    }

    out += "\nPremultiplication (at soft mask edges)\n";
    const PremultJudgement& p = r.premultiplication;
    const int64_t agree = std::max(p.premultiplied_votes, p.votes - p.premultiplied_votes);
    switch (p.verdict) {
        case PremultVerdict::NoSoftEdges:
            out += "  The mask has no soft edges: premultiplied or not\n  makes no difference.\n";
            break;
        case PremultVerdict::Undecided: out += "  Could not tell: no edge pixel gave a clear answer.\n"; break;
        default:
            out += p.verdict == PremultVerdict::Premultiplied ? "  U and V are premultiplied by the mask.\n"
                                                              : "  U and V are straight (not premultiplied).\n";
            out += printf_text("  confidence %.2f, %s (%lld of %lld edge values agree)\n", p.confidence,
                               confidence_word(p.confidence), static_cast<long long>(agree),
                               static_cast<long long>(p.votes));
            if (p.confidence < 0.7) out += "  Too unsure to change " + param_name(kParamUvPremultiplied) + ".\n";
    }

    out += "\nUV range (straight values, covered pixels)\n";
    out += "  U: " + uv(r.range.u_min) + " to " + uv(r.range.u_max) + "\n";
    out += "  V: " + uv(r.range.v_min) + " to " + uv(r.range.v_max) + "\n";
    const bool range_changed = g.u_min != 0.0 || g.u_max != 1.0 || g.v_min != 0.0 || g.v_max != 1.0;
    if (range_changed)
        out += "  Beyond 0 to 1: the command maps it onto the texture with\n  U min " + uv(g.u_min) + ", U max " +
               uv(g.u_max) + ", V min " + uv(g.v_min) + ", V max " + uv(g.v_max) + ".\n";
    if (g.fill.any) {
        out += "  Layout: the screen shows U " + uv(g.fill.u_min) + " to " + uv(g.fill.u_max) + " and V " +
               uv(g.fill.v_min) + " to " + uv(g.fill.v_max) + "\n  of the texture. The command keeps this framing.\n";
        out += "  To fill the texture instead (an alternative, not in the command):\n";
        // One line per axis, so that the lines stay short.
        for (char axis : {'U', 'V'}) {
            std::string line;
            for (const auto& [name, value] : g.fill.set)
                if (name.front() == axis) line += " --set " + set_word(name + "=" + value);
            if (!line.empty()) out += "   " + line + "\n";
        }
    } else if (!range_changed) {
        out += "  This fills the texture with the default range, 0 to 1.\n";
    }

    out += "\nDirection on screen\n";
    if (!r.direction.known) {
        out += "  Not enough fully covered pixels to tell.\n";
    } else {
        const ScreenDirection& d = r.direction;
        out += printf_text("  V grows %s (%.0f deg), U grows %s (%.0f deg).\n", direction_word(d.v_angle), d.v_angle,
                           direction_word(d.u_angle), d.u_angle);
        if (d.v_sideways)
            out += "  V runs across the frame, so " + param_name(kParamVUp) +
                   " cannot be\n  read from the picture; keeping it on.\n";
        out += "  " + param_name(kParamVUp) + (g.v_up ? " on, " : " off, ") + param_name(kParamFlipU) +
               (g.flip_u ? " on" : " off") + ", for an upright\n  screen seen from the front.\n";
    }

    out += "\nPrecision\n";
    const QuantisationStats& q = r.quantisation;
    if (q.kind == Quantisation::TooFewValues) {
        out += "  Too few distinct values to judge.\n";
    } else {
        switch (q.kind) {
            case Quantisation::Bits8: out += "  values: 8-bit steps (1/255 = 0.00392)\n"; break;
            case Quantisation::Bits16:
                out += q.step > 2e-5 ? "  values: 16-bit steps (1/32768)\n" : "  values: 16-bit steps (1/65535)\n";
                break;
            case Quantisation::Half: out += "  values: half float, steps up to " + num(q.step) + "\n"; break;
            default: out += "  values: float, steps up to " + num(q.step) + "\n";
        }
        out += "  smallest step between values: " + num(q.smallest_step) + "\n";
        if (r.stair_pixels >= 0.01)
            out += "  one step moves the texture " + pixels_text(r.stair_pixels) +
                   (r.stair_pixels >= 0.5 ? ": visible stairs\n" : "\n");
    }
    if (r.surface.windows > 0 && r.grain_pixels < 0.01) {
        out += "  grain: none to speak of (under 0.01 pixels on screen)\n";
    } else if (r.surface.windows > 0) {
        out += "  grain: " + num(r.surface.u_grain) + " in U, " + num(r.surface.v_grain) +
               " in V,\n  shifting the texture by " + pixels_text(r.grain_pixels) + " on screen\n";
    }
    if (g.clean_grain) {
        out += "  -> " + param_name(kParamCleanGrain) + " on, " + param_name(kParamGrainRadius) + " " +
               std::to_string(g.grain_radius) + "\n";
        if (g.outside == Outside::ExtendEdge)
            out += "  -> " + param_name(kParamOutside) + " " + outside_text(Outside::ExtendEdge) +
                   ": cleaning moves the UV\n"
                   "     of the screen's border a little past the texture's edge,\n"
                   "     where " +
                   quoted(choice_text(Outside::Black)) + " would eat the border.\n";
    } else out += "  -> no cleaning needed\n";

    if (r.has_texture) {
        out += "\nTexture: " + (names.texture.empty() ? std::string("given") : names.texture) +
               printf_text(", %.0f x %.0f texels\n", r.texture_width, r.texture_height);
        if (!names.texture_colorspace.empty())
            out += "  Its colour space tag says " + names.texture_colorspace +
                   "; values pass through as stored unless --texture-colorspace names a space to convert "
                   "from.\n";
        const TexelStats& t = r.texels;
        if (t.pixels == 0) {
            out += "  No covered pixel to measure.\n";
        } else {
            const auto spread = [&](const char* what, double median, double p95, double p99, double max) {
                out += std::string("  ") + what + "\n    median " + num(median) + ", 95 % up to " + num(p95) +
                       ", 99 % up to " + num(p99) + ", max " + num(max) + "\n";
            };
            spread("texels per pixel, long axis:", t.long_median, t.long_p95, t.long_p99, t.long_max);
            spread("texels per pixel, short axis:", t.short_median, t.short_p95, t.short_p99, t.short_max);
            spread("anisotropy (long / short):", t.aniso_median, t.aniso_p95, t.aniso_p99, t.aniso_max);
            out += "  minified: " + share_text(t.minified_share) + " of covered pixels\n";
            if (t.long_p95 < 0.5) out += "  The texture is magnified: it will look soft.\n";
            if (g.filter == Filter::Bilinear && t.minified_share > 0.0)
                out += "  " + filter_text(Filter::Bilinear) + " with " + samples_text(Suggestions().samples) +
                       " samples reaches up to 3 texels\n  per pixel, so no mipmaps are needed.\n";
            out += "  -> " + param_name(kParamFilter) + " " + filter_text(g.filter) + ", " + param_name(kParamSamples) +
                   " " + samples_text(g.samples) + "\n";
        }
    } else {
        out += "\nTexture: none given (add --texture to measure\n  texels per pixel and choose the filter)\n";
    }

    out += "\nSeams\n";
    if (r.seams.seams == 0) {
        out += "  none found\n";
    } else {
        out += "  " + percent(r.seams.seams, r.seams.tested) + " of covered pixels (" + std::to_string(r.seams.seams) +
               "), in x " + std::to_string(r.seams.left) + "-" + std::to_string(r.seams.right - 1) + ", y " +
               std::to_string(r.seams.top) + "-" + std::to_string(r.seams.bottom - 1) + "\n";
        out += seam_advice();
    }

    out += "\nSuggested command\n";
    if (g.set.empty()) out += "  The effect's defaults suit this pass:\n";
    out += "  " + suggested_command(r, names, true) + "\n";
    return out;
}

namespace {

// A small writer for one JSON object: keys in the order written.
class Json {
public:
    void open(const char* key = nullptr) { begin(key), out_ += "{", first_ = true; }
    void close() { out_ += "}", first_ = false; }
    void open_array(const char* key) { begin(key), out_ += "[", first_ = true; }
    void close_array() { out_ += "]", first_ = false; }
    void number(const char* key, double v) {
        begin(key);
        out_ += std::isfinite(v) ? printf_text("%.9g", v) : "null";
    }
    void integer(const char* key, int64_t v) { begin(key), out_ += std::to_string(v); }
    void boolean(const char* key, bool v) { begin(key), out_ += v ? "true" : "false"; }
    void null(const char* key) { begin(key), out_ += "null"; }
    void string(const char* key, const std::string& v) { begin(key), out_ += escaped(v); }
    std::string text() const { return out_ + "\n"; }

private:
    void begin(const char* key) {
        if (!first_) out_ += ",";
        first_ = false;
        if (key) out_ += escaped(key) + ":";
    }
    // A JSON string. Names come from files and may hold any bytes: a byte
    // that does not begin a well-formed UTF-8 sequence becomes U+FFFD, so the
    // output stays valid JSON.
    static std::string escaped(const std::string& s) {
        std::string o = "\"";
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
                else if (c < 0x20) o += printf_text("\\u%04x", c);
                else o += static_cast<char>(c);
                ++i;
                continue;
            }
            const size_t n = utf8_length(s, i);
            if (n == 0) {
                o += "\\ufffd";
                ++i;
            } else {
                o.append(s, i, n);
                i += n;
            }
        }
        return o + "\"";
    }
    // The length of the well-formed UTF-8 sequence at s[i], or 0.
    static size_t utf8_length(const std::string& s, size_t i) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char c = byte(i);
        size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        else return 0;
        if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
        for (size_t k = 2; k < n; ++k)
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
        return n;
    }
    std::string out_;
    bool first_ = true;
};

void coverage_json(Json& j, const char* key, const CoverageStats& c) {
    j.open(key);
    j.integer("pixels", c.pixels);
    j.number("covered", c.pixels ? static_cast<double>(c.covered_any) / c.pixels : 0.0);
    j.number("fully_covered", c.pixels ? static_cast<double>(c.fully) / c.pixels : 0.0);
    j.number("largest_mask", c.max_mask);
    j.boolean("mask_above_one", c.mask_above_one());
    j.integer("invalid_pixels", c.invalid);
    j.close();
}

void option_json(Json& j, const char* key, const SourceOption& o) {
    j.open(key);
    j.string("uv_source", uv_source_text(o.source));
    j.boolean("found", o.found);
    if (o.found) {
        j.string("u", o.u);
        j.string("v", o.v);
        j.string("mask", o.mask);
    }
    j.open_array("missing");
    for (const std::string& m : o.missing) j.string(nullptr, m);
    j.close_array();
    j.open("mask_from");
    for (MaskFrom m : {MaskFrom::BlueChannel, MaskFrom::Alpha, MaskFrom::None}) {
        const auto& c = o.mask_coverage[static_cast<int>(m)];
        if (c) coverage_json(j, mask_from_text(m).c_str(), *c);
    }
    j.close();
    j.close();
}

void spread_json(Json& j, const char* key, double median, double p95, double p99, double max) {
    j.open(key);
    j.number("median", median);
    j.number("p95", p95);
    j.number("p99", p99);
    j.number("max", max);
    j.close();
}

void pairs_json(Json& j, const char* key, const std::vector<std::pair<std::string, std::string>>& set) {
    j.open_array(key);
    for (const auto& [name, value] : set) j.string(nullptr, name + "=" + value);
    j.close_array();
}

}  // namespace

std::string format_json(const InspectReport& r, const ReportNames& names) {
    Json j;
    j.open();
    j.string("pass", names.pass);
    j.integer("width", r.width);
    j.integer("height", r.height);
    j.open_array("channels");
    for (const std::string& n : r.channel_names) j.string(nullptr, n);
    j.close_array();
    j.open("sources");
    if (const std::string note = layer_choice_note(r.channel_names); !note.empty()) j.string("layer_note", note);
    else j.null("layer_note");
    option_json(j, "exr_channels", r.exr);
    option_json(j, "layer_pixels", r.layer);
    j.close();
    j.boolean("uv_found", r.uv_found);
    if (r.uv_found) {
        const Suggestions& g = r.suggest;
        j.string("uv_source", uv_source_text(g.uv_source));
        j.string("mask_from", mask_from_text(g.mask_from));
        coverage_json(j, "coverage", r.coverage);

        const PremultJudgement& p = r.premultiplication;
        j.open("premultiplication");
        j.string("verdict", verdict_word(p.verdict));
        j.number("confidence", p.confidence);
        j.integer("edge_pixels", p.edge_pixels);
        j.integer("votes", p.votes);
        j.integer("premultiplied_votes", p.premultiplied_votes);
        j.close();

        j.open("uv_range");
        if (r.range.any) {
            j.number("u_min", r.range.u_min);
            j.number("u_max", r.range.u_max);
            j.number("v_min", r.range.v_min);
            j.number("v_max", r.range.v_max);
        }
        j.close();

        j.open("direction");
        j.boolean("known", r.direction.known);
        if (r.direction.known) {
            j.number("v_angle_deg", r.direction.v_angle);
            j.number("u_angle_deg", r.direction.u_angle);
            j.boolean("v_grows_up", r.direction.v_grows_up);
            j.boolean("v_sideways", r.direction.v_sideways);
        }
        j.close();

        j.open("precision");
        j.string("quantisation", quantisation_text(r.quantisation.kind));
        j.integer("distinct_values", r.quantisation.distinct);
        j.number("step", r.quantisation.step);
        j.number("smallest_step", r.quantisation.smallest_step);
        j.number("step_pixels", r.stair_pixels);
        j.number("u_grain", r.surface.u_grain);
        j.number("v_grain", r.surface.v_grain);
        j.number("grain_pixels", r.grain_pixels);
        j.number("u_slope_per_pixel", r.surface.u_slope);
        j.number("v_slope_per_pixel", r.surface.v_slope);
        j.close();

        if (r.has_texture) {
            j.open("texture");
            j.string("name", names.texture);
            j.number("width", r.texture_width);
            j.number("height", r.texture_height);
            if (names.texture_colorspace.empty()) j.null("colorspace");
            else j.string("colorspace", names.texture_colorspace);
            j.integer("pixels", r.texels.pixels);
            const TexelStats& t = r.texels;
            spread_json(j, "long_axis", t.long_median, t.long_p95, t.long_p99, t.long_max);
            spread_json(j, "short_axis", t.short_median, t.short_p95, t.short_p99, t.short_max);
            spread_json(j, "anisotropy", t.aniso_median, t.aniso_p95, t.aniso_p99, t.aniso_max);
            j.number("minified_share", r.texels.minified_share);
            j.close();
        } else {
            j.null("texture");
        }

        j.open("seams");
        j.integer("tested", r.seams.tested);
        j.integer("pixels", r.seams.seams);
        j.number("share", r.seams.tested ? static_cast<double>(r.seams.seams) / r.seams.tested : 0.0);
        if (r.seams.seams > 0) {
            j.open_array("box");
            j.integer(nullptr, r.seams.left);
            j.integer(nullptr, r.seams.top);
            j.integer(nullptr, r.seams.right);
            j.integer(nullptr, r.seams.bottom);
            j.close_array();
            j.string("advice", seam_advice());
        }
        j.close();

        // The range that would stretch a layout over the whole texture: an
        // alternative, never part of "set".
        if (g.fill.any) {
            j.open("fill_texture");
            j.number(param(kParamUMin).name, g.fill.u_min);
            j.number(param(kParamUMax).name, g.fill.u_max);
            j.number(param(kParamVMin).name, g.fill.v_min);
            j.number(param(kParamVMax).name, g.fill.v_max);
            pairs_json(j, "set", g.fill.set);
            j.close();
        } else {
            j.null("fill_texture");
        }

        j.open("suggested");
        j.string(param(kParamUvSource).name, uv_source_text(g.uv_source));
        j.boolean(param(kParamUvPremultiplied).name, g.uv_premultiplied);
        j.string(param(kParamMaskFrom).name, mask_from_text(g.mask_from));
        j.boolean(param(kParamVUp).name, g.v_up);
        j.boolean(param(kParamFlipU).name, g.flip_u);
        j.number(param(kParamUMin).name, g.u_min);
        j.number(param(kParamUMax).name, g.u_max);
        j.number(param(kParamVMin).name, g.v_min);
        j.number(param(kParamVMax).name, g.v_max);
        j.string(param(kParamOutside).name, outside_text(g.outside));
        if (r.has_texture) {
            j.string(param(kParamFilter).name, filter_text(g.filter));
            j.string(param(kParamSamples).name, samples_text(g.samples));
        }
        j.boolean(param(kParamCleanGrain).name, g.clean_grain);
        j.integer(param(kParamGrainRadius).name, g.grain_radius);
        j.close();
    }
    pairs_json(j, "set", r.suggest.set);
    j.string("command", suggested_command(r, names, false));
    j.close();
    return j.text();
}

}  // namespace velora
