#include "cli/layer_readers.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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

std::string display_encoding(const imageio::FileImage& file) {
    std::string tag = file.colorspace;
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tag.empty()) return file.stored == imageio::StoredType::UInt8 ? "8 bits with no colour tag" : std::string();
    if (tag.find("lin") != std::string::npos) return {};  // "lin_srgb", "Linear Rec.709": linear values
    // The display encodings OpenImageIO and OpenColorIO configs name.
    for (const char* display : {"srgb", "gamma", "rec709", "g22", "g24", "g18", "bt1886", "display"})
        if (tag.find(display) != std::string::npos) return file.colorspace;
    return {};
}

std::shared_ptr<const Image> LayerFile::get(const std::optional<int>& frame, PixelDepth depth) {
    if (path_.empty()) return nullptr;
    const std::string name = frame_name(path_, frame);
    if (!image_ || name != name_ || depth != image_->depth()) {
        FileImage file = read_image(name, role_, -1, Holding{depth, false, static_cast<bool>(colour_)});
        require_colour(file, role_);
        display_ = colour_ ? std::string() : display_encoding(file);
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

OfferedPass offered_channels(std::vector<NamedChannel> all, const RenderPlan& plan, const imageio::FileImage& file,
                             std::vector<NamedChannel>& kept, const std::string& view) {
    const RenderOptions& o = plan.options;
    if (o.keep_channels)
        for (const NamedChannel& c : all)
            if (c.name != "R" && c.name != "G" && c.name != "B" && c.name != "A") kept.push_back(c);
    return offer_pass_channels(std::move(all), {o.uv_layer, o.uv_channels, view.empty() ? o.view : view, !view.empty()},
                               file.path, file.has_named_channels(), imageio::header_views(file.header.get()),
                               imageio::several_parts(file));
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
    if (f.texture) f.texture_display = textures_.display_referred(), f.texture_name = textures_.name();
    if (f.glare) f.glare_display = glares_.display_referred(), f.glare_name = glares_.name();
    f.named = uv.file.has_named_channels();
    f.channel_names = uv.file.channels;
    f.input = std::move(uv.pixels);
    // A multi-view result: every view after the first lent its own channels.
    if (o.view == kAllViews) {
        const std::vector<std::string> header_views = imageio::header_views(uv.file.header.get());
        const std::vector<std::string> views = file_views(uv.file.channels, header_views);
        if (!f.named || views.empty())
            throw imageio::FileError("UV pass '" + f.uv_name +
                                     "' has no views for --view all to write (it is not a multi-view EXR)");
        f.view = views.front();
        for (size_t i = 1; i < views.size(); ++i) {
            OfferedPass v = lend_view_channels(uv.channels, {o.uv_layer, o.uv_channels, views[i], true}, f.uv_name,
                                               header_views, imageio::several_parts(uv.file));
            f.views.push_back({views[i], std::move(v.channels), v.effect_finds_uv, v.no_mask, {}});
        }
    }
    OfferedPass offered = offered_channels(std::move(uv.channels), plan_, uv.file, f.kept, f.view);
    // The result's own views take the names of the pass's channels of those
    // views ("right.R"), which are not kept beside them.
    std::erase_if(f.kept, [&](const NamedChannel& c) {
        return std::any_of(f.views.begin(), f.views.end(), [&](const ViewInputs& v) {
            return c.name.size() == v.name.size() + 2 && c.name.starts_with(v.name + ".") &&
                   std::string_view("RGBA").find(c.name.back()) != std::string_view::npos;
        });
    });
    f.channels = std::move(offered.channels);
    f.effect_finds_uv = offered.effect_finds_uv;
    f.u_lent_as = std::move(offered.u_lent_as);
    f.v_lent_as = std::move(offered.v_lent_as);
    f.mask_lent_as = std::move(offered.mask_lent_as);
    f.mask_name = std::move(offered.mask_name);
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
    // Each further view: a copy of the picture, its result and its channels.
    for (const ViewInputs& v : f.views) {
        f.buffer_bytes += 2 * picture;
        for (const NamedChannel& c : v.channels) f.buffer_bytes += c.values.size() * sizeof(float);
    }
    return f;
}

}  // namespace velora::cli
