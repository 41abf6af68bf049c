#include "cli/render_job.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli/terminal_text.h"

namespace velora::cli {

using imageio::write_image;

using imageio::WriteOptions;

using imageio::FileError;
namespace {

// Whether no value of `values` is above 0: a mask that covers nothing.
bool covers_nothing(const minihost::FrameFloats& values) {
    return std::none_of(values.begin(), values.end(), [](float v) { return v > 0.0f; });
}

// Whether every value of `values` is 0.
bool all_zero(const minihost::FrameFloats& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

// Whether the host picture's channel `k` (A, R, G, B in memory) is 0 or
// less everywhere.
bool channel_empty(const Image& image, int k) {
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x) {
            const unsigned char* p = image.pixel(x, y);
            switch (image.depth()) {
                case PixelDepth::Bits8:
                    if (p[k] > 0) return false;
                    break;
                case PixelDepth::Bits16: {
                    uint16_t v;
                    std::memcpy(&v, p + 2 * k, sizeof v);
                    if (v > 0) return false;
                    break;
                }
                case PixelDepth::Float32: {
                    float v;
                    std::memcpy(&v, p + 4 * k, sizeof v);
                    if (v > 0.0f) return false;
                    break;
                }
            }
        }
    return true;
}

// Without U, V and mask the effect draws nothing (the diagnostic outputs
// show that in magenta): an error, unless a diagnostic output was asked for
// to see it; then the warning to give. Empty when the effect finds U, V and
// mask among the channels lent to it (`found`).
std::string uv_channels_refusal(const Effect& effect, const EffectChoices& c, const std::string& uv_name, bool named,
                                const std::vector<std::string>& channel_names, bool found) {
    if (found) return {};
    const std::string what = "UV pass '" + uv_name +
                             "' has no channels the effect takes as U, V and mask (R, G, B, or names ending in "
                             ".R/.red, .G/.green, .B/.blue); its channels: " +
                             name_list(named ? channel_names : std::vector<std::string>{}) +
                             (named ? "" : " (the format has no named channels)");
    const std::string by_pixels = "--set \"" + c.uv_source.name + "=" + format_value(c.uv_source, c.from_pixels) +
                                  "\" reads the pass from its pixels";
    const double output = effect.value(c.output);
    if (output != c.diagnostic_uv && output != c.diagnostic_mask)
        throw FileError(what + (named ? "; --uv-layer NAME or --uv-channels U,V,MASK picks them" : "") + ", and " +
                        by_pixels);
    return what + ". The frame shows the missing pass; " + by_pixels;
}

// The render stage: the UV source each frame's file calls for, the warnings
// and errors about the channels it offers, and the effect's render.
class FrameRenderer {
public:
    FrameRenderer(Effect& effect, const RenderPlan& plan, RunLog& log) : effect_(effect), plan_(plan), log_(log) {}

    // What is worth saying once the frames are written.
    const std::vector<std::string>& notes() const { return notes_; }

    Image render(FrameInputs& f) {
        const EffectChoices& c = plan_.choices;
        // Files without named channels carry the pass in their pixels.
        if (!c.uv_source_by_user) set(c.uv_source.index, f.named ? c.from_channels : c.from_pixels);
        // Which channels were taken, and doubt about bare R, G, B, are worth
        // saying once.
        const bool from_channels = effect_.value(c.uv_source.index) == c.from_channels;
        if (!seen_) {
            channels_ = f.choice;
            from_pixels_ = !from_channels;
            seen_ = true;
        }
        if (f.named && !warned_layer_ && from_channels) {
            if (!f.channel_line.empty()) log_.say("UV pass '" + f.uv_name + "': " + f.channel_line);
            warned_layer_ = true;
        }
        if (!f.doubt.empty() && from_channels)
            log_.warn("UV pass '" + f.uv_name + "': R, G, B do not look like UV: " + f.doubt +
                      "; --uv-layer NAME or --uv-channels U,V[,MASK] takes other channels");
        if (!f.cut.empty()) log_.warn("UV pass '" + f.uv_name + "': " + f.cut);
        if (!f.pixels_doubt.empty() && !from_channels)
            log_.warn("UV pass '" + f.uv_name + "': its pixels do not look like UV: " + f.pixels_doubt +
                      "; is it the right file?");
        // Every view after the first, each with its own channels.
        for (ViewInputs& v : f.views) {
            if (!c.mask_from_by_user) set(c.mask_from.index, v.no_mask ? c.mask_none : c.mask_from_before);
            if (from_channels) require_uv_channels(f, v.effect_finds_uv);
            v.result = effect_.render(f.input, std::move(v.channels), f.texture, f.glare);
        }
        // U and V without a coverage: the mask is off unless the user chose.
        if (!c.mask_from_by_user) set(c.mask_from.index, f.no_mask ? c.mask_none : c.mask_from_before);
        if (from_channels) require_uv_channels(f, f.effect_finds_uv);
        if (plan_.exr_result) {
            note_display(texture_noted_, "texture", "--texture-colorspace", f.texture_name, f.texture_display);
            note_display(glare_noted_, "glare", "--glare-colorspace", f.glare_name, f.glare_display);
        }
        f.settings = settings();
        // A frame whose pass was cut to the display window has been warned of.
        const bool check_empty = !warned_empty_ && f.cut.empty() && effect_.value(c.output) == c.mapped_texture;
        const bool mask_empty = check_empty && mask_covers_nothing(f, from_channels);
        const std::string uv_name = f.uv_name, mask_name = from_channels ? f.mask_name : "blue";
        Image out = effect_.render(std::move(f.input), std::move(f.channels), f.texture, f.glare);
        if (check_empty && channel_empty(out, 0)) {
            warned_empty_ = true;
            if (mask_empty)
                log_.warn("UV pass '" + uv_name + "': the result is empty: its mask (" + mask_name +
                          ") covers nothing; an ST map without coverage renders with --set \"" + c.mask_from.name +
                          "=" + format_value(c.mask_from, c.mask_none) + "\"");
            else
                log_.warn("UV pass '" + uv_name +
                          "': the result is empty (no pixel of it is covered); torvia inspect '" + uv_name +
                          "' says what the pass holds");
        }
        return out;
    }

