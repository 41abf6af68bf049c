#include "cli/render_job.h"

#include <atomic>
#include <cstdint>

#include "model/uv_source.h"

namespace velora::cli {

using imageio::write_image;

using imageio::WriteOptions;

using imageio::FileError;
namespace {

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
        if (f.named && !warned_layer_ && from_channels) {
            if (!f.channel_line.empty()) log_.say("UV pass '" + f.uv_name + "': " + f.channel_line);
            warned_layer_ = true;
        }
        if (!f.doubt.empty() && from_channels)
            log_.warn("UV pass '" + f.uv_name + "': R, G, B do not look like UV: " + f.doubt +
                      "; --uv-layer NAME or --uv-channels U,V[,MASK] takes other channels");
        if (!f.pixels_doubt.empty() && !from_channels)
            log_.warn("UV pass '" + f.uv_name + "': its pixels do not look like UV: " + f.pixels_doubt +
                      "; is it the right file?");
        // U and V without a coverage: the mask is off unless the user chose.
        if (!c.mask_from_by_user) effect_.set({c.mask_from.index, f.no_mask ? c.mask_none : c.mask_from_before});
        if (from_channels) require_uv_channels(f);
        return effect_.render(std::move(f.input), std::move(f.channels), f.texture, f.glare);
    }

private:
    // Without U, V and mask the effect draws nothing (the diagnostic outputs
    // show that in magenta): an error, unless a diagnostic output was asked
    // for to see it.
    void require_uv_channels(const FrameInputs& f) {
        const EffectChoices& c = plan_.choices;
        std::vector<std::string> offered;
        for (const NamedChannel& ch : f.channels) offered.push_back(ch.name);
        if (choose_uv_channels(offered).complete()) return;
        const std::string what = "UV pass '" + f.uv_name +
                                 "' has no channels the effect takes as U, V and mask (R, G, B, or names ending in "
                                 ".R/.red, .G/.green, .B/.blue); its channels: " +
                                 name_list(f.named ? f.channel_names : std::vector<std::string>{}) +
                                 (f.named ? "" : " (the format has no named channels)");
        const std::string by_pixels = "--set \"" + c.uv_source.name + "=" + format_value(c.uv_source, c.from_pixels) +
                                      "\" reads the pass from its pixels";
        const double output = effect_.value(c.output);
        if (output != c.diagnostic_uv && output != c.diagnostic_mask)
            throw FileError(what + (f.named ? "; --uv-layer NAME or --uv-channels U,V,MASK picks them" : "") +
                            ", and " + by_pixels);
        if (!warned_channels_) log_.warn(what + ". The frame shows the missing pass; " + by_pixels);
        warned_channels_ = true;
    }

    Effect& effect_;
    const RenderPlan& plan_;
    RunLog& log_;
    bool warned_channels_ = false;
    bool warned_layer_ = false;
};

}  // namespace

RenderSummary run_render(Effect& effect, const RenderOptions& o, std::FILE* log) {
    const RenderPlan plan = plan_render(effect, o, InputFiles::Check, [&](const std::string& text) {
        std::fprintf(log, "torvia: warning: %s\n", text.c_str());
        std::fflush(log);
    });
    if (!plan.nothing_to_do.empty()) {
        if (!o.quiet) std::fprintf(log, "torvia: %s\n", plan.nothing_to_do.c_str());
        return RenderSummary();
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
    const RenderSummary summary = run_frames(plan, stages, run_log);
    if (const int64_t n = clamped.load(); n > 0)
        run_log.warn("'" + o.output + "' holds 8 bits per channel: " + std::to_string(n) +
                     (n == 1 ? " value" : " values") +
                     " of the 32-bit float results lay outside 0..1 and were clamped");
    report_failures(summary, plan, run_log);
    return summary;
}

}  // namespace velora::cli
