#include "cli/render_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <tuple>

#include "model/channel_choice.h"
#include "model/params.h"

namespace velora::cli {

using imageio::output_format;

using imageio::check_compression;

using imageio::FileError;

using imageio::ColourSpaces;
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

// "U,V" or "U,V,MASK": two or three channel names; empty text gives none.
std::vector<std::string> parse_uv_channels(const std::string& text) {
    if (text.empty()) return {};
    const std::optional<std::vector<std::string>> names = split_uv_channels(text);
    if (!names)
        throw UsageError("--uv-channels '" + text +
                         "': expected two or three channel names U,V or U,V,MASK, such as uv.u,uv.v or uv.R,uv.G,uv.B");
    return *names;
}

// The --chunk share of the frames; empty when the chunk holds none.
FrameList chunk_of(const FrameList& frames, const Chunk& chunk) {
    if (frames.empty())
        throw UsageError("--chunk splits a sequence: give --frames, or a UV pass name with a frame pattern");
    return chunk_frames(frames, chunk);
}

// The effect's parameters the tool sets for every frame, and the
// assignments of the command line applied to it. Returns the indices the
// user set.
std::set<int> apply_assignments(Effect& effect, const RenderOptions& o,
                                const std::function<void(const std::string&)>& warn) {
    std::set<int> set_by_user;
    for (const std::string& text : o.sets) {
        const ParamValue v = parse_assignment(effect.params(), text);
        effect.set(v);
        set_by_user.insert(v.index);
        if (!v.warning.empty()) warn(v.warning);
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
    plan.written_colorspace = o.output_colorspace.empty() ? spaces.working() : spaces.own_name(o.output_colorspace);
    plan.texture_colour = spaces.into_working(o.texture_colorspace, "--texture-colorspace");
    plan.glare_colour = spaces.into_working(o.glare_colorspace, "--glare-colorspace");
    plan.output_colour = spaces.out_of_working(o.output_colorspace, "--output-colorspace");
}

bool exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

// Whether `a` was last modified after `b`.
bool modified_after(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// A file's identity, the same by every name that leads to it (links, "..",
// a bind mount): its device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Where a name that no file has yet would be made: its folder (which must
// exist) and the name within it.
struct Place {
    FileId folder;
    std::string leaf;
};

std::optional<Place> place_of(const std::string& name) {
    const std::filesystem::path path(name);
    std::string leaf = path.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
    const std::optional<FileId> folder = file_id(path.has_parent_path() ? path.parent_path().string() : ".");
    if (!folder) return std::nullopt;
    return Place{*folder, std::move(leaf)};
}

// One of the inputs every frame reads: the UV pass and the glare follow the
// frame, the texture follows it with its offset; a plain name is one file
// for the whole run.
struct Input {
    const char* role;
    const std::string* path;
    int offset = 0;
    std::optional<FramePattern> pattern;
    std::optional<FileId> folder;  // of a pattern's files
    std::string leaf_prefix;       // a pattern's file names before the number

    std::optional<int> frame_of(const std::optional<int>& frame) const {
        if (!frame) return frame;
        return *frame + offset;  // in range: plan_frames checked
    }
    std::string name(const std::optional<int>& frame) const { return frame_name(*path, frame_of(frame)); }
    // The frame of the run that reads `leaf` in the pattern's folder, when a
    // frame number would name it so.
    std::optional<int64_t> frame_reading(const std::string& leaf) const {
        const std::string& suffix = pattern->suffix;
        if (leaf.size() <= leaf_prefix.size() + suffix.size() || !leaf.starts_with(leaf_prefix) ||
            !leaf.ends_with(suffix))
            return std::nullopt;
        const std::string digits = leaf.substr(leaf_prefix.size(), leaf.size() - leaf_prefix.size() - suffix.size());
        int number = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        if (std::filesystem::path(pattern->name(number)).filename() != leaf) return std::nullopt;
        return int64_t{number} - offset;
    }
};

std::vector<Input> inputs_of(const RenderOptions& o) {
    std::vector<Input> inputs;
    for (const auto& [role, path, offset] :
         {std::tuple{"UV pass", &o.uv, 0}, std::tuple{"texture", &o.texture, o.texture_frame_offset},
          std::tuple{"glare", &o.glare, 0}}) {
        if (path->empty()) continue;
        Input in{role, path, offset, find_pattern(*path), std::nullopt, {}};
        if (in.pattern) {
            const std::filesystem::path any(in.pattern->name(0));
            in.folder = file_id(any.has_parent_path() ? any.parent_path().string() : ".");
            const size_t slash = in.pattern->prefix.find_last_of('/');
            in.leaf_prefix = slash == std::string::npos ? in.pattern->prefix : in.pattern->prefix.substr(slash + 1);
        }
        inputs.push_back(std::move(in));
    }
    return inputs;
}

bool in_run(const FrameList& frames, int64_t frame) {
    if (frame < 0 || frame > INT32_MAX || frames.empty()) return false;
    return frame == 0 ? frames.first() == 0 : frames.after(static_cast<int>(frame - 1)) == frame;
}

// The inputs of the run and the outputs it writes, checked before the first
// frame: every input of a sequence exists (unless --continue-on-error lists
// the frames that fail instead), and no frame's output is a file that any
// frame of the run reads, by whatever name, nor a name that a later frame
// reads once this one has written it. Frames whose output exists are left
// out under --skip-existing: they neither read nor write. The memory is that
// of one identity per input file.
class RunFiles {
public:
    explicit RunFiles(const RenderPlan& plan) : plan_(plan), o_(plan.options), inputs_(inputs_of(plan.options)) {}

    void check() {
        read_inputs();
        plan_.for_each_frame([&](const std::optional<int>& frame) { check_output(frame); });
    }

private:
    bool skipped(const std::optional<int>& frame) const { return output_kept(o_, frame_name(o_.output, frame)); }

    void read_inputs() {
        const bool required = plan_.total > 1 && !o_.continue_on_error;
        std::vector<bool> still_seen(inputs_.size(), false);
        plan_.for_each_frame([&](const std::optional<int>& frame) {
            if (skipped(frame)) return;
            for (size_t i = 0; i < inputs_.size(); ++i) {
                const Input& in = inputs_[i];
                if (!in.pattern && still_seen[i]) continue;
                still_seen[i] = true;
                const std::string name = in.name(frame);
                if (const std::optional<FileId> id = file_id(name)) read_.push_back(*id);
                else if (required)
                    throw FileError(std::string("cannot read ") + in.role + " '" + name + "': no such file");
            }
        });
        std::sort(read_.begin(), read_.end());
        read_.erase(std::unique(read_.begin(), read_.end()), read_.end());
    }

    void check_output(const std::optional<int>& frame) {
        const std::string out = frame_name(o_.output, frame);
        if (const std::optional<FileId> id = file_id(out)) {
            if (output_kept(o_, out)) return;  // left as it is
            if (std::binary_search(read_.begin(), read_.end(), *id)) throw reader_of(frame, out, *id);
            return;
        }
        // A name no file has yet: what this frame writes there, a later
        // frame would read.
        const std::optional<Place> place = place_of(out);
        if (!place) return;
        for (const Input& in : inputs_) {
            if (!in.pattern) {
                const std::optional<Place> still = place_of(*in.path);
                if (!still || still->folder != place->folder || still->leaf != place->leaf) continue;
                for (std::optional<int> later = frame ? plan_.frames.after(*frame) : std::nullopt; later;
                     later = plan_.frames.after(*later))
                    if (!skipped(later)) throw output_is_input(out, frame, in, later);
                continue;
            }
            if (in.folder != place->folder) continue;
            const std::optional<int64_t> reader = in.frame_reading(place->leaf);
            if (reader && frame && *reader > *frame && in_run(plan_.frames, *reader) &&
                !skipped(static_cast<int>(*reader)))
                throw output_is_input(out, frame, in, static_cast<int>(*reader));
        }
    }

    static UsageError output_is_input(const std::string& out, const std::optional<int>& frame, const Input& in,
                                      const std::optional<int>& reader) {
        std::string text = "-o '" + out + "' is the " + in.role + " '" + in.name(reader) + "'";
        if (reader != frame) text += " of frame " + std::to_string(*reader);
        return UsageError(text + ": give the result a name of its own");
    }

    // The input a frame's output is: one of the frame's own, else the first
    // frame's that reads it.
    UsageError reader_of(const std::optional<int>& frame, const std::string& out, FileId id) const {
        for (const Input& in : inputs_)
            if (file_id(in.name(frame)) == id) return output_is_input(out, frame, in, frame);
        std::optional<UsageError> found;
        plan_.for_each_frame([&](const std::optional<int>& reader) {
            if (found || skipped(reader)) return;
            for (const Input& in : inputs_)
                if (!found && file_id(in.name(reader)) == id) found = output_is_input(out, frame, in, reader);
        });
        return found ? *found
                     : UsageError("-o '" + out + "' is an input of the run: give the result a name of its own");
    }

    const RenderPlan& plan_;
    const RenderOptions& o_;
    std::vector<Input> inputs_;
    std::vector<FileId> read_;  // every input file the run reads, sorted
};

// Every frame an input of a sequence lacks is named before the first frame
// renders: an error, unless failed frames are to be listed at the end
// instead; then the messages are returned, to be said as warnings.
std::vector<std::string> require_inputs(const RenderPlan& plan) {
    const RenderOptions& o = plan.options;
    std::vector<std::string> notes;
    if (plan.total <= 1) return notes;
    const std::optional<FramePattern> out = find_pattern(o.output);
    std::vector<int> skip =
        (o.skip_existing || !o.resume_after.empty()) && out ? existing_frames(*out) : std::vector<int>{};
    std::erase_if(skip, [&](int frame) { return !output_kept(o, name_for_frame(o.output, frame)); });
    for (const SequenceInput& input :
         {SequenceInput{"UV pass", o.uv, 0}, SequenceInput{"texture", o.texture, o.texture_frame_offset},
          SequenceInput{"glare", o.glare, 0}}) {
        const FrameList missing = missing_frames(plan.frames, input, skip);
        if (missing.empty()) continue;
        const std::string text =
            missing_message(plan.frames, input, missing, input.role == "texture" ? "--texture-frame-offset" : "");
        if (!o.continue_on_error) throw FileError(text);
        notes.push_back(text);
    }
    return notes;
}

// Frames found on disk: a gap in the pass's numbers is worth a word.
void report_gaps(const RenderOptions& o, const FrameList& found, const std::function<void(const std::string&)>& warn) {
    if (!o.frames.empty() || found.empty()) return;
    const FrameList lacking = gaps(found);
    if (lacking.empty()) return;
    const bool one = lacking.count() == 1;
    warn("UV pass '" + o.uv + "': " + (one ? "frame " : "frames ") + frames_words(lacking) + (one ? " is" : " are") +
         " missing from " + std::to_string(*found.first()) + "-" + std::to_string(*found.at(found.count() - 1)) +
         "; rendering the " + std::to_string(found.count()) + " frames there are");
}

}  // namespace

bool output_kept(const RenderOptions& o, const std::string& name) {
    if (o.skip_existing) return exists(name);
    if (o.resume_after.empty()) return false;
    struct stat since {
    }, out{};
    return ::stat(o.resume_after.c_str(), &since) == 0 && ::stat(name.c_str(), &out) == 0 && modified_after(out, since);
}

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
    const std::set<int> set_by_user = apply_assignments(effect, o, warn);
    output_format(o.output, PixelDepth::Bits8);  // a known extension
    check_compression(o.output, o.compression, "--compression");
    plan.exr_result = output_format(o.output, PixelDepth::Float32).extension == ".exr";
    if (o.half && !plan.exr_result)
        throw UsageError("--depth 16f writes half floats, which only an EXR result holds; -o '" + o.output +
                         "' is not one");
    const std::optional<Chunk> chunk = o.chunk.empty() ? std::nullopt : std::optional(parse_chunk(o.chunk));
    plan.frames = plan_frames(o);
    if (inputs == InputFiles::Check) report_gaps(o, plan.frames, warn);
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
    c.mask_from = effect.param(param(kParamMaskFrom).name);
    c.mask_from_by_user = set_by_user.count(c.mask_from.index) > 0;
    c.mask_from_before = effect.value(c.mask_from.index);
    c.mask_none = choice_value(effect, MaskFrom::None);
    c.mask_blue = choice_value(effect, MaskFrom::BlueChannel);
    c.mapped_texture = mapped.value;
    choose_channel_source(effect, o, plan);
    if (o.view == kAllViews && !plan.exr_result)
        throw UsageError("--view all writes a multi-view result, which only EXR holds; -o '" + o.output +
                         "' is not one");
    if (o.view == kAllViews && !o.uv_channels.empty())
        throw UsageError(
            "--view all takes each view's own channels; --uv-channels names one set for all: give "
            "--uv-layer or neither");
    if (o.keep_channels && output_format(o.output, PixelDepth::Float32).extension != ".exr")
        throw UsageError("--keep-channels needs an EXR result to hold the channels; -o '" + o.output + "' is not one");
    if (o.texture.empty() && effect.value(mapped.index) == mapped.value)
        throw UsageError("--texture is required for the output '" +
                         std::string(choice_text(OutputMode::MappedTexture)) + "'");
    if (!o.glare.empty() && effect.value(glare_amount.index) <= 0.0)
        warn("--glare has no effect while \"" + glare_amount.name + "\" is 0; add --set \"" + glare_amount.name +
             "=50\" or another amount");
    plan_colour(o, plan);
    // Every frame an input lacks is named first; then the run's files are
    // checked against each other.
    if (inputs == InputFiles::Check) {
        const std::vector<std::string> missing = require_inputs(plan);
        RunFiles(plan).check();
        for (const std::string& text : missing) warn(text);
    }
    return plan;
}

}  // namespace velora::cli