    // The first frame's channels, for the summary.
    const ChannelChoice& channels() const { return channels_; }
    bool from_pixels() const { return from_pixels_; }

private:
    // A display-referred texture or glare goes into the scene-linear result
    // as its code values, as the effect takes it in its host: noted once,
    // with the option that converts it.
    void note_display(bool& noted, const char* role, const char* option, const std::string& name,
                      const std::string& how) {
        if (noted || how.empty()) return;
        noted = true;
        const bool tagged = how != "8 bits with no colour tag";
        notes_.push_back(std::string(role) + " '" + name + "' holds display-referred values (" + how +
                         "), which go into the scene-linear EXR result as they are; " + option + " " +
                         (tagged ? how : std::string("sRGB")) + " converts them to linear" +
                         (tagged ? "" : ", if that is what they hold"));
    }

    // The effect's settings other than its defaults, "Name=value; ...".
    std::string settings() const {
        std::string out;
        for (const ParamInfo& p : effect_.params()) {
            if (!is_settable(p.kind)) continue;
            const double v = effect_.value(p.index);
            if (v == p.default_value) continue;
            out += (out.empty() ? "" : "; ") + p.name + "=" + format_value(p, v);
        }
        return out;
    }

    // Sets a parameter the tool chooses, where it is not already so.
    void set(int index, double value) {
        if (effect_.value(index) != value) effect_.set({index, value});
    }

    // Whether the mask the effect reads from the pass's third channel is 0
    // everywhere while its U or V is not: coordinates without a coverage.
    bool mask_covers_nothing(const FrameInputs& f, bool from_channels) const {
        const EffectChoices& c = plan_.choices;
        if (effect_.value(c.mask_from.index) != c.mask_blue) return false;
        if (!from_channels)
            return f.input.data() != nullptr && channel_empty(f.input, 3) &&
                   !(channel_empty(f.input, 1) && channel_empty(f.input, 2));
        const auto plane = [&](const std::string& name) -> const minihost::FrameFloats* {
            for (const NamedChannel& ch : f.channels)
                if (!name.empty() && ch.name == name) return &ch.values;
            return nullptr;
        };
        const minihost::FrameFloats* mask = plane(f.mask_lent_as);
        const minihost::FrameFloats* u = plane(f.u_lent_as);
        const minihost::FrameFloats* v = plane(f.v_lent_as);
        return mask && covers_nothing(*mask) && ((u && !all_zero(*u)) || (v && !all_zero(*v)));
    }

    void require_uv_channels(const FrameInputs& f, bool found) {
        const std::string warning =
            uv_channels_refusal(effect_, plan_.choices, f.uv_name, f.named, f.channel_names, found);
        if (!warning.empty() && !warned_channels_) log_.warn(warning);
        if (!warning.empty()) warned_channels_ = true;
    }

