#include "cli/render_job.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "cli/frames.h"
#include "cli/progress.h"
#include "imageio/colour.h"
#include "inspect/channels.h"
#include "model/params.h"
#include "model/uv_source.h"

namespace velora::cli {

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

namespace {

std::string name_at(const std::string& path, const std::optional<int>& frame) {
    return frame ? name_for_frame(path, *frame) : path;
}

// "NAME=CHOICE" for one of the effect's enumerated choices.
template <typename E>
std::string assignment(E choice) {
    return std::string(param(ChoiceOf<E>::param).name) + "=" + std::string(choice_text(choice));
}

std::string list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

// The texture or glare of a frame: a plain name is read and converted once
// for the run, and every frame gets the same picture.
class LayerFiles {
public:
    LayerFiles(std::string path, std::string role, Alpha alpha, ColourConversion colour)
        : path_(std::move(path)), role_(std::move(role)), alpha_(alpha), colour_(std::move(colour)) {}
    std::shared_ptr<const Image> get(const std::optional<int>& frame, PixelDepth depth) {
        if (path_.empty()) return nullptr;
        const std::string name = name_at(path_, frame);
        if (!image_ || name != name_ || depth != image_->depth()) {
            FileImage file = read_image(name, role_, -1, Holding{depth, false, static_cast<bool>(colour_)});
            require_colour(file, role_);
            bool divide = reads_premultiplied(file, alpha_);
            if (colour_) {
                convert_colour(file, colour_, divide);
                divide = false;
            }
            image_ = std::make_shared<const Image>(to_host(file, depth, divide));
            name_ = name;
        }
        return image_;
    }

private:
    std::string path_;
    std::string role_;
    Alpha alpha_;
    ColourConversion colour_;
    std::string name_;
    std::shared_ptr<const Image> image_;
};

// One frame on its way through a run: what it is called, and once read,
// its inputs as host pictures.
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

// The channels of a pass offered to the effect: all of them; or those of
// the layer chosen, under their own names, so that the effect's second name
// scan finds them; or the three chosen, under the names its first scan
// takes (R, G, B). With --keep-channels, `kept` receives the pass's channels
// other than R, G, B and A, for the result.
std::vector<NamedChannel> offered_channels(std::vector<NamedChannel> all, const RenderOptions& o,
                                           const std::string& file, bool named, std::vector<NamedChannel>& kept) {
    std::vector<std::string> names;
    for (const NamedChannel& c : all) names.push_back(c.name);
    if (o.keep_channels)
        for (const NamedChannel& c : all)
            if (c.name != "R" && c.name != "G" && c.name != "B" && c.name != "A") kept.push_back(c);
    if (o.uv_layer.empty() && o.uv_channels.empty()) return all;
    const std::string option = o.uv_layer.empty() ? "--uv-channels" : "--uv-layer";
    if (!named)
        throw FileError("UV pass '" + file + "' has no named channels for " + option +
                        " to choose from (only EXR has)");
    std::vector<NamedChannel> offered;
    if (!o.uv_layer.empty()) {
        const std::vector<std::string> own = layer_channels(names, o.uv_layer);
        for (NamedChannel& c : all)
            if (std::find(own.begin(), own.end(), c.name) != own.end()) offered.push_back(std::move(c));
        const std::vector<std::string> layers = uv_layers(names);
        if (std::find(layers.begin(), layers.end(), o.uv_layer) == layers.end())
            throw FileError("UV pass '" + file + "' has no layer '" + o.uv_layer + "' with U, V and mask channels (" +
                            o.uv_layer + ".R/.red, " + o.uv_layer + ".G/.green, " + o.uv_layer +
                            ".B/.blue); its layers that have them: " + list(layers) + "; its channels: " + list(names));
        return offered;
    }
    static const char* const kRoles[3] = {"R", "G", "B"};
    const std::vector<std::string> chosen = parse_uv_channels(o.uv_channels);
    for (int role = 0; role < 3; ++role) {
        const auto it = std::find(names.begin(), names.end(), chosen[role]);
        if (it == names.end())
            throw FileError("UV pass '" + file + "' has no channel '" + chosen[role] +
                            "' for --uv-channels; its channels: " + list(names));
        NamedChannel c = all[static_cast<size_t>(it - names.begin())];
        c.name = kRoles[role];
        offered.push_back(std::move(c));
    }
    return offered;
}

struct Frame {
    std::optional<int> frame;  // none for a single picture without a number
    std::string label;         // "frame 12", or the output's name
    std::string out_name;
    std::string uv_name;
    std::chrono::steady_clock::time_point started;
    bool skip = false;  // its output exists and is kept
    PixelDepth depth = PixelDepth::Float32;
    bool named = false;  // the pass names its channels
    std::vector<std::string> channel_names;
    Image input;
    std::vector<NamedChannel> channels;  // offered to the effect
    std::vector<NamedChannel> kept;      // copied into the result
    std::shared_ptr<const Image> texture;
    std::shared_ptr<const Image> glare;
    int32_t width = 0;
    int32_t height = 0;
    size_t buffer_bytes = 0;  // the frame's buffers, as read
};

}  // namespace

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
    const std::optional<Chunk> chunk = o.chunk.empty() ? std::nullopt : std::optional(parse_chunk(o.chunk));
    FrameList frames = plan_frames(o);
    if (chunk) {
        if (frames.empty())
            throw UsageError("--chunk splits a sequence: give --frames, or a UV pass name with a frame pattern");
        const int64_t all = frames.count();
        frames = FrameList::of(chunk_frames(frames, *chunk));
        if (frames.empty()) {
            if (!o.quiet)
                std::fprintf(log, "torvia: chunk %d/%d of %lld frames holds no frames\n", chunk->index, chunk->count,
                             static_cast<long long>(all));
            return RenderSummary();
        }
    }
    // One picture without a number is a list of one unnumbered frame.
    const int64_t total = frames.empty() ? 1 : frames.count();

