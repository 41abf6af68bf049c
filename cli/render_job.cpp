#include "cli/render_job.h"

#include <chrono>
#include <filesystem>
#include <set>

#include "cli/frames.h"
#include "cli/progress.h"
#include "cli/uv_channels.h"

namespace velora::cli {
namespace {

// The frames of a run: numbered, or one picture without a number.
std::vector<std::optional<int>> plan_frames(const RenderOptions& o) {
    const auto uv = find_pattern(o.uv);
    const auto out = find_pattern(o.output);
    std::vector<std::optional<int>> frames;
    if (!o.frames.empty()) {
        const FrameRange r = parse_frame_range(o.frames);
        for (int f = r.first; f <= r.last; ++f) frames.push_back(f);
    } else if (uv) {
        for (int f : existing_frames(*uv)) frames.push_back(f);
        if (frames.empty())
            throw FileError("cannot read UV pass '" + o.uv + "': no files match the frame pattern");
    } else {
        frames.push_back(std::nullopt);
    }
    if (frames.size() > 1 && !out)
        throw UsageError("-o '" + o.output + "' needs a frame pattern (#### or %04d) for " +
                         std::to_string(frames.size()) + " frames");
    if (!frames.front()) {
        for (const std::string* name : {&o.output, &o.texture, &o.glare})
            if (find_pattern(*name))
                throw UsageError("'" + *name +
                                 "' has a frame pattern: give --frames A-B, or a UV pass name with one");
    }
    return frames;
}

std::string name_at(const std::string& path, const std::optional<int>& frame) {
    return frame ? name_for_frame(path, *frame) : path;
}

std::string list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

// The texture or glare of a frame: a plain name is read once for the run.
class LayerFiles {
public:
    LayerFiles(std::string path, std::string role) : path_(std::move(path)), role_(std::move(role)) {}
    const HostImage* get(const std::optional<int>& frame, PixelDepth depth) {
        if (path_.empty()) return nullptr;
        const std::string name = name_at(path_, frame);
        if (name != name_ || depth != image_.depth || image_.bytes.empty()) {
            image_ = to_host(read_image(name, role_), depth);
            name_ = name;
        }
        return &image_;
    }

private:
    std::string path_;
    std::string role_;
    std::string name_;
    HostImage image_;
};

}  // namespace

std::string shell_quote(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_-./=:,+%#@") == std::string::npos;
    if (plain) return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

RenderSummary run_render(Effect& effect, const RenderOptions& o, std::FILE* log) {
    // Everything that can be wrong with the command line is found before the
    // first file is read.
    std::set<int> set_by_user;
    for (const std::string& text : o.sets) {
        const ParamValue v = parse_assignment(effect.params(), text);
        effect.set(v);
        set_by_user.insert(v.index);
    }
    output_format(o.output, PixelDepth::Bits8);  // a known extension
    const std::vector<std::optional<int>> frames = plan_frames(o);

    // The choices the tool itself makes, by the effect's own names.
    const ParamInfo& uv_source = effect.param("UV source");
    const ParamInfo& glare_amount = effect.param("Glare amount");
    const double from_channels = parse_assignment(effect.params(), "UV source=EXR channels (R, G, B)").value;
    const double from_pixels = parse_assignment(effect.params(), "UV source=Layer pixels").value;
    const ParamValue mapped = parse_assignment(effect.params(), "Output=Mapped texture");
    if (o.texture.empty() && effect.value(mapped.index) == mapped.value)
        throw UsageError("--texture is required for the output 'Mapped texture'");

    bool warned_channels = false, warned_clamp = false;
    Progress progress(static_cast<int>(frames.size()), !o.quiet && frames.size() > 1, log);
    const auto warn = [&](const std::string& text) {
        progress.interrupt();
        std::fprintf(log, "torvia: warning: %s\n", text.c_str());
    };
    if (!o.glare.empty() && effect.value(glare_amount.index) <= 0.0)
        warn("--glare has no effect while \"" + glare_amount.name + "\" is 0; add --set \"" +
             glare_amount.name + "=50\" or another amount");

    // A sequence with a missing frame fails before the first frame renders.
    if (frames.size() > 1) {
        for (const std::optional<int>& frame : frames)
            for (const auto& [path, role] : {std::pair{&o.uv, "UV pass"}, std::pair{&o.texture, "texture"},
                                             std::pair{&o.glare, "glare"}}) {
                std::error_code ec;
                const std::string name = name_at(*path, frame);
                if (!path->empty() && !std::filesystem::exists(name, ec))
                    throw FileError(std::string("cannot read ") + role + " '" + name + "': no such file");
            }
    }

    LayerFiles textures(o.texture, "texture"), glares(o.glare, "glare");
    RenderSummary summary;
    const auto start = std::chrono::steady_clock::now();
    for (const std::optional<int>& frame : frames) {
        const std::string uv_name = name_at(o.uv, frame);
        const std::string out_name = name_at(o.output, frame);
        const FileImage uv = read_image(uv_name, "UV pass");
        const PixelDepth depth = o.depth.value_or(uv.natural_depth());
        const HostImage* texture = textures.get(frame, depth);
        const HostImage* glare = glares.get(frame, depth);

        // Files without named channels carry the pass in their pixels.
        if (!set_by_user.count(uv_source.index))
            effect.set({uv_source.index, uv.has_named_channels() ? from_channels : from_pixels});
        if (effect.value(uv_source.index) == from_channels && !warned_channels) {
            const std::vector<std::string> offered =
                uv.has_named_channels() ? uv.channels : std::vector<std::string>{};
            if (!find_uv_channels(offered).complete()) {
                warn("UV pass '" + uv_name +
                     "' has no channels the effect takes as U, V and mask (R, G, B, or names ending in "
                     ".R/.red, .G/.green, .B/.blue); its channels: " +
                     list(offered) + (uv.has_named_channels() ? "" : " (the format has no named channels)") +
                     ". The frame will be empty; --set \"UV source=" + format_value(uv_source, from_pixels) +
                     "\" reads the pass from its pixels");
                warned_channels = true;
            }
        }
        if (output_format(out_name, depth).clamps_float && !warned_clamp) {
            warn("'" + out_name + "' holds 8 bits per channel: the 32-bit float results are clamped to 0..1");
            warned_clamp = true;
        }

        const HostImage input = to_host(uv, depth);
        const HostImage result = effect.render(input, named_channels(uv), texture, glare);
        write_image(out_name, result);

        if (summary.frames == 0) {
            summary.first_output = out_name;
            summary.width = result.width;
            summary.height = result.height;
            summary.depth = depth;
        }
        ++summary.frames;
        progress.frame_done();
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

}  // namespace velora::cli
