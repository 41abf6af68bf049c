#include "cli/inspect_command.h"

#include <algorithm>

#include "cli/errors.h"
#include "cli/frames.h"
#include "cli/pass_channels.h"
#include "cli/terminal_text.h"
#include "imageio/image_file.h"
#include "inspect/inspect.h"

namespace velora::cli {
namespace {

// The heatmap as an opaque 8-bit host picture for the image writer.
imageio::Image heatmap_picture(const Heatmap& h) {
    imageio::Image img(h.width, h.height, PixelDepth::Bits8);
    for (int32_t y = 0; y < h.height; ++y)
        for (int32_t x = 0; x < h.width; ++x) {
            const uint8_t* c = &h.rgb[(static_cast<size_t>(y) * h.width + x) * 3];
            img.set(x, y, 0, 255);
            for (int k = 0; k < 3; ++k) img.set(x, y, k + 1, c[k]);
        }
    return img;
}

// The frame of the run: --frame, else the first file the pass's pattern
// matches; none for a plain name.
std::optional<int> chosen_frame(const InspectOptions& o) {
    const std::optional<cli::FramePattern> pattern = cli::find_pattern(o.pass);
    if (!pattern) {
        if (o.frame)
            throw cli::UsageError("--frame " + std::to_string(*o.frame) + ": '" + o.pass +
                                  "' has no frame pattern (#### or %04d)");
        return std::nullopt;
    }
    if (o.frame) return o.frame;
    const std::vector<int> found = cli::existing_frames(*pattern);
    if (found.empty())
        throw imageio::FileError("cannot read UV pass '" + o.pass + "': no files match the frame pattern");
    return found.front();
}

// Where the channels taken all come from one part other than the first, the
// options that read that part alone and choose within it.
std::vector<std::string> part_options(const imageio::FileImage& file, const ChannelChoice& choice) {
    if (choice.source == ChannelSource::AsTheyAre || file.channel_parts.size() != file.channels.size()) return {};
    int part = -1;
    for (const std::string* name : {&choice.taken.u, &choice.taken.v, &choice.taken.mask}) {
        if (name->empty()) continue;
        const auto it = std::find(file.channels.begin(), file.channels.end(), *name);
        const int p = file.channel_parts[static_cast<size_t>(it - file.channels.begin())];
        if (part >= 0 && p != part) return {};
        part = p;
    }
    if (part <= 0) return {};
    std::vector<std::string> own;
    for (size_t i = 0; i < file.channels.size(); ++i)
        if (file.channel_parts[i] == part) own.push_back(file.part_channel_names[i]);
    std::vector<std::string> options{"--uv-part " + std::to_string(part)};
    for (const std::string& within : cli::choice_options(choose_pass_channels(own))) options.push_back(within);
    return options;
}

// What the analysis holds beside the pass's pixels and channels, per pixel,
// at its peak: the samples it fetches (U, V, mask and straight U and V), the
// channels offered as the effect takes them, the values the quantisation
// sorts, and with a texture the footprint's axes and their sorted copies.
// Measured at 4096 x 4096 (47 and 63 bytes), with a margin.
constexpr double kAnalysisBytesPerPixel = 56;
constexpr double kTexelBytesPerPixel = 16;

}  // namespace

void run_inspect(const InspectOptions& o, std::FILE* out, std::FILE* log) {
    if (!o.heatmap.empty() && o.texture.empty())
        throw cli::UsageError("--heatmap needs --texture: texels per pixel depend on the texture's size");
    if (!o.uv_layer.empty() && !o.uv_channels.empty())
        throw cli::UsageError("--uv-layer and --uv-channels both choose the UV pass's channels: give one");
    const std::optional<int> frame = chosen_frame(o);
    const std::string pass_name = frame ? cli::name_for_frame(o.pass, *frame) : o.pass;
    const std::string texture_name = frame && !o.texture.empty() ? cli::name_for_frame(o.texture, *frame) : o.texture;
    if (!o.heatmap.empty())
        for (const auto& [input, role] : {std::pair{&pass_name, "UV pass"}, std::pair{&texture_name, "texture"}})
            if (imageio::same_file(o.heatmap, *input))
                throw cli::UsageError("--heatmap '" + o.heatmap + "' is the " + role + " '" + *input +
                                      "': give the heatmap a name of its own");
    if (!o.heatmap.empty()) imageio::output_format(o.heatmap, PixelDepth::Bits8);  // a known extension, before any work

    // The pass reaches the analysis as it would reach the effect: host pixels
    // at the file's own depth, and for files that name their channels, the
    // channels `torvia render` would offer. It is read as render reads it, a
    // band of the file's samples at a time, and the analysis's own buffers
    // are counted with it against the memory limit.
    imageio::HostPass pass =
        imageio::read_host_pass(pass_name, "UV pass", o.uv_part, std::nullopt, false,
                                kAnalysisBytesPerPixel + (o.texture.empty() ? 0 : kTexelBytesPerPixel));
    const imageio::FileImage& file = pass.file;
    const imageio::Image& pixels = pass.pixels;
    const bool named = file.has_named_channels();
    const cli::OfferedPass offered =
        cli::offer_pass_channels(std::move(pass.channels), {o.uv_layer, o.uv_channels, o.view}, pass_name, named,
                                 imageio::header_views(file.header.get()), imageio::several_parts(file));

    InspectInput in;
    in.pixels.data = pixels.data();
    in.pixels.row_bytes = pixels.row_bytes();
    in.pixels.width = pixels.width();
    in.pixels.height = pixels.height();
    in.pixels.depth = pixels.depth();
    in.mask_implied_none = offered.no_mask;
    if (offered.choice.source != ChannelSource::AsTheyAre) in.file_channels = file.channels;
    const UVChannelNames& taken = offered.choice.taken;
    for (const imageio::NamedChannel& c : offered.channels) {
        PassChannel pc;
        pc.name = c.name;
        if (offered.choice.source != ChannelSource::AsTheyAre)
            pc.file_name = c.name == "R"        ? taken.u
                           : c.name == "G"      ? taken.v
                           : taken.mask.empty() ? "none: 1"
                                                : taken.mask;
        pc.plane.data = c.values.empty() ? nullptr : reinterpret_cast<const unsigned char*>(c.values.data());
        pc.plane.pixel_stride = 4;
        pc.plane.row_bytes = 4 * static_cast<int64_t>(file.width);
        pc.plane.width = file.width;
        pc.plane.height = file.height;
        pc.plane.depth = PixelDepth::Float32;
        in.channels.push_back(std::move(pc));
    }
    std::string texture_colorspace;
    if (!o.texture.empty()) {
        // Only the texture's size matters: its pixels are not read.
        const imageio::FileImage texture = imageio::read_image_header(texture_name, "texture");
        in.texture_width = texture.width;
        in.texture_height = texture.height;
        texture_colorspace = texture.colorspace;
    }

    const InspectReport report = inspect_pass(in);
    ReportNames names{o.pass, o.texture, texture_colorspace};
    names.channel_choice = offered.line;
    names.verbose = o.verbose;
    // The command reads what was analysed: the same frame, part and channels.
    if (o.frame) names.options.push_back("--frames " + std::to_string(*o.frame));
    std::vector<std::string> selection;
    if (o.uv_part >= 0) selection.push_back("--uv-part " + std::to_string(o.uv_part));
    if (o.uv_part < 0) selection = part_options(file, offered.choice);
    if (selection.empty() || o.uv_part >= 0)
        for (const std::string& c : cli::choice_options(offered.choice)) selection.push_back(c);
    names.options.insert(names.options.end(), selection.begin(), selection.end());
    // A result of the pass's own kind: float passes keep float in EXR.
    const std::string extension = file.stored == imageio::StoredType::Float ? "exr" : "png";
    names.output = std::string(frame ? "out.####." : "out.") + extension;

    // JSON escapes its strings itself; the report's names are shown with
    // their control characters escaped, its own lines kept.
    const std::string text =
        o.json ? format_json(report, names) : cli::terminal_text(format_report(report, names), cli::LineBreaks::Keep);
    std::fputs(text.c_str(), out);

    if (!o.heatmap.empty()) {
        if (report.texel_map.width == 0) {
            std::fprintf(log, "torvia: warning: no UV pass found, so no heatmap was written\n");
            return;
        }
        imageio::write_image(o.heatmap, heatmap_picture(draw_heatmap(report.texel_map)));
        if (!o.json) std::fprintf(out, "\nHeatmap: %s\n%s", cli::terminal_text(o.heatmap).c_str(), heatmap_legend());
    }
}

}  // namespace velora::cli