    // The choices the tool itself makes, by the effect's own names.
    const ParamInfo& uv_source = effect.param(param(kParamUvSource).name);
    const ParamInfo& glare_amount = effect.param(param(kParamGlareAmount).name);
    const double from_channels = parse_assignment(effect.params(), assignment(UVSourceChoice::ExrChannels)).value;
    const double from_pixels = parse_assignment(effect.params(), assignment(UVSourceChoice::LayerPixels)).value;
    const ParamValue mapped = parse_assignment(effect.params(), assignment(OutputMode::MappedTexture));
    const ParamInfo& output = effect.param(param(kParamOutput).name);
    const double diagnostic_uv = parse_assignment(effect.params(), assignment(OutputMode::DiagnosticUV)).value;
    const double diagnostic_mask = parse_assignment(effect.params(), assignment(OutputMode::DiagnosticMask)).value;
    // A layer or channels chosen are EXR channels.
    if (!o.uv_layer.empty() || !o.uv_channels.empty()) {
        if (!o.uv_layer.empty() && !o.uv_channels.empty())
            throw UsageError("--uv-layer and --uv-channels both choose the UV pass's channels: give one");
        if (set_by_user.count(uv_source.index) && effect.value(uv_source.index) != from_channels)
            throw UsageError(std::string(o.uv_layer.empty() ? "--uv-channels" : "--uv-layer") +
                             " chooses EXR channels, but --set \"" + uv_source.name + "\" asks for another source");
        parse_uv_channels(o.uv_channels);  // three names, checked before any file is read
        effect.set({uv_source.index, from_channels});
        set_by_user.insert(uv_source.index);
    }
    if (o.keep_channels && output_format(o.output, PixelDepth::Float32).extension != ".exr")
        throw UsageError("--keep-channels needs an EXR result to hold the channels; -o '" + o.output + "' is not one");
    if (o.texture.empty() && effect.value(mapped.index) == mapped.value)
        throw UsageError("--texture is required for the output '" +
                         std::string(choice_text(OutputMode::MappedTexture)) + "'");

