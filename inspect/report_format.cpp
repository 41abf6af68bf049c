// The inspect report as text for a person and as one JSON object for tools.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "inspect/inspect.h"
#include "inspect/shell_quote.h"

namespace velora {
namespace {

// The attribute makes GCC and Clang check the arguments against the format: parameter 1 is the
// format string and the checked values start at parameter 2. GCC does not accept it after the
// parameter list of a definition, hence this separate declaration.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The result holds at most 511 characters: vsnprintf cuts longer text to fit the buffer and still
// ends it with a null. The callers here pass numbers and short fixed words through it, and join
// names of files, channels and parameters with + instead, so their length does not matter.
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
    // NaN fails every comparison below and would end up in the last line as "nan", so values that
    // are not finite leave here first.
    if (!std::isfinite(v)) return "n/a";
    const double a = std::fabs(v);
    // This also takes negative zero, which %g would print as "-0".
    if (a == 0.0) return "0";
    // With two digits a step of 1/32768 reads 3.1e-05.
    if (a < 0.0001) return printf_text("%.2g", v);
    // %.3g would switch to an exponent from here on: 1234 would read 1.23e+03 instead of 1234.
    if (a >= 1000.0) return printf_text("%.0f", v);
    return printf_text("%.3g", v);
}

// A UV value at the sliders' 4 decimals, without trailing zeros.
std::string uv(double v) {
    // 0.5 prints as 0.5000 and is cut to 0.5; 1 prints as 1.0000, loses its zeros and then the
    // point. The point stops the loop, so 10.0000 becomes 10 and not 1.
    std::string s = printf_text("%.4f", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative value such as -0.00001 rounds to -0.0000, which the trimming leaves as "-0".
    return s == "-0" ? "0" : s;
}

// An empty whole gives "0 %" instead of a division by zero. The bare "100 %" is kept for an exact
// match: 999999 of 1000000 rounds to "100.0 %", with the decimal. A small part is not rounded down
// to nothing either: 1 of 2000 is 0.05 and reads "under 0.1 %".
std::string percent(int64_t part, int64_t whole) {
    if (whole <= 0) return "0 %";
    const double p = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (part == whole) return "100 %";
    if (p > 0.0 && p < 0.1) return "under 0.1 %";
    return printf_text("%.1f %%", p);
}

// The same wording as percent(), for a fraction that is already divided: 0.256 reads "25.6 %", and
// the limit of 0.001 is the same 0.1 %.
std::string share_text(double share) {
    if (share >= 1.0) return "100 %";
    if (share > 0.0 && share < 0.001) return "under 0.1 %";
    return printf_text("%.1f %%", 100.0 * share);
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A parameter's displayed name in quotes, as the report names it.
std::string param_name(ParamIndex i) { return in_quotes(param(i).name); }

// Words for a direction in degrees counter-clockwise from the right.
const char* direction_word(double angle) {
    // The order matters: entry k stands for k times 45 degrees counter-clockwise, and the index
    // below counts on it.
    static const char* const kWords[8] = {"to the right", "up and to the right",  "up",   "up and to the left",
                                          "to the left",  "down and to the left", "down", "down and to the right"};
    // Rounding to the nearest multiple of 45 gives each word 22.5 degrees to either side. 350
    // rounds to 8, which wraps to 0, "to the right". In C++ the remainder keeps the sign, so -90
    // gives -2, and adding 8 turns that into 6, "down".
    const int k = static_cast<int>(std::lround(angle / 45.0)) % 8;
    return kWords[k < 0 ? k + 8 : k];
}

std::string shell_word(const std::string& s) { return shell_quote(s, Quoting::Readable); }

// "--set" arguments are always quoted, so the suggested lines look alike.
std::string set_word(const std::string& s) {
    // A word that already opens with a quote is kept as it is, so it never gets a second pair; one
    // left bare gets double quotes. The callers pass "name=value", so there is at least one
    // character for front() to look at.
    const std::string w = shell_word(s);
    return w.front() == '"' || w.front() == '\'' ? w : "\"" + w + "\"";
}

// The singular is decided on the rounded text and not on the value: 1.001 prints as "1" and so
// reads "1 pixel", while 1.01 reads "1.01 pixels".
std::string pixels_text(double v) {
    const std::string n = num(v);
    return n + (n == "1" ? " pixel" : " pixels");
}

// The verdict as the JSON carries it. premultiplication_section() words the same verdicts as
// sentences of its own, so a new verdict needs a case in both; here it would otherwise read "no
// soft edges".
const char* verdict_word(PremultVerdict v) {
    switch (v) {
        case PremultVerdict::Premultiplied: return "premultiplied";
        case PremultVerdict::Straight: return "straight";
        case PremultVerdict::Undecided: return "undecided";
        default: return "no soft edges";
    }
}

// The lower limit, 0.7, is also the one under which premultiplication_section() says it is too
// unsure to change the setting, so "low" and that sentence appear together. Changing one limit
// alone would let them disagree.
const char* confidence_word(double c) {
    if (c >= 0.9) return "high";
    if (c >= 0.7) return "fair";
    return "low";
}

// Appends the entry of one UV source. Either it gives one reason why the source has nothing to
// read and returns, or it names the U and V channels and then lists, for each mask choice that was
// measured, how much of the frame it covers.
void source_lines(std::string& out, const SourceOption& o, bool file_has_channels) {
    out += "  " + in_quotes(uv_source_text(o.source)) + ": ";
    // Tested before o.found, so that a file without named channels gets this plain reason and not
    // a list of missing channels.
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
    // The comma cannot depend on the loop position, because choices without a measurement are
    // skipped; the flag follows what was really printed.
    bool first = true;
    for (MaskFrom m : {MaskFrom::BlueChannel, MaskFrom::Alpha, MaskFrom::None}) {
        // The coverage table is indexed by the numeric value of the MaskFrom choice, so the order
        // of that enumeration and of the table must agree. An entry can be empty.
        const auto& c = o.mask_coverage[static_cast<int>(m)];
        if (!c) continue;
        if (!first) out += ", ";
        first = false;
        out += mask_from_text(m);
        // With named channels the blue choice alone does not say what is read, so the channel's
        // name from o.mask follows in brackets.
        if (m == MaskFrom::BlueChannel && o.source == UVSourceChoice::ExrChannels) out += " (" + o.mask + ")";
        out += " " + percent(c->covered_any, c->pixels);
    }
    out += " covered\n";
}

}  // namespace

// Shared by seams_section() and by the "advice" field of format_json(), so both reports explain
// seams in the same words. The parameter and choice names are looked up, so a renamed one shows up
// here by itself. The line breaks are set by hand round those names: a much longer name needs the
// text wrapped anew.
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
           in_quotes(filter_text(Filter::Mipmap)) + ", " + in_quotes(samples_text(kSamples[0])) +
           " keeps\n"
           "  it to the seam's own pixels, at the cost of the rest of the\n"
           "  screen.\n"
           "  " +
           in_quotes(filter_text(Filter::Elliptical)) + " at " + in_quotes(samples_text(kSamples[0])) +
           " draws each seam pixel as the two sides it\n"
           "  blends: each side's U and V from its own neighbours, looked up\n"
           "  over its share of the pixel filter, the shares from where the\n"
           "  pixel's U and V lie between the sides; seam pixels next to the\n"
           "  screen's edge, another seam or too much grain are drawn as\n"
           "  stored. " +
           param_name(kParamSeams) + " (on by default) turns it\n  off.\n";
}

// Builds the command in the order pass, texture, extra options, output, settings. Names that are
// not given become the placeholders PASS and TEXTURE, and the output becomes out.png, so the line
// is always complete in form. The text report asks for the multiline form, the JSON for one line.
std::string suggested_command(const InspectReport& r, const ReportNames& names, bool multiline) {
    std::string cmd = "torvia render --uv " + shell_word(names.pass.empty() ? "PASS" : names.pass) + " --texture " +
                      shell_word(names.texture.empty() ? "TEXTURE" : names.texture);
    for (const std::string& option : names.options) {
        // An option may carry its value after the first space. Only the value is quoted, and as
        // one word: in "--name two words" the flag stays bare and "two words" is a single
        // argument. Quoting the whole option would hand the program one argument with a space in
        // it. An option without a space goes in as it stands.
        const size_t space = option.find(' ');
        cmd +=
            " " + (space == std::string::npos ? option
                                              : option.substr(0, space) + " " + shell_word(option.substr(space + 1)));
    }
    cmd += " -o " + shell_word(names.output.empty() ? "out.png" : names.output);
    // In the multiline form each setting gets its own line. The backslash has to be the last
    // character before the line break, or the shell would end the command there.
    for (const auto& [name, value] : r.suggest.set)
        cmd += (multiline ? " \\\n    --set " : " --set ") + set_word(name + "=" + value);
    return cmd;
}

namespace {

// The file's channels, what each UV source choice would read, and the
// choice made. False when no UV pass is found: nothing more to say.
bool channels_section(std::string& out, const InspectReport& r, const ReportNames& names) {
    // Also passed to source_lines(), where it separates "no named channels at all" from "channels,
    // but not the ones needed".
    const bool has_channels = !r.channel_names.empty();
    if (has_channels) {
        out += "  channels:";
        for (size_t i = 0; i < r.channel_names.size(); ++i) out += (i ? ", " : " ") + r.channel_names[i];
        out += "\n";
    }

    out += "\nChannels the effect would read\n";
    source_lines(out, r.exr, has_channels);
    source_lines(out, r.layer, has_channels);
    if (!names.channel_choice.empty()) out += "  Channels: " + names.channel_choice + ".\n";
    if (!r.uv_found) {
        out += "  No UV pass found: the effect would draw nothing.\n";
        return false;
    }
    const Suggestions& g = r.suggest;
    out += "  Using " + in_quotes(uv_source_text(g.uv_source)) + ", mask from " +
           in_quotes(mask_from_text(g.mask_from)) + (g.mask_implied ? " (no coverage channel)" : "") + ".\n";
    // Only a warning: the report goes on and still suggests a command. format_report() reads the
    // same field again to hold back its sentence that the defaults suit the pass.
    if (!r.likeness.not_uv.empty())
        out += "  This does not look like a UV pass: " + r.likeness.not_uv +
               ".\n  Check that it is the right file, layer or part.\n";
    if (g.mask_from == MaskFrom::Alpha) {
        // Why not the blue channel: the reasons the choice weighs, in its order.
        const SourceOption& o = g.uv_source == UVSourceChoice::ExrChannels ? r.exr : r.layer;
        // Taken from the source the suggestion chose, not from the other one, since both sources
        // have coverage tables of their own.
        const auto& blue = o.mask_coverage[static_cast<int>(MaskFrom::BlueChannel)];
        // A missing entry counts like a blue channel that covers nothing. Of 1000 pixels, 0
        // covered gives the first reason and 1000 fully covered the second; anything between ends
        // at the hard mask.
        if (!blue || blue->covered_any == 0) out += "  (the blue channel covers nothing)\n";
        else if (blue->fully == blue->pixels) out += "  (the blue channel is 1 everywhere: not a mask)\n";
        else
            out +=
                "  (the blue channel is a hard mask; the soft coverage is in\n  alpha, as compositing apps save a "
                "straight pass)\n";
    }

    return true;
}

// How much of the frame the mask covers. False when it covers nothing: the
// report then ends with the suggested command.
bool coverage_section(std::string& out, const InspectReport& r, const ReportNames& names) {
    out += printf_text("\nCoverage (%d x %d pixels)\n", r.width, r.height);
    const CoverageStats& c = r.coverage;
    out += "  covered:        " + percent(c.covered_any, c.pixels) + " of the frame (" + std::to_string(c.covered_any) +
           " pixels)\n";
    out += "  fully covered:  " + percent(c.fully, c.pixels) + "\n";
    out += printf_text("  largest mask:   %.3f", c.max_mask);
    out += c.mask_above_one() ? "  (above 1: " + in_quotes(choice_text(OutputMode::DiagnosticMask)) + " shows red)\n"
                              : std::string("\n");
    if (c.invalid > 0)
        out += "  " + std::to_string(c.invalid) +
               " pixels hold NaN, infinite or negative\n  values; they count as empty.\n";
    // The command is written here because format_report() returns straight after a false result
    // and does not reach its own command section.
    if (c.covered_any == 0) {
        out += "  Nothing is covered: the effect would draw nothing.\n";
        out += "\nSuggested command\n  " + suggested_command(r, names, true) + "\n";
        return false;
    }

    return true;
}

// Whether U and V are premultiplied by the mask, judged at soft edges.
void premultiplication_section(std::string& out, const InspectReport& r) {
    out += "\nPremultiplication (at soft mask edges)\n";
    const PremultJudgement& p = r.premultiplication;
    // Each vote goes to one side or the other, so the larger side is the number that agree: with
    // 100 votes, 20 of them for premultiplied, it is max(20, 80) and the line reads "80 of 100".
    const int64_t agree = std::max(p.premultiplied_votes, p.votes - p.premultiplied_votes);
    // The default case serves both firm verdicts, premultiplied and straight, which share the
    // confidence line.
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
}

// The straight UV range and the mapping or layout the command keeps.
void range_section(std::string& out, const InspectReport& r) {
    out += "\nUV range (straight values, covered pixels)\n";
    out += "  U: " + uv(r.range.u_min) + " to " + uv(r.range.u_max) + "\n";
    out += "  V: " + uv(r.range.v_min) + " to " + uv(r.range.v_max) + "\n";
    const Suggestions& g = r.suggest;
    // The comparison is exact on purpose of the wording: a bound that differs from the default
    // counts as changed even where uv() rounds the difference away at four decimals.
    const bool range_changed = g.u_min != 0.0 || g.u_max != 1.0 || g.v_min != 0.0 || g.v_max != 1.0;
    if (range_changed)
        out += "  Beyond 0 to 1: the command maps it onto the texture with\n  U min " + uv(g.u_min) + ", U max " +
               uv(g.u_max) + ", V min " + uv(g.v_min) + ", V max " + uv(g.v_max) + ".\n";
    // With a layout, the range that would fill the texture is shown only as an alternative. The
    // closing line about the default range appears when there is neither a layout nor a changed
    // range, so it cannot contradict the lines above it.
    if (g.fill.any) {
        out += "  Layout: the screen shows U " + uv(g.fill.u_min) + " to " + uv(g.fill.u_max) + " and V " +
               uv(g.fill.v_min) + " to " + uv(g.fill.v_max) + "\n  of the texture. The command keeps this framing.\n";
        out += "  To fill the texture instead (an alternative, not in the command):\n";
        // One line per axis, so that the lines stay short.
        for (char axis : {'U', 'V'}) {
            std::string line;
            // A setting is sorted to its axis by the first letter of its name, U or V; one that
            // begins with another letter would not be printed. Each piece brings its own leading
            // space, which is why the line is put out with three spaces and not four.
            for (const auto& [name, value] : g.fill.set)
                if (name.front() == axis) line += " --set " + set_word(name + "=" + value);
            if (!line.empty()) out += "   " + line + "\n";
        }
    } else if (!range_changed) {
        out += "  This fills the texture with the default range, 0 to 1.\n";
    }
}

// Which way U and V grow on screen, and the flips that make it upright.
void direction_section(std::string& out, const InspectReport& r) {
    out += "\nDirection on screen\n";
    const Suggestions& g = r.suggest;
    if (!r.direction.known) {
        out += "  Not enough fully covered pixels to tell.\n";
    } else {
        const ScreenDirection& d = r.direction;
        out += printf_text("  V grows %s (%.0f deg), U grows %s (%.0f deg).\n", direction_word(d.v_angle), d.v_angle,
                           direction_word(d.u_angle), d.u_angle);
        if (d.v_sideways)
            out += "  V runs across the frame, so " + param_name(kParamVUp) +
                   " cannot be\n  read from the picture; keeping it on.\n";
        // Both flags are taken from the suggestion and not worked out again from the angles above,
        // so this line and the suggested command agree.
        out += "  " + param_name(kParamVUp) + (g.v_up ? " on, " : " off, ") + param_name(kParamFlipU) +
               (g.flip_u ? " on" : " off") + ", for an upright\n  screen seen from the front.\n";
    }
}

// The pass's value steps, its grain and the cleaning advised.
void precision_section(std::string& out, const InspectReport& r) {
    out += "\nPrecision\n";
    const Suggestions& g = r.suggest;
    const QuantisationStats& q = r.quantisation;
    // The step figures are left out of the text in this case; the JSON carries them regardless,
    // next to the kind that tells how to take them.
    if (q.kind == Quantisation::TooFewValues) {
        out += "  Too few distinct values to judge.\n";
    } else {
        switch (q.kind) {
            case Quantisation::Bits8: out += "  values: 8-bit steps (1/255 = 0.00392)\n"; break;
            case Quantisation::Bits16:
                // Two 16-bit scales share this case. 1/32768 is about 3.05e-5 and 1/65535 about
                // 1.53e-5, so a limit of 2e-5 between them tells which one the measured step
                // belongs to.
                out += q.step > 2e-5 ? "  values: 16-bit steps (1/32768)\n" : "  values: 16-bit steps (1/65535)\n";
                break;
            case Quantisation::Half: out += "  values: half float, steps up to " + num(q.step) + "\n"; break;
            default: out += "  values: float, steps up to " + num(q.step) + "\n";
        }
        out += "  smallest step between values: " + num(q.smallest_step) + "\n";
        // A shift under a hundredth of a pixel is not worth a line. From half a pixel on, the
        // steps are called visible.
        if (r.stair_pixels >= 0.01)
            out += "  one step moves the texture " + pixels_text(r.stair_pixels) +
                   (r.stair_pixels >= 0.5 ? ": visible stairs\n" : "\n");
    }
    // Without a single measured window there is no grain figure to report, so neither branch
    // prints anything then. The limit of 0.01 pixels matches the one for steps above.
    if (r.surface.windows > 0 && r.grain_pixels < 0.01) {
        out += "  grain: none to speak of (under 0.01 pixels on screen)\n";
    } else if (r.surface.windows > 0) {
        out += "  grain: " + num(r.surface.u_grain) + " in U, " + num(r.surface.v_grain) +
               " in V,\n  shifting the texture by " + pixels_text(r.grain_pixels) + " on screen\n";
    }
    if (g.clean_grain) {
        out += "  -> " + param_name(kParamCleanGrain) + " on, " + param_name(kParamGrainRadius) + " " +
               std::to_string(g.grain_radius) + "\n";
        // Nested in the cleaning branch because the reason given is the cleaning itself;
        // ExtendEdge without cleaning gets no line here, though it still shows in the JSON.
        if (g.outside == Outside::ExtendEdge)
            out += "  -> " + param_name(kParamOutside) + " " + outside_text(Outside::ExtendEdge) +
                   ": cleaning moves the UV\n"
                   "     of the screen's border a little past the texture's edge,\n"
                   "     where " +
                   in_quotes(choice_text(Outside::Black)) + " would eat the border.\n";
    } else out += "  -> no cleaning needed\n";
}

// Texels per pixel over the screen, and the filter they call for.
void texture_section(std::string& out, const InspectReport& r, const ReportNames& names) {
    const Suggestions& g = r.suggest;
    if (r.has_texture) {
        out += "\nTexture: " + (names.texture.empty() ? std::string("given") : names.texture) +
               printf_text(", %.0f x %.0f texels\n", r.texture_width, r.texture_height);
        if (!names.texture_colorspace.empty())
            out += "  Its colour space tag says " + names.texture_colorspace +
                   "; values pass through as stored unless --texture-colorspace names a space to convert "
                   "from.\n";
        const TexelStats& t = r.texels;
        // With no pixels there is no distribution to quote, and the line with the filter and
        // samples is left out along with it.
        if (t.pixels == 0) {
            out += "  No covered pixel to measure.\n";
        } else {
            // Writes one distribution on two lines: half the pixels lie at or under the median, 95
            // % at or under p95, and so on. The text is joined with + and does not pass through
            // printf_text(), so a single % is right here.
            const auto spread = [&](const char* what, double median, double p95, double p99, double max) {
                out += std::string("  ") + what + "\n    median " + num(median) + ", 95 % up to " + num(p95) +
                       ", 99 % up to " + num(p99) + ", max " + num(max) + "\n";
            };
            spread("texels per pixel, long axis:", t.long_median, t.long_p95, t.long_p99, t.long_max);
            spread("texels per pixel, short axis:", t.short_median, t.short_p95, t.short_p99, t.short_max);
            spread("anisotropy (long / short):", t.aniso_median, t.aniso_p95, t.aniso_p99, t.aniso_max);
            out += "  minified: " + share_text(t.minified_share) + " of covered pixels\n";
            // Even along the longer axis, 95 % of the pixels span less than half a texel, so each
            // texel is stretched over two pixels or more.
            if (t.long_p95 < 0.5) out += "  The texture is magnified: it will look soft.\n";
            // The sample count comes from a default Suggestions object, so the sentence speaks of
            // the effect's default and not of the count suggested for this pass.
            if (g.filter == Filter::Bilinear && t.minified_share > 0.0)
                out += "  " + filter_text(Filter::Bilinear) + " with " + samples_text(Suggestions().samples) +
                       " samples reaches up to 3 texels\n  per pixel, so no mipmaps are needed.\n";
            out += "  -> " + param_name(kParamFilter) + " " + filter_text(g.filter) + ", " + param_name(kParamSamples) +
                   " " + samples_text(g.samples) + "\n";
        }
    } else {
        out += "\nTexture: none given (add --texture to measure\n  texels per pixel and choose the filter)\n";
    }
}

// A pixel filter width as the renderer's settings state it.
std::string filter_width_text(double w) { return printf_text("%.2f px", w); }

// What the command assumes of the pixel filter when the pass does not tell.
std::string default_assumed(const char* why) {
    // A default-constructed Suggestions holds the effect's defaults, so this text follows them
    // when they change. The reason passed in lands in the middle of a sentence: "-> nothing to go
    // by, so the default, ...".
    const Suggestions d;
    return std::string("  -> ") + why + ", so the default, " + pixel_filter_text(d.pixel_filter) + " " +
           num(d.pixel_filter_width) + ",\n     stands: set " + param_name(kParamPixelFilter) + " and " +
           param_name(kParamPixelFilterWidth) + "\n     as rendered if the renderer used another\n";
}

// Why the pixel filter was not measured, in a compositor's words.
const char* unmeasured_text(Unmeasured why) {
    // Each text starts in mid-line, after the two spaces the caller writes, and ends with its own
    // line break. unmeasured_word() is the counterpart for the JSON; a new reason needs a case in
    // both, or it is reported as the lack of a usable edge.
    switch (why) {
        case Unmeasured::OnlyOccluders:
            return "not measured: the only straight edges lie inside the\n  screen's UV layout, not on its outline "
                   "(something in front\n  of it, or its surface turning out of sight)\n";
        case Unmeasured::AllSoft:
            return "not measured: every edge of the screen grows softer or\n  sharper along it (moving or out of "
                   "focus)\n";
        case Unmeasured::OutlineBlurred:
            return "not measured: the screen's whole outline is blurred more\n  than a pixel filter blurs (out of "
                   "focus or moving), which\n  hides the pixel filter\n";
        default: return "not measured: no straight, sharp edge of the screen slanted\n  off the pixel grid\n";
    }
}

// The blur the render gave the screen itself, beyond the pixel filter, and
// what the command does about it.
void screen_blur_lines(std::string& out, const ScreenBlur& b, const Suggestions& g) {
    // Called whether or not the pixel filter could be measured, as a blur of the screen can be
    // known in both cases.
    if (b.kind == BlurKind::None) return;
    out += "  The screen itself is blurred by the render, beyond the pixel\n  filter: ";
    switch (b.kind) {
        case BlurKind::Motion:
            // The blur is held as a standard deviation. An even smear of length L has a deviation
            // of L / sqrt(12), so the length comes back by multiplying: a deviation of 2 gives 2 *
            // 3.46, about 6.9 px. The temporary string behind c_str() lives until the whole
            // statement is done, after printf_text() has copied it.
            out += printf_text("moving, smeared along %.0f deg by about %s px\n", b.angle,
                               num(b.major * std::sqrt(12.0)).c_str());
            break;
        // A blur disc of diameter D spreads by D / 4 along each axis.
        case BlurKind::Defocus:
            out += "out of focus, a blur disc about " + num(4.0 * b.major) + " px\n  across\n";
            break;
        default:
            // Each axis gets the factor of 4 that suits a disc: deviations of 2 and 1 read as
            // about 8 px along the angle and 4 px across it.
            out += printf_text("unevenly, most along %.0f deg (about %s px),\n  least across it (about %s px)\n",
                               b.angle, num(4.0 * b.major).c_str(), num(4.0 * b.minor).c_str());
    }
    // A line with an arrow is a change the command makes, so each setting is held against its
    // default and left out when it is the same. Several can appear for one blur, since the tests
    // are independent.
    const Suggestions d;
    if (g.motion_blur_length != d.motion_blur_length)
        out += "  -> " + param_name(kParamMotionBlurLength) + " " + num(g.motion_blur_length) + " px, " +
               param_name(kParamMotionBlurAngle) + " " + num(g.motion_blur_angle) +
               " deg: Elliptical\n     smears the texture as the render smeared the screen\n";
    if (g.defocus_radius != d.defocus_radius)
        out += "  -> " + param_name(kParamDefocusRadius) + " " + num(g.defocus_radius) +
               " px: Elliptical blurs the texture as\n     the render blurred the screen\n";
    if (g.filter_sharpness != d.filter_sharpness)
        out += "  -> " + param_name(kParamFilterSharpness) + " " + num(g.filter_sharpness) +
               " widens Elliptical to take the blur in\n";
}

// The renderer's pixel filter as measured from the screen's outline, how
// sure the measurement is and why, and what the command does with it. The
// fit's own numbers only with `verbose`.
void pixel_filter_section(std::string& out, const InspectReport& r, bool verbose) {
    out += "\nPixel filter (measured on the screen's straight edges)\n";
    const PixelFilterEstimate& e = r.pixel_filter;
    const Suggestions& g = r.suggest;
    // The defaults, for the text of the last line and for the test whether the measured filter
    // leads to any change.
    const Suggestions d;
    const std::string dflt = pixel_filter_text(d.pixel_filter) + " " + num(d.pixel_filter_width);
    const auto plural = [](int32_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Reported ahead of the test for a measurement, because leaving out these edges can be the
    // very reason there is none.
    if (e.occluder_edges > 0)
        out += "  " + plural(e.occluder_edges, "edge", "edges") +
               " inside the screen's UV layout left out (something\n  in front of it, whose blur is its own, or its "
               "surface\n  turning out of sight)\n";
    // Without a measurement the fields for shape, width and fit are not read at all. The default
    // is mentioned only when a texture is given and Elliptical is suggested, the same two
    // conditions that guard the advice at the end.
    if (!e.measured) {
        out += std::string("  ") + unmeasured_text(e.why);
        screen_blur_lines(out, e.blur, g);
        if (r.has_texture && g.filter == Filter::Elliptical) out += default_assumed("nothing to go by");
        return;
    }
    // Twice the width error is shown as the margin: 0.05 reads "give or take 0.1 px". The verbose
    // lines and the JSON carry the error once, not doubled.
    out += "  " + pixel_filter_text(e.chosen.shape) + " " + filter_width_text(e.chosen.width) + ", give or take " +
           num(2.0 * e.chosen.width_error) + " px\n";
    out += printf_text("  confidence %s, from %s of the screen's outline\n", filter_confidence_word(e.confidence),
                       plural(e.edges, "edge", "edges").c_str());
    // Three cases that exclude each other: another shape fits best but the chosen one stays, the
    // chosen shape is best and stands clearly apart, or the chosen shape is best with a close
    // second, which is then named.
    if (e.best.shape != e.chosen.shape)
        out += "  " + pixel_filter_text(e.best.shape) + " fits about as well; the default's shape is kept\n";
    else if (e.shapes_apart) out += "  other shapes fit clearly worse\n";
    else
        out += "  " + pixel_filter_text(e.runner_up.shape) + " " + filter_width_text(e.runner_up.width) +
               " fits about as well\n";
    if (e.soft_edges > 0)
        out +=
            "  " + plural(e.soft_edges, "edge", "edges") + " of the screen left out as soft (out of focus or moving)\n";
    screen_blur_lines(out, e.blur, g);
    if (verbose) {
        out += printf_text("  fit: %d segments, %lld pixels, confidence %.2f\n", e.segments,
                           static_cast<long long>(e.pixels), e.confidence);
        out += "  width " + num(e.chosen.width) + " +- " + num(e.chosen.width_error) + " px (standard deviation " +
               num(e.sigma) + " px), rms " + num(e.chosen.rms) + "\n";
        out += "  best " + pixel_filter_text(e.best.shape) + " " + num(e.best.width) + " rms " + num(e.best.rms) +
               ", next " + pixel_filter_text(e.runner_up.shape) + " " + num(e.runner_up.width) + " rms " +
               num(e.runner_up.rms) + ", separation " + num(e.separation) + "\n";
        // The noise shift is held as a fraction and shown in percent: 0.03 reads 3 %.
        out += "  sampling noise rms " + num(e.noise) + ", width shift up to " + num(100.0 * e.noise_shift) + " %\n";
    }
    // What follows is about the command. Without a texture no filter is chosen, and with a filter
    // other than Elliptical the section has no advice on the pixel filter.
    if (!r.has_texture) return;
    if (g.filter != Filter::Elliptical) return;
    // A measurement under kFilterConfident is reported above but not followed. Over the limit,
    // either the suggestion differs from the default in shape or width and is spelled out, or the
    // last line says that the default already matches.
    if (e.confidence < kFilterConfident) out += default_assumed("too unsure to rely on");
    else if (g.pixel_filter != d.pixel_filter || g.pixel_filter_width != d.pixel_filter_width)
        out += "  -> " + param_name(kParamPixelFilter) + " " + pixel_filter_text(g.pixel_filter) + ", " +
               param_name(kParamPixelFilterWidth) + " " + num(g.pixel_filter_width) + "\n";
    else out += "  -> the default, " + dflt + ", agrees with it\n";
}

// Where U or V jump between neighbours (texture seams).
void seams_section(std::string& out, const InspectReport& r) {
    out += "\nSeams\n";
    if (r.seams.seams == 0) {
        out += "  none found\n";
    } else {
        // The right and bottom bounds lie one past the last pixel, so 1 is taken off for reading:
        // left 100 and right 104 print as 100-103. The JSON keeps the bounds as they are.
        out += "  " + percent(r.seams.seams, r.seams.tested) + " of covered pixels (" + std::to_string(r.seams.seams) +
               "), in x " + std::to_string(r.seams.left) + "-" + std::to_string(r.seams.right - 1) + ", y " +
               std::to_string(r.seams.top) + "-" + std::to_string(r.seams.bottom - 1) + "\n";
        out += seam_advice();
        // The share here is of the seam pixels, not of the covered pixels as in the line above.
        // The division is sound because this branch has at least one seam pixel.
        out += "  -> " + in_quotes(filter_text(Filter::Elliptical)) + " draws " + std::to_string(r.seams.both_sides) +
               " of them (" + percent(r.seams.both_sides, r.seams.seams) + ") as both sides:\n     " +
               param_name(kParamSeams) + " on\n";
    }
}

}  // namespace

// Each section appends to the same string, so the order of the calls is the order of the report.
// The sections bring their own headings with a blank line in front, except the first, whose
// channel list belongs directly under the pass name. Nothing here measures or decides on settings:
// the figures and suggestions are read from the report as they are.
std::string format_report(const InspectReport& r, const ReportNames& names) {
    std::string out;
    out += "UV pass: " + (names.pass.empty() ? std::string("(unnamed)") : names.pass) + "\n";
    // Both calls write text as well as answer. The || keeps the coverage section from running when
    // no UV pass was found, so its figures are never printed for a pass that is not there.
    if (!channels_section(out, r, names) || !coverage_section(out, r, names)) return out;
    premultiplication_section(out, r);
    range_section(out, r);
    direction_section(out, r);
    precision_section(out, r);
    texture_section(out, r, names);
    pixel_filter_section(out, r, names.verbose);
    seams_section(out, r);
    const Suggestions& g = r.suggest;
    out += "\nSuggested command\n";
    // The sentence is held back when the pass does not look like a UV pass, as praise for the
    // defaults would go against the warning above. When extra options are part of the command, the
    // wording owns up to them.
    if (g.set.empty() && r.likeness.not_uv.empty())
        out += names.options.empty() ? "  The effect's defaults suit this pass:\n"
                                     : "  The effect's defaults suit this pass, read from the channels chosen above:\n";
    out += "  " + suggested_command(r, names, true) + "\n";
    return out;
}

namespace {

using Json = nlohmann::ordered_json;

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // Plain ASCII stands for itself, one byte long.
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    // The lead byte sets the length. C0 and C1 are left out because they could only begin an
    // overlong form of ASCII. The narrower second-byte ranges do the same for E0 and F0, keep
    // surrogates out after ED and stop at U+10FFFF after F4. So ED A0 80, a surrogate, gives 0,
    // while ED 9F BF is accepted with length 3.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    // The length is tested first, and the || stops there, so a sequence cut off by the end of the
    // string is refused without reading past it.
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    // From the third byte on there is no special case left: each must lie in 80 to BF.
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// A JSON string. Names come from files and may hold any bytes: each byte that
// does not begin a well-formed UTF-8 sequence becomes U+FFFD, so the report
// stays valid JSON and one bad byte never swallows the text after it.
Json text(const std::string& s) {
    std::string o;
    // Only a first guess at the size: a replaced byte takes three bytes, so the result can outgrow
    // it.
    o.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        if (n == 0) {
            // These three bytes are U+FFFD in UTF-8.
            o += "\xEF\xBF\xBD";
            // Only one byte is skipped, and the next is looked at afresh. C3 followed by the
            // letter A gives one replacement character and then the A.
            ++i;
        } else {
            o.append(s, i, n);
            i += n;
        }
    }
    return o;
}

// A measurement, kept to nine significant digits (the precision the report
// carries); an integral value stays an integer, a non-finite one is null.
Json number(double v) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(v)) return nullptr;
    const std::string digits = printf_text("%.9g", v);
    // No point and no exponent means an integral value of at most nine digits, which fits the
    // integer type with ease: 250.0 prints as "250" and is stored as 250. A value like 1e9 prints
    // as "1e+09" and stays a floating-point number. Negative zero is kept out, since an integer
    // would lose its sign.
    if (digits.find_first_of(".e") == std::string::npos && !(v == 0 && std::signbit(v)))
        return static_cast<int64_t>(std::strtoll(digits.c_str(), nullptr, 10));
    // Reading the digits back gives the double nearest to them, so the JSON shows 0.333333333 for
    // a third and not a longer tail.
    return std::strtod(digits.c_str(), nullptr);
}