    Effect& effect_;
    const RenderPlan& plan_;
    RunLog& log_;
    bool warned_channels_ = false;
    bool warned_layer_ = false;
    bool warned_empty_ = false;
    bool texture_noted_ = false;
    bool glare_noted_ = false;
    std::vector<std::string> notes_;
    bool seen_ = false;
    ChannelChoice channels_;
    bool from_pixels_ = false;
};

}  // namespace

void check_pass_header(Effect& effect, const RenderPlan& plan, const imageio::FileImage& header) {
    const bool named = header.has_named_channels();
    std::vector<NamedChannel> all;
    if (named)
        for (const std::string& name : header.channels) all.push_back(NamedChannel{name, {}});
    std::vector<NamedChannel> kept;
    // A multi-view result is checked by its first view; the others are
    // chosen alike.
    std::string view;
    if (plan.options.view == kAllViews) {
        const std::vector<std::string> views = file_views(header.channels, imageio::header_views(header.header.get()));
        if (!named || views.empty())
            throw FileError("UV pass '" + header.path +
                            "' has no views for --view all to write (it is not a multi-view EXR)");
        view = views.front();
    }
    const OfferedPass offered = offered_channels(std::move(all), plan, header, kept, view);
    const EffectChoices& c = plan.choices;
    if (!c.uv_source_by_user) effect.set({c.uv_source.index, named ? c.from_channels : c.from_pixels});
    if (effect.value(c.uv_source.index) == c.from_channels)
        uv_channels_refusal(effect, c, header.path, named, header.channels, offered.effect_finds_uv);
}

RenderSummary run_render(Effect& effect, const RenderOptions& o, std::FILE* log) {
    std::vector<std::string> plan_warnings;
    const RenderPlan plan = plan_render(effect, o, InputFiles::Check, [&](const std::string& text) {
        plan_warnings.push_back(text);
        std::fprintf(log, "torvia: warning: %s\n", terminal_text(text).c_str());
        std::fflush(log);
    });
    if (!plan.nothing_to_do.empty()) {
        if (!o.quiet) std::fprintf(log, "torvia: %s\n", terminal_text(plan.nothing_to_do).c_str());
        RenderSummary none;
        none.warnings = std::move(plan_warnings);
        return none;
    }

    RunLog run_log(plan, log);
    LayerReaders readers(plan);
    FrameRenderer renderer(effect, plan, run_log);
    std::atomic<int64_t> clamped{0};  // added to by the writes
    const FrameStages stages{
        .read = [&](const std::optional<int>& frame) { return readers.read(frame); },
        .render = [&](FrameInputs& inputs) { return renderer.render(inputs); },
        .write =
            [&](const std::string& out_name, Image&& image, const FrameInputs& inputs) {
                WriteOptions options{o.alpha, &plan.output_colour, &inputs.kept};
                options.half = o.half;
                options.compression = o.compression;
                options.header = inputs.header.get();
                options.attributes = !o.no_metadata;
                options.colorspace = plan.written_colorspace;
                options.software = "Kesto Torvia " TORVIA_VERSION;
                options.settings = inputs.settings;
                options.view = inputs.view;
                for (const ViewInputs& v : inputs.views) options.views.push_back({v.name, &v.result});
                clamped += write_image(out_name, image, options);
                effect.recycle(std::move(image));
            },
    };
    RenderSummary summary = run_frames(plan, stages, run_log);
    if (const int64_t n = clamped.load(); n > 0 && o.half)
        run_log.warn("'" + o.output + "' holds half floats: " + std::to_string(n) + (n == 1 ? " value" : " values") +
                     " of the results lay beyond +-65504, the largest half, and " + (n == 1 ? "was" : "were") +
                     " clamped to it");
    else if (n > 0)
        run_log.warn("'" + o.output + "' holds 8 bits per channel: " + std::to_string(n) +
                     (n == 1 ? " value" : " values") +
                     " of the 32-bit float results lay outside 0..1 and were clamped");
    if (summary.frames > 0 && !o.quiet)
        for (const std::string& note : renderer.notes()) run_log.say(note);
    report_failures(summary, plan, run_log);
    summary.warnings = std::move(plan_warnings);
    for (std::string& w : run_log.warnings()) summary.warnings.push_back(std::move(w));
    summary.channels = renderer.channels();
    summary.from_pixels = renderer.from_pixels();
    return summary;
}

std::string summary_json(const RenderSummary& s, const RenderOptions& o, int exit_status) {
    nlohmann::ordered_json j;
    j["output"] = o.output;
    j["exit_status"] = exit_status;
    nlohmann::ordered_json frames;
    frames["written"] = s.frames;
    frames["skipped"] = s.skipped;
    frames["failed"] = s.failed.size();
    frames["failed_frames"] = s.failed;
    frames["errors"] = s.frame_errors;
    j["frames"] = frames;
    if (s.frames > 0) {
        j["width"] = s.width;
        j["height"] = s.height;
        j["depth"] = imageio::depth_name(s.depth);
        j["first_output"] = s.first_output;
    }
    const UVChannelNames& t = s.channels.taken;
    nlohmann::ordered_json channels;
    if (s.frames + static_cast<int>(s.failed.size()) == 0) {
        channels = nullptr;  // no frame was read
    } else if (s.from_pixels) {
        channels["from"] = "pixels";
    } else {
        channels["from"] = "channels";
        const auto name = [](const std::string& n) {
            return n.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(n);
        };
        channels["u"] = name(t.u);
        channels["v"] = name(t.v);
        channels["mask"] = name(t.mask);
        channels["layer"] = s.channels.source == ChannelSource::Layer && !s.channels.layer.empty()
                                ? nlohmann::ordered_json(s.channels.layer)
                                : nlohmann::ordered_json();
    }
    j["channels"] = channels;
    j["warnings"] = s.warnings;
    j["seconds"] = s.seconds;
    j["peak_memory_bytes"] = s.peak_bytes;
    // File names need not be UTF-8; what is not comes out replaced rather
    // than failing the report.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string error_json(const std::string& message) {
    nlohmann::ordered_json j;
    j["error"] = message;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace velora::cli
