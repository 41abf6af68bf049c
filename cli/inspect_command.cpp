#include "cli/inspect_command.h"

#include "imageio/errors.h"
#include "imageio/image_file.h"
#include "inspect/inspect.h"

namespace velora {
namespace {

// The heatmap as an opaque 8-bit host picture for the image writer.
cli::Image heatmap_picture(const Heatmap& h) {
    cli::Image img(h.width, h.height, PixelDepth::Bits8);
    for (int32_t y = 0; y < h.height; ++y)
        for (int32_t x = 0; x < h.width; ++x) {
            const uint8_t* c = &h.rgb[(static_cast<size_t>(y) * h.width + x) * 3];
            img.set(x, y, 0, 255);
            for (int k = 0; k < 3; ++k) img.set(x, y, k + 1, c[k]);
        }
    return img;
}

}  // namespace

void run_inspect(const InspectOptions& o, std::FILE* out, std::FILE* log) {
    if (!o.heatmap.empty() && o.texture.empty())
        throw cli::UsageError("--heatmap needs --texture: texels per pixel depend on the texture's size");
    if (!o.heatmap.empty())
        for (const auto& [input, role] : {std::pair{&o.pass, "UV pass"}, std::pair{&o.texture, "texture"}})
            if (cli::same_file(o.heatmap, *input))
                throw cli::UsageError("--heatmap '" + o.heatmap + "' is the " + role + " '" + *input +
                                      "': give the heatmap a name of its own");
    if (!o.heatmap.empty()) cli::output_format(o.heatmap, PixelDepth::Bits8);  // a known extension, before any work

    // The pass reaches the analysis as it would reach the effect: host pixels
    // at the file's own depth, and for files that name their channels, every
    // channel under its own name.
    const cli::FileImage file = cli::read_image(o.pass, "UV pass", o.uv_part);
    const cli::Image pixels = cli::to_host(file, file.natural_depth());
    const std::vector<cli::NamedChannel> named =
        file.has_named_channels() ? cli::named_channels(file) : std::vector<cli::NamedChannel>{};

    InspectInput in;
    in.pixels.data = pixels.data();
    in.pixels.row_bytes = pixels.row_bytes();
    in.pixels.width = pixels.width();
    in.pixels.height = pixels.height();
    in.pixels.depth = pixels.depth();
    for (const cli::NamedChannel& c : named) {
        PassChannel pc;
        pc.name = c.name;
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
        const cli::FileImage texture = cli::read_image(o.texture, "texture");
        in.texture_width = texture.width;
        in.texture_height = texture.height;
        texture_colorspace = texture.colorspace;
    }

    const InspectReport report = inspect_pass(in);
    const ReportNames names{o.pass, o.texture, texture_colorspace};
    const std::string text = o.json ? format_json(report, names) : format_report(report, names);
    std::fputs(text.c_str(), out);

    if (!o.heatmap.empty()) {
        if (report.texel_map.width == 0) {
            std::fprintf(log, "torvia: warning: no UV pass found, so no heatmap was written\n");
            return;
        }
        cli::write_image(o.heatmap, heatmap_picture(draw_heatmap(report.texel_map)));
        if (!o.json) std::fprintf(out, "\nHeatmap: %s\n%s", o.heatmap.c_str(), heatmap_legend());
    }
}

}  // namespace velora