// Used for the pass as a whole and for each mask choice in option_json(). The shares are fractions
// from the pixel count, where the text report prints percentages; with no pixels they are 0 and
// nothing is divided.
Json coverage_json(const CoverageStats& c) {
    Json j = Json::object();
    j["pixels"] = c.pixels;
    j["covered"] = number(c.pixels ? static_cast<double>(c.covered_any) / c.pixels : 0.0);
    j["fully_covered"] = number(c.pixels ? static_cast<double>(c.fully) / c.pixels : 0.0);
    j["largest_mask"] = number(c.max_mask);
    j["mask_above_one"] = c.mask_above_one();
    j["invalid_pixels"] = c.invalid;
    return j;
}

// The channel names appear only when the source was found, whereas "missing" is there in both
// cases, as an empty array if nothing is missing. "mask_from" holds only the choices that were
// measured, so a reader must expect absent keys.
Json option_json(const SourceOption& o) {
    Json j = Json::object();
    j["uv_source"] = text(uv_source_text(o.source));
    j["found"] = o.found;
    if (o.found) {
        j["u"] = text(o.u);
        j["v"] = text(o.v);
        j["mask"] = text(o.mask);
    }
    Json missing = Json::array();
    for (const std::string& m : o.missing) missing.push_back(text(m));
    j["missing"] = std::move(missing);
    Json from = Json::object();
    for (MaskFrom m : {MaskFrom::BlueChannel, MaskFrom::Alpha, MaskFrom::None}) {
        const auto& c = o.mask_coverage[static_cast<int>(m)];
        if (c) from[mask_from_text(m)] = coverage_json(*c);
    }
    j["mask_from"] = std::move(from);
    return j;
}

