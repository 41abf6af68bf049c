#include "cli/render_plan.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "model/params.h"

namespace velora::cli {
namespace {

// "NAME=CHOICE" for one of the effect's enumerated choices.
template <typename E>
std::string assignment(E choice) {
    return std::string(param(ChoiceOf<E>::param).name) + "=" + std::string(choice_text(choice));
}

template <typename E>
double choice_value(const Effect& effect, E choice) {
    return parse_assignment(effect.params(), assignment(choice)).value;
}

// "U,V,MASK": three channel names; empty text gives none.
std::vector<std::string> parse_uv_channels(const std::string& text) {
    if (text.empty()) return {};
    std::vector<std::string> names;
    size_t begin = 0;
    while (true) {
        const size_t comma = text.find(',', begin);
        names.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    if (names.size() != 3 || std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }))
        throw UsageError("--uv-channels '" + text + "': expected three channel names U,V,MASK, such as uv.R,uv.G,uv.B");
    return names;
}

// The --chunk share of the frames; empty when the chunk holds none.
FrameList chunk_of(const FrameList& frames, const Chunk& chunk) {
    if (frames.empty())
        throw UsageError("--chunk splits a sequence: give --frames, or a UV pass name with a frame pattern");
    return FrameList::of(chunk_frames(frames, chunk));
}

// The effect's parameters the tool sets for every frame, and the
// assignments of the command line applied to it. Returns the indices the
// user set.
std::set<int> apply_assignments(Effect& effect, const RenderOptions& o) {
    std::set<int> set_by_user;
    for (const std::string& text : o.sets) {
        const ParamValue v = parse_assignment(effect.params(), text);
        effect.set(v);
        set_by_user.insert(v.index);
    }
    return set_by_user;
}

// --uv-layer and --uv-channels choose EXR channels, which fixes the UV
// source; they exclude each other and a --set of another source.
void choose_channel_source(Effect& effect, const RenderOptions& o, RenderPlan& plan) {
    EffectChoices& c = plan.choices;
    if (o.uv_layer.empty() && o.uv_channels.empty()) return;
    if (!o.uv_layer.empty() && !o.uv_channels.empty())
        throw UsageError("--uv-layer and --uv-channels both choose the UV pass's channels: give one");
    if (c.uv_source_by_user && effect.value(c.uv_source.index) != c.from_channels)
        throw UsageError(std::string(o.uv_layer.empty() ? "--uv-channels" : "--uv-layer") +
                         " chooses EXR channels, but --set \"" + c.uv_source.name + "\" asks for another source");
    plan.uv_channels = parse_uv_channels(o.uv_channels);
    effect.set({c.uv_source.index, c.from_channels});
    c.uv_source_by_user = true;
}

// The colour conversions, their names checked against the config.
void plan_colour(const RenderOptions& o, RenderPlan& plan) {
    if (o.texture_colorspace.empty() && o.glare_colorspace.empty() && o.output_colorspace.empty()) return;
    const ColourSpaces spaces(o.colorconfig);
    plan.texture_colour = spaces.into_working(o.texture_colorspace, "--texture-colorspace");
    plan.glare_colour = spaces.into_working(o.glare_colorspace, "--glare-colorspace");
    plan.output_colour = spaces.out_of_working(o.output_colorspace, "--output-colorspace");
}

bool exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

// A sequence with a missing frame fails before the first frame renders,
// unless failed frames are to be listed at the end instead.
void require_inputs(const RenderPlan& plan) {
    const RenderOptions& o = plan.options;
    if (plan.total <= 1 || o.continue_on_error) return;
    plan.for_each_frame([&](const std::optional<int>& frame) {
        if (o.skip_existing && exists(frame_name(o.output, frame))) return;
        for (const auto& [path, role, at] :
             {std::tuple{&o.uv, "UV pass", frame}, std::tuple{&o.texture, "texture", plan.texture_frame(frame)},
              std::tuple{&o.glare, "glare", frame}}) {
            const std::string name = frame_name(*path, at);
            if (!path->empty() && !exists(name))
                throw FileError(std::string("cannot read ") + role + " '" + name + "': no such file");
        }
    });
}

}  // namespace

std::string frame_name(const std::string& path, const std::optional<int>& frame) {
    return frame ? name_for_frame(path, *frame) : path;
}

std::optional<int> RenderPlan::texture_frame(const std::optional<int>& frame) const {
    if (!frame) return frame;
    return *frame + options.texture_frame_offset;  // in range: plan_frames checked
}