    bool warned_channels = false, warned_layer = false;
    // On a terminal a bar shows progress; in a log (a farm's, a file's) each
    // frame gets a line of its own.
    const bool frame_lines = !o.quiet && !::isatty(::fileno(log));
    Progress progress(static_cast<int>(std::min<int64_t>(total, INT32_MAX)), !o.quiet && total > 1, log);
    // The log and the bar are shared with the thread that writes frames.
    std::mutex log_mutex;
    const auto say = [&](const std::string& text) {
        const std::lock_guard lock(log_mutex);
        progress.interrupt();
        std::fprintf(log, "torvia: %s\n", text.c_str());
        std::fflush(log);
    };
    const auto frame_done = [&] {
        const std::lock_guard lock(log_mutex);
        progress.frame_done();
    };
    const auto warn = [&](const std::string& text) { say("warning: " + text); };
    if (!o.glare.empty() && effect.value(glare_amount.index) <= 0.0)
        warn("--glare has no effect while \"" + glare_amount.name + "\" is 0; add --set \"" + glare_amount.name +
             "=50\" or another amount");

    const auto texture_frame = [&](const std::optional<int>& frame) -> std::optional<int> {
        if (!frame) return frame;
        return *frame + o.texture_frame_offset;  // in range: plan_frames checked
    };
    const auto output_exists = [&](const std::string& name) {
        std::error_code ec;
        return std::filesystem::exists(name, ec);
    };
    // The frames of the run, first to last, each once.
    const auto for_each_frame = [&](const auto& body) {
        if (frames.empty()) return body(std::optional<int>());
        for (std::optional<int> f = frames.first(); f; f = frames.after(*f)) body(f);
    };

    // Colour spaces are checked against the config before any file is read.
    ColourConversion texture_colour, glare_colour, output_colour;
    if (!o.texture_colorspace.empty() || !o.glare_colorspace.empty() || !o.output_colorspace.empty()) {
        const ColourSpaces spaces(o.colorconfig);
        texture_colour = spaces.into_working(o.texture_colorspace, "--texture-colorspace");
        glare_colour = spaces.into_working(o.glare_colorspace, "--glare-colorspace");
        output_colour = spaces.out_of_working(o.output_colorspace, "--output-colorspace");
    }

    // A sequence with a missing frame fails before the first frame renders,
    // unless failed frames are to be listed at the end instead.
    if (total > 1 && !o.continue_on_error) {
        for_each_frame([&](const std::optional<int>& frame) {
            if (o.skip_existing && output_exists(name_at(o.output, frame))) return;
            for (const auto& [path, role, at] :
                 {std::tuple{&o.uv, "UV pass", frame}, std::tuple{&o.texture, "texture", texture_frame(frame)},
                  std::tuple{&o.glare, "glare", frame}}) {
                std::error_code ec;
                const std::string name = name_at(*path, at);
                if (!path->empty() && !std::filesystem::exists(name, ec))
                    throw FileError(std::string("cannot read ") + role + " '" + name + "': no such file");
            }
        });
    }

