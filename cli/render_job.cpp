#include "cli/render_job.h"

#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "model/uv_source.h"

namespace velora::cli {

using imageio::write_image;

using imageio::WriteOptions;

using imageio::FileError;
namespace {

// Without U, V and mask the effect draws nothing (the diagnostic outputs
// show that in magenta): an error, unless a diagnostic output was asked for
// to see it; then the warning to give. Empty when the channels `offered` to
// the effect hold U, V and mask.
std::string uv_channels_refusal(const Effect& effect, const EffectChoices& c, const std::string& uv_name, bool named,
                                const std::vector<std::string>& channel_names,
                                const std::vector<NamedChannel>& offered) {
    std::vector<std::string> names;
    for (const NamedChannel& ch : offered) names.push_back(ch.name);
    if (choose_uv_channels(names).complete()) return {};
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

    Image render(FrameInputs& f) {
        const EffectChoices& c = plan_.choices;
        // Files without named channels carry the pass in their pixels.
        if (!c.uv_source_by_user) effect_.set({c.uv_source.index, f.named ? c.from_channels : c.from_pixels});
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
        // U and V without a coverage: the mask is off unless the user chose.
        if (!c.mask_from_by_user) effect_.set({c.mask_from.index, f.no_mask ? c.mask_none : c.mask_from_before});
        if (from_channels) require_uv_channels(f);
        return effect_.render(std::move(f.input), std::move(f.channels), f.texture, f.glare);
    }

    // The first frame's channels, for the summary.
    const ChannelChoice& channels() const { return channels_; }
    bool from_pixels() const { return from_pixels_; }

private:
    void require_uv_channels(const FrameInputs& f) {
        const std::string warning =
            uv_channels_refusal(effect_, plan_.choices, f.uv_name, f.named, f.channel_names, f.channels);
        if (!warning.empty() && !warned_channels_) log_.warn(warning);
        if (!warning.empty()) warned_channels_ = true;
    }

    Effect& effect_;
    const RenderPlan& plan_;
    RunLog& log_;
    bool warned_channels_ = false;
    bool warned_layer_ = false;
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
    const OfferedPass offered = offered_channels(std::move(all), plan, header.path, named, kept);
    const EffectChoices& c = plan.choices;
    if (!c.uv_source_by_user) effect.set({c.uv_source.index, named ? c.from_channels : c.from_pixels});
    if (effect.value(c.uv_source.index) == c.from_channels)
        uv_channels_refusal(effect, c, header.path, named, header.channels, offered.channels);
}

RenderSummary run_render(Effect& effect, const RenderOptions& o, std::FILE* log) {
    std::vector<std::string> plan_warnings;
    const RenderPlan plan = plan_render(effect, o, InputFiles::Check, [&](const std::string& text) {
        plan_warnings.push_back(text);
        std::fprintf(log, "torvia: warning: %s\n", text.c_str());
        std::fflush(log);
    });
    if (!plan.nothing_to_do.empty()) {
        if (!o.quiet) std::fprintf(log, "torvia: %s\n", plan.nothing_to_do.c_str());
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