FrameList plan_frames(const RenderOptions& o) {
    const auto uv = find_pattern(o.uv);
    const auto out = find_pattern(o.output);
    FrameList frames;
    if (!o.frames.empty()) {
        frames = parse_frames(o.frames);
    } else if (uv) {
        frames = FrameList::of(existing_frames(*uv));
        if (frames.empty()) throw FileError("cannot read UV pass '" + o.uv + "': no files match the frame pattern");
    }
    if (frames.count() > 1 && !out)
        throw UsageError("-o '" + o.output + "' needs a frame pattern (#### or %04d) for " +
                         std::to_string(frames.count()) + " frames");
    if (frames.empty()) {
        for (const std::string* name : {&o.output, &o.texture, &o.glare})
            if (find_pattern(*name))
                throw UsageError("'" + *name + "' has a frame pattern: give --frames A-B, or a UV pass name with one");
    }
    // The texture's frame numbers must exist as numbers.
    if (o.texture_frame_offset != 0 && !frames.empty()) {
        int64_t last = 0;
        for (const FrameList::Run& r : frames.runs()) last = std::max<int64_t>(last, r.last);
        for (const int64_t f : {int64_t{*frames.first()}, last})
            if (f + o.texture_frame_offset > INT32_MAX || f + o.texture_frame_offset < INT32_MIN)
                throw UsageError("--texture-frame-offset " + std::to_string(o.texture_frame_offset) + " takes frame " +
                                 std::to_string(f) + " beyond the frame numbers a name holds");
    }
    return frames;
}

RenderPlan plan_render(Effect& effect, const RenderOptions& o, InputFiles inputs,
                       const std::function<void(const std::string&)>& warn) {
    RenderPlan plan;
    plan.options = o;
    const std::set<int> set_by_user = apply_assignments(effect, o);
    output_format(o.output, PixelDepth::Bits8);  // a known extension
    const std::optional<Chunk> chunk = o.chunk.empty() ? std::nullopt : std::optional(parse_chunk(o.chunk));
    plan.frames = plan_frames(o);
    if (chunk) {
        const int64_t all = plan.frames.count();
        plan.frames = chunk_of(plan.frames, *chunk);
        if (plan.frames.empty()) {
            plan.nothing_to_do = "chunk " + std::to_string(chunk->index) + "/" + std::to_string(chunk->count) + " of " +
                                 std::to_string(all) + " frames holds no frames";
            plan.total = 0;
            return plan;
        }
    }
    // One picture without a number is a list of one unnumbered frame.
    plan.total = plan.frames.empty() ? 1 : plan.frames.count();

    // The choices the tool itself makes, by the effect's own names.
    EffectChoices& c = plan.choices;
    c.uv_source = effect.param(param(kParamUvSource).name);
    c.uv_source_by_user = set_by_user.count(c.uv_source.index) > 0;
    const ParamInfo& glare_amount = effect.param(param(kParamGlareAmount).name);
    c.from_channels = choice_value(effect, UVSourceChoice::ExrChannels);
    c.from_pixels = choice_value(effect, UVSourceChoice::LayerPixels);
    const ParamValue mapped = parse_assignment(effect.params(), assignment(OutputMode::MappedTexture));
    c.output = effect.param(param(kParamOutput).name).index;
    c.diagnostic_uv = choice_value(effect, OutputMode::DiagnosticUV);
    c.diagnostic_mask = choice_value(effect, OutputMode::DiagnosticMask);
    choose_channel_source(effect, o, plan);
    if (o.keep_channels && output_format(o.output, PixelDepth::Float32).extension != ".exr")
        throw UsageError("--keep-channels needs an EXR result to hold the channels; -o '" + o.output + "' is not one");
    if (o.texture.empty() && effect.value(mapped.index) == mapped.value)
        throw UsageError("--texture is required for the output '" +
                         std::string(choice_text(OutputMode::MappedTexture)) + "'");
    if (!o.glare.empty() && effect.value(glare_amount.index) <= 0.0)
        warn("--glare has no effect while \"" + glare_amount.name + "\" is 0; add --set \"" + glare_amount.name +
             "=50\" or another amount");
    plan_colour(o, plan);
    if (inputs == InputFiles::Check) require_inputs(plan);
    return plan;
}

void check_output_is_no_input(const RenderPlan& plan, const std::optional<int>& frame, const std::string& out_name) {
    const RenderOptions& o = plan.options;
    for (const auto& [path, role, at] :
         {std::tuple{&o.uv, "UV pass", frame}, std::tuple{&o.texture, "texture", plan.texture_frame(frame)},
          std::tuple{&o.glare, "glare", frame}})
        if (!path->empty() && same_file(out_name, frame_name(*path, at)))
            throw UsageError("-o '" + out_name + "' is the " + role + " '" + frame_name(*path, at) +
                             "': give the result a name of its own");
}

}  // namespace velora::cli