    LayerFiles textures(o.texture, "texture", o.alpha, texture_colour), glares(o.glare, "glare", o.alpha, glare_colour);
    const WriteOptions write_options{o.alpha, &output_colour};
    std::atomic<int64_t> clamped{0};  // added to by the writes
    RenderSummary summary;
    const auto cancelled = [&] { return o.cancel && o.cancel->load(); };
    const auto stop = [&] {
        const std::lock_guard lock(log_mutex);
        progress.interrupt();
        return Interrupted("interrupted; " + std::to_string(summary.frames) + " of " + std::to_string(total) +
                           " frames written");
    };
    // A frame that failed: with continue_on_error it is listed and the run
    // goes on, otherwise the error ends the run. Called in frame order.
    const auto failed = [&](const Frame& f, const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const Interrupted&) {
            throw stop();
        } catch (const std::runtime_error& e) {
            const bool per_frame = dynamic_cast<const FileError*>(&e) || dynamic_cast<const EffectError*>(&e);
            if (!o.continue_on_error || !per_frame || !f.frame) {
                // In a sequence the effect's message says which frame it was.
                if (f.frame && total > 1 && dynamic_cast<const EffectError*>(&e))
                    throw EffectError(f.label + ": " + e.what());
                throw;
            }
            if (summary.failed.empty())
                summary.failure_status = dynamic_cast<const FileError*>(&e) ? kExitFile : kExitEffect;
            summary.failed.push_back(*f.frame);
            say(f.label + ": failed: " + e.what());
            frame_done();
        }
    };

    // The frames flow through three stages at once: while one renders (on the
    // host's threads), the next one's files are read and converted, and the
    // one before it is written. At most three frames are in flight, and every
    // frame is counted, logged and reported in frame order, once its file is
    // in place. Each stage runs one frame at a time, so a frame sees exactly
    // what it would see rendered alone.
    // The frames are taken from the list one at a time, as they are read.
    std::optional<int> cursor;
    bool listed_all = false;
    const auto next_frame = [&]() -> std::optional<Frame> {
        if (listed_all) return std::nullopt;
        std::optional<int> frame;
        if (frames.empty()) {
            listed_all = true;  // one picture without a number
        } else {
            cursor = cursor ? frames.after(*cursor) : frames.first();
            if (!cursor) {
                listed_all = true;
                return std::nullopt;
            }
            frame = cursor;
        }
        Frame f;
        f.frame = frame;
        f.out_name = name_at(o.output, frame);
        f.label = frame ? "frame " + std::to_string(*frame) : "'" + f.out_name + "'";
        return f;
    };
    const auto read = [&](Frame f) {
        f.started = std::chrono::steady_clock::now();
        if (o.skip_existing && output_exists(f.out_name)) {
            f.skip = true;
            return f;
        }
        f.uv_name = name_at(o.uv, f.frame);
        // The output replaces its file only once the frame is rendered, so
        // an output that is one of the frame's inputs would destroy it.
        for (const auto& [path, role, at] :
             {std::tuple{&o.uv, "UV pass", f.frame}, std::tuple{&o.texture, "texture", texture_frame(f.frame)},
              std::tuple{&o.glare, "glare", f.frame}})
            if (!path->empty() && same_file(f.out_name, name_at(*path, at)))
                throw UsageError("-o '" + f.out_name + "' is the " + role + " '" + name_at(*path, at) +
                                 "': give the result a name of its own");
        HostPass uv = read_host_pass(f.uv_name, "UV pass", o.uv_part, o.depth);
        f.depth = uv.pixels.depth();
        f.texture = textures.get(texture_frame(f.frame), f.depth);
        f.glare = glares.get(f.frame, f.depth);
        f.named = uv.file.has_named_channels();
        f.channel_names = uv.file.channels;
        f.input = std::move(uv.pixels);
        f.channels = offered_channels(std::move(uv.channels), o, f.uv_name, f.named, f.kept);
        // What one frame takes while it is read, rendered and written: the
        // host's picture and channels, the output, and a band of the file
        // read and one written; or the file's samples whole, where it is
        // read whole.
        const size_t picture = static_cast<size_t>(f.input.row_bytes()) * f.input.height();
        f.buffer_bytes = 3 * picture + (size_t{32} << 20);
        for (const NamedChannel& c : f.channels) f.buffer_bytes += c.values.size() * sizeof(float);
        return f;
    };
    const auto start_read = [&](const std::optional<Frame>& f) {
        if (!f) return std::future<Frame>();
        return std::async(std::launch::async, read, *f);
    };

    // The write in flight, and the frame it belongs to.
    struct Writing {
        Frame frame;
        std::future<void> done;
    };
    std::optional<Writing> writing;
    // Counts a frame once its file is in place, on the thread that wrote it,
    // so that the bar and the log follow the files as they land.
    const auto written = [&](const Frame& f) {
        {
            const std::lock_guard lock(log_mutex);
            if (summary.frames == 0) {
                summary.first_output = f.out_name;
                summary.width = f.width;
                summary.height = f.height;
                summary.depth = f.depth;
            }
            ++summary.frames;
        }
        if (frame_lines) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - f.started)
                    .count();
            say(f.label + ": wrote " + f.out_name + " in " + std::to_string(ms) + " ms");
        }
        frame_done();
    };
    // Waits for the write in flight; a failed write is reported in its turn.
    const auto finish_write = [&] {
        if (!writing) return;
        Writing w = std::move(*writing);
        writing.reset();
        try {
            w.done.get();
        } catch (...) {
            failed(w.frame, std::current_exception());
        }
    };

    const auto start = std::chrono::steady_clock::now();
    std::optional<Frame> coming = next_frame();
    std::future<Frame> next = start_read(coming);
    while (coming) {
        const Frame meta = std::move(*coming);
        if (cancelled()) {
            finish_write();
            throw stop();
        }
        Frame f;
        try {
            f = next.get();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (o.continue_on_error) next = start_read(coming = next_frame());
            finish_write();
            failed(meta, error);
            continue;
        }
        // Buffers given back are kept for the frames that follow: as many
        // as a frame in flight gives back before the next one asks again,
        // so no frame maps, faults and unmaps its buffers afresh.
        if (const size_t keep = 2 * f.buffer_bytes; keep > minihost::spare_frame_memory())
            minihost::set_spare_frame_memory(keep);
        next = start_read(coming = next_frame());
        if (f.skip) {
            finish_write();
            ++summary.skipped;
            if (frame_lines) say(f.label + ": skipped, " + f.out_name + " exists");
            frame_done();
            continue;
        }

        // Files without named channels carry the pass in their pixels.
        if (!set_by_user.count(uv_source.index)) effect.set({uv_source.index, f.named ? from_channels : from_pixels});
        // A file with both bare R, G, B and a UV layer: the effect takes the
        // bare ones, which is worth saying once.
        if (f.named && o.uv_layer.empty() && o.uv_channels.empty() && !warned_layer &&
            effect.value(uv_source.index) == from_channels) {
            if (const std::string note = layer_choice_note(f.channel_names); !note.empty())
                warn("UV pass '" + f.uv_name + "': " + note);
            warned_layer = true;
        }

        Image result;
        try {
            // Without U, V and mask the effect draws nothing (the diagnostic
            // outputs show that in magenta): an error, unless a diagnostic
            // output was asked for to see it.
            if (effect.value(uv_source.index) == from_channels) {
                std::vector<std::string> offered;
                for (const NamedChannel& c : f.channels) offered.push_back(c.name);
                if (!choose_uv_channels(offered).complete()) {
                    const std::string what =
                        "UV pass '" + f.uv_name +
                        "' has no channels the effect takes as U, V and mask (R, G, B, or names ending in "
                        ".R/.red, .G/.green, .B/.blue); its channels: " +
                        list(f.named ? f.channel_names : std::vector<std::string>{}) +
                        (f.named ? "" : " (the format has no named channels)");
                    const bool diagnostic =
                        effect.value(output.index) == diagnostic_uv || effect.value(output.index) == diagnostic_mask;
                    if (!diagnostic)
                        throw FileError(what +
                                        (f.named ? "; --uv-layer NAME or --uv-channels U,V,MASK picks them" : "") +
                                        ", and --set \"" + uv_source.name + "=" + format_value(uv_source, from_pixels) +
                                        "\" reads the pass from its pixels");
                    if (!warned_channels)
                        warn(what + ". The frame shows the missing pass; --set \"" + uv_source.name + "=" +
                             format_value(uv_source, from_pixels) + "\" reads the pass from its pixels");
                    warned_channels = true;
                }
            }
            result = effect.render(std::move(f.input), std::move(f.channels), f.texture, f.glare);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            finish_write();
            failed(f, error);
            continue;
        }
        // The frame's inputs are done with; only its result goes on.
        f.input = Image();
        f.texture.reset();
        f.glare.reset();
        f.width = result.width();
        f.height = result.height();
        finish_write();
        Writing w{f, {}};
        w.done = std::async(std::launch::async, [&, f = std::move(f), image = std::move(result)]() mutable {
            WriteOptions options = write_options;
            options.extra = &f.kept;
            clamped += write_image(f.out_name, image, options);
            effect.recycle(std::move(image));
            written(f);
        });
        writing = std::move(w);
    }
    finish_write();
    if (cancelled()) throw stop();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) summary.peak_bytes = int64_t{usage.ru_maxrss} * 1024;
    if (const int64_t n = clamped.load(); n > 0)
        warn("'" + o.output + "' holds 8 bits per channel: " + std::to_string(n) + (n == 1 ? " value" : " values") +
             " of the 32-bit float results lay outside 0..1 and were clamped");
    if (!summary.failed.empty()) {
        std::string failed;
        for (size_t i = 0; i < summary.failed.size(); ++i)
            failed += (i ? ", " : "") + std::to_string(summary.failed[i]);
        say(std::to_string(summary.failed.size()) + " of " + std::to_string(total) + " frames failed: " + failed);
    }
    return summary;
}

}  // namespace velora::cli