// Four arguments of the same type in a row: the compiler will not notice two that are swapped. The
// order is that of the spread lambda in texture_section().
Json spread_json(double median, double p95, double p99, double max) {
    Json j = Json::object();
    j["median"] = number(median);
    j["p95"] = number(p95);
    j["p99"] = number(p99);
    j["max"] = number(max);
    return j;
}

Json shape_fit_json(const ShapeFit& f) {
    Json j = Json::object();
    j["shape"] = text(pixel_filter_text(f.shape));
    j["width"] = number(f.width);
    j["width_error"] = number(f.width_error);
    j["rms"] = number(f.rms);
    return j;
}

// Fixed words for tools, apart from the sentences of unmeasured_text(). They do not simply follow
// the enumerators, as AllSoft is "all_edges_vary", and changing one breaks whoever compares
// against it.
const char* unmeasured_word(Unmeasured why) {
    switch (why) {
        case Unmeasured::None: return "";
        case Unmeasured::OnlyOccluders: return "only_occluders";
        case Unmeasured::AllSoft: return "all_edges_vary";
        case Unmeasured::OutlineBlurred: return "outline_blurred";
        default: return "no_edge";
    }
}

// "measured" tells which set of keys follows: the shape, width and quality of the fit, or a
// "reason". The counts of edges left out and the blur of the screen come in either case.
Json pixel_filter_json(const PixelFilterEstimate& e) {
    Json j = Json::object();
    j["measured"] = e.measured;
    if (e.measured) {
        j["shape"] = text(pixel_filter_text(e.chosen.shape));
        j["width"] = number(e.chosen.width);
        j["width_error"] = number(e.chosen.width_error);
        j["sigma"] = number(e.sigma);
        j["confidence"] = number(e.confidence);
        j["confidence_word"] = text(filter_confidence_word(e.confidence));
        j["edges"] = e.edges;
        j["segments"] = e.segments;
        j["pixels"] = e.pixels;
        j["rms"] = number(e.chosen.rms);
        j["noise"] = number(e.noise);
        j["noise_shift"] = number(e.noise_shift);
        j["separation"] = number(e.separation);
        j["shapes_apart"] = e.shapes_apart;
        j["best"] = shape_fit_json(e.best);
        j["runner_up"] = shape_fit_json(e.runner_up);
    } else {
        j["reason"] = text(unmeasured_word(e.why));
    }
    j["soft_edges"] = e.soft_edges;
    j["occluder_edges"] = e.occluder_edges;
    Json b = Json::object();
    b["kind"] = text(blur_kind_word(e.blur.kind));
    // Without a blur only "kind" is written. The sizes here are the bare deviations; the text
    // report turns them into lengths, so a major_sigma of 2 for a motion blur is the "6.9 px" a
    // person reads there.
    if (e.blur.kind != BlurKind::None) {
        b["angle"] = number(e.blur.angle);
        b["major_sigma"] = number(e.blur.major);
        b["minor_sigma"] = number(e.blur.minor);
        b["soft_edges"] = e.blur.soft_edges;
    }
    j["screen_blur"] = std::move(b);
    return j;
}

