#include "cli/layer_readers.h"

namespace velora::cli {

using imageio::output_format;

using imageio::read_image;

using imageio::read_host_pass;

using imageio::Holding;

using imageio::to_host;

using imageio::require_colour;

using imageio::reads_premultiplied;

using imageio::convert_colour;

using imageio::HostPass;

using imageio::FileImage;

std::string name_list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

std::shared_ptr<const Image> LayerFile::get(const std::optional<int>& frame, PixelDepth depth) {
    if (path_.empty()) return nullptr;
    const std::string name = frame_name(path_, frame);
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

OfferedPass offered_channels(std::vector<NamedChannel> all, const RenderPlan& plan, const std::string& file, bool named,
                             std::vector<NamedChannel>& kept) {
    const RenderOptions& o = plan.options;
    if (o.keep_channels)
        for (const NamedChannel& c : all)
            if (c.name != "R" && c.name != "G" && c.name != "B" && c.name != "A") kept.push_back(c);
    return offer_pass_channels(std::move(all), o.uv_layer, o.uv_channels, file, named);
}

LayerReaders::LayerReaders(const RenderPlan& plan)
    : plan_(plan), textures_(plan.options.texture, "texture", plan.options.alpha, plan.texture_colour),
      glares_(plan.options.glare, "glare", plan.options.alpha, plan.glare_colour) {}

FrameInputs LayerReaders::read(const std::optional<int>& frame) {
    const RenderOptions& o = plan_.options;
    FrameInputs f;
    f.uv_name = frame_name(o.uv, frame);
    // An EXR result keeps the pass's overscan; a glare picture is laid over
    // the display window, so with one the picture is that window.
    const bool overscan = plan_.exr_result && o.glare.empty();
    HostPass uv = read_host_pass(f.uv_name, "UV pass", o.uv_part, o.depth, overscan);
    if (uv.file.cut_pixels > 0 && !told_cut_) {
        const int64_t n = uv.file.cut_pixels;
        f.cut = std::to_string(n) + (n == 1 ? " pixel" : " pixels") +
                " of its data window lie outside its display window and are left out: " +
                (plan_.exr_result ? std::string("with --glare the result is the display window, which the glare covers")
                                  : "a " + output_format(o.output, PixelDepth::Float32).extension.substr(1) +
                                        " result holds the display window only (an EXR result keeps the data "
                                        "window)");
        told_cut_ = true;
    }
    f.header = uv.file.header;
    f.depth = uv.pixels.depth();
    f.texture = textures_.get(plan_.texture_frame(frame), f.depth);
    f.glare = glares_.get(frame, f.depth);
    f.named = uv.file.has_named_channels();
    f.channel_names = uv.file.channels;
    f.input = std::move(uv.pixels);
    OfferedPass offered = offered_channels(std::move(uv.channels), plan_, f.uv_name, f.named, f.kept);
    f.channels = std::move(offered.channels);
    f.no_mask = offered.no_mask;
    f.choice = offered.choice;
    f.channel_line = std::move(offered.line);
    if (!checked_doubt_) {
        f.doubt = bare_rgb_doubt(offered.choice, f.channels, f.input.width(), f.input.height());
        f.pixels_doubt = f.named ? std::string() : pixels_doubt(f.input);
        checked_doubt_ = true;
    }
    // What one frame takes while it is read, rendered and written: the
    // host's picture and channels, the output, and a band of the file read
    // and one written; or the file's samples whole, where it is read whole.
    const size_t picture = static_cast<size_t>(f.input.row_bytes()) * f.input.height();
    f.buffer_bytes = 3 * picture + (size_t{32} << 20);
    for (const NamedChannel& c : f.channels) f.buffer_bytes += c.values.size() * sizeof(float);
    return f;
}

}  // namespace velora::cli
