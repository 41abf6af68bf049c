#include "cli/layer_readers.h"

#include <algorithm>

#include "inspect/channels.h"

namespace velora::cli {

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

std::vector<NamedChannel> offered_channels(std::vector<NamedChannel> all, const RenderPlan& plan,
                                           const std::string& file, bool named, std::vector<NamedChannel>& kept) {
    const RenderOptions& o = plan.options;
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
                            ".B/.blue); its layers that have them: " + name_list(layers) +
                            "; its channels: " + name_list(names));
        return offered;
    }
    static const char* const kRoles[3] = {"R", "G", "B"};
    for (int role = 0; role < 3; ++role) {
        const auto it = std::find(names.begin(), names.end(), plan.uv_channels[role]);
        if (it == names.end())
            throw FileError("UV pass '" + file + "' has no channel '" + plan.uv_channels[role] +
                            "' for --uv-channels; its channels: " + name_list(names));
        NamedChannel c = all[static_cast<size_t>(it - names.begin())];
        c.name = kRoles[role];
        offered.push_back(std::move(c));
    }
    return offered;
}

LayerReaders::LayerReaders(const RenderPlan& plan)
    : plan_(plan), textures_(plan.options.texture, "texture", plan.options.alpha, plan.texture_colour),
      glares_(plan.options.glare, "glare", plan.options.alpha, plan.glare_colour) {}

FrameInputs LayerReaders::read(const std::optional<int>& frame) {
    const RenderOptions& o = plan_.options;
    FrameInputs f;
    f.uv_name = frame_name(o.uv, frame);
    HostPass uv = read_host_pass(f.uv_name, "UV pass", o.uv_part, o.depth);
    f.depth = uv.pixels.depth();
    f.texture = textures_.get(plan_.texture_frame(frame), f.depth);
    f.glare = glares_.get(frame, f.depth);
    f.named = uv.file.has_named_channels();
    f.channel_names = uv.file.channels;
    f.input = std::move(uv.pixels);
    f.channels = offered_channels(std::move(uv.channels), plan_, f.uv_name, f.named, f.kept);
    // What one frame takes while it is read, rendered and written: the
    // host's picture and channels, the output, and a band of the file read
    // and one written; or the file's samples whole, where it is read whole.
    const size_t picture = static_cast<size_t>(f.input.row_bytes()) * f.input.height();
    f.buffer_bytes = 3 * picture + (size_t{32} << 20);
    for (const NamedChannel& c : f.channels) f.buffer_bytes += c.values.size() * sizeof(float);
    return f;
}

}  // namespace velora::cli