// The pairs are plain "name=value" strings without any shell quoting, so a tool can pass each one
// on as a single argument. The quoted form is found only in "command".
Json pairs_json(const std::vector<std::pair<std::string, std::string>>& set) {
    Json j = Json::array();
    for (const auto& [name, value] : set) j.push_back(text(name + "=" + value));
    return j;
}

}  // namespace

// The same findings as format_report(), for tools. The ordered JSON type writes keys in the order
// they are set, so the order of the statements is the order of the output. Everything measured on
// the pass sits inside the uv_found branch; the keys before and after it are present in each
// report. The whole object goes out on one line, with line breaks inside strings escaped.
std::string format_json(const InspectReport& r, const ReportNames& names) {
    Json j = Json::object();
    j["pass"] = text(names.pass);
    j["width"] = r.width;
    j["height"] = r.height;
    Json channels = Json::array();
    for (const std::string& n : r.channel_names) channels.push_back(text(n));
    j["channels"] = std::move(channels);

    Json sources = Json::object();
    // Null stands for "no choice given". It is wrapped in Json because both arms of the
    // conditional need a common type.
    sources["channel_choice"] = names.channel_choice.empty() ? Json(nullptr) : text(names.channel_choice);
    sources["exr_channels"] = option_json(r.exr);
    sources["layer_pixels"] = option_json(r.layer);
    j["sources"] = std::move(sources);

    j["uv_found"] = r.uv_found;
    if (r.uv_found) {
        const Suggestions& g = r.suggest;
        j["uv_source"] = text(uv_source_text(g.uv_source));
        j["mask_from"] = text(mask_from_text(g.mask_from));
        j["not_uv"] = r.likeness.not_uv.empty() ? Json(nullptr) : text(r.likeness.not_uv);
        j["coverage"] = coverage_json(r.coverage);

        const PremultJudgement& p = r.premultiplication;
        Json premult = Json::object();
        premult["verdict"] = text(verdict_word(p.verdict));
        premult["confidence"] = number(p.confidence);
        premult["edge_pixels"] = p.edge_pixels;
        premult["votes"] = p.votes;
        premult["premultiplied_votes"] = p.premultiplied_votes;
        j["premultiplication"] = std::move(premult);

        // The object stays empty when no range was measured, so the key is there but its bounds
        // are not.
        Json range = Json::object();
        if (r.range.any) {
            range["u_min"] = number(r.range.u_min);
            range["u_max"] = number(r.range.u_max);
            range["v_min"] = number(r.range.v_min);
            range["v_max"] = number(r.range.v_max);
        }
        j["uv_range"] = std::move(range);

        Json direction = Json::object();
        direction["known"] = r.direction.known;
        // The angles mean nothing when the direction is unknown, so "known" is then the only key.
        if (r.direction.known) {
            direction["v_angle_deg"] = number(r.direction.v_angle);
            direction["u_angle_deg"] = number(r.direction.u_angle);
            direction["v_grows_up"] = r.direction.v_grows_up;
            direction["v_sideways"] = r.direction.v_sideways;
        }
        j["direction"] = std::move(direction);

        Json precision = Json::object();
        precision["quantisation"] = text(quantisation_text(r.quantisation.kind));
        precision["distinct_values"] = r.quantisation.distinct;
        precision["step"] = number(r.quantisation.step);
        precision["smallest_step"] = number(r.quantisation.smallest_step);
        // The step and grain as shifts on screen, in pixels; the text report compares these same
        // two values with its limits of 0.01.
        precision["step_pixels"] = number(r.stair_pixels);
        precision["u_grain"] = number(r.surface.u_grain);
        precision["v_grain"] = number(r.surface.v_grain);
        precision["grain_pixels"] = number(r.grain_pixels);
        precision["u_slope_per_pixel"] = number(r.surface.u_slope);
        precision["v_slope_per_pixel"] = number(r.surface.v_slope);
        j["precision"] = std::move(precision);

        if (r.has_texture) {
            const TexelStats& t = r.texels;
            Json texture = Json::object();
            texture["name"] = text(names.texture);
            // The sizes are held as doubles, but number() writes whole values as integers: 1024.0
            // becomes 1024.
            texture["width"] = number(r.texture_width);
            texture["height"] = number(r.texture_height);
            texture["colorspace"] = names.texture_colorspace.empty() ? Json(nullptr) : text(names.texture_colorspace);
            texture["pixels"] = t.pixels;
            texture["long_axis"] = spread_json(t.long_median, t.long_p95, t.long_p99, t.long_max);
            texture["short_axis"] = spread_json(t.short_median, t.short_p95, t.short_p99, t.short_max);
            texture["anisotropy"] = spread_json(t.aniso_median, t.aniso_p95, t.aniso_p99, t.aniso_max);
            texture["minified_share"] = number(t.minified_share);
            j["texture"] = std::move(texture);
        } else {
            j["texture"] = nullptr;
        }

        j["pixel_filter"] = pixel_filter_json(r.pixel_filter);

        Json seams = Json::object();
        seams["tested"] = r.seams.tested;
        seams["pixels"] = r.seams.seams;
        // Tested can be 0, so the share falls back to 0 instead of dividing.
        seams["share"] = number(r.seams.tested ? static_cast<double>(r.seams.seams) / r.seams.tested : 0.0);
        if (r.seams.seams > 0) {
            // The order is left, top, right, bottom, with right and bottom one past the last
            // pixel, so right minus left is the width of the box.
            seams["box"] = Json::array({r.seams.left, r.seams.top, r.seams.right, r.seams.bottom});
            seams["advice"] = text(seam_advice());
            seams["both_sides"] = r.seams.both_sides;
        }
        j["seams"] = std::move(seams);

        // The range that would stretch a layout over the whole texture: an
        // alternative, never part of "set".
        if (g.fill.any) {
            Json fill = Json::object();
            fill[param(kParamUMin).name] = number(g.fill.u_min);
            fill[param(kParamUMax).name] = number(g.fill.u_max);
            fill[param(kParamVMin).name] = number(g.fill.v_min);
            fill[param(kParamVMax).name] = number(g.fill.v_max);
            fill["set"] = pairs_json(g.fill.set);
            j["fill_texture"] = std::move(fill);
        } else {
            j["fill_texture"] = nullptr;
        }

        // The keys are the parameters' displayed names, the same ones that --set takes, so
        // renaming a parameter also renames its key here. Unlike "set", this object lists settings
        // whether or not they differ from the default.
        Json suggested = Json::object();
        suggested[param(kParamUvSource).name] = text(uv_source_text(g.uv_source));
        suggested[param(kParamUvPremultiplied).name] = g.uv_premultiplied;
        suggested[param(kParamMaskFrom).name] = text(mask_from_text(g.mask_from));
        suggested[param(kParamVUp).name] = g.v_up;
        suggested[param(kParamFlipU).name] = g.flip_u;
        suggested[param(kParamUMin).name] = number(g.u_min);
        suggested[param(kParamUMax).name] = number(g.u_max);
        suggested[param(kParamVMin).name] = number(g.v_min);
        suggested[param(kParamVMax).name] = number(g.v_max);
        suggested[param(kParamOutside).name] = text(outside_text(g.outside));
        // These settings are chosen from the texels per pixel, which takes a texture. Without one
        // they are left out, so that a default is not mistaken for a finding.
        if (r.has_texture) {
            suggested[param(kParamFilter).name] = text(filter_text(g.filter));
            suggested[param(kParamSamples).name] = text(samples_text(g.samples));
            suggested[param(kParamPixelFilter).name] = text(pixel_filter_text(g.pixel_filter));
            suggested[param(kParamPixelFilterWidth).name] = number(g.pixel_filter_width);
            suggested[param(kParamFilterSharpness).name] = number(g.filter_sharpness);
            suggested[param(kParamMotionBlurLength).name] = number(g.motion_blur_length);
            suggested[param(kParamMotionBlurAngle).name] = number(g.motion_blur_angle);
            suggested[param(kParamDefocusRadius).name] = number(g.defocus_radius);
        }
        suggested[param(kParamCleanGrain).name] = g.clean_grain;
        suggested[param(kParamGrainRadius).name] = g.grain_radius;
        j["suggested"] = std::move(suggested);
    }
    // Set outside the branch, so both keys exist even when no UV pass was found.
    j["set"] = pairs_json(r.suggest.set);
    // The one-line form: the multiline one has backslashes and line breaks that only serve reading
    // in a terminal.
    j["command"] = text(suggested_command(r, names, false));
    // Every string above is valid UTF-8, so the strict handler never throws;
    // non-ASCII text stays as its own bytes.
    return j.dump(-1, ' ', false, Json::error_handler_t::strict) + "\n";
}

}  // namespace velora
