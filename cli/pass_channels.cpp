#include "cli/pass_channels.h"

#include <algorithm>

#include "inspect/uv_likeness.h"

namespace velora::cli {

using imageio::FileError;
namespace {

std::string list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

}  // namespace

OfferedPass offer_pass_channels(std::vector<NamedChannel> all, const std::string& uv_layer,
                                const std::string& uv_channels, const std::string& file, bool named) {
    OfferedPass out;
    std::vector<std::string> names;
    for (const NamedChannel& c : all) names.push_back(c.name);
    if (!named) {
        if (!uv_layer.empty() || !uv_channels.empty())
            throw FileError("UV pass '" + file + "' has no named channels for " +
                            (uv_layer.empty() ? "--uv-channels" : "--uv-layer") + " to choose from (only EXR has)");
        out.channels = std::move(all);
        return out;
    }
    out.choice = choose_pass_channels(names, uv_layer, uv_channels);
    const ChannelChoice& c = out.choice;
    if (!c.error.empty()) {
        std::vector<std::string> layers;
        for (const UVLayer& l : uv_layers(names))
            if (!l.layer.empty()) layers.push_back(l.layer);
        throw FileError("UV pass '" + file + "' has " + c.error + " for " +
                        (uv_layer.empty() ? "--uv-channels" : "--uv-layer") + "; its UV layers: " + list(layers) +
                        "; its channels: " + list(names));
    }
    out.line = choice_line(c, names);
    if (c.source == ChannelSource::AsTheyAre) {
        out.channels = std::move(all);
        return out;
    }
    // The channels taken, as the names the effect's first scan takes.
    const auto take = [&](const std::string& name, const char* as) {
        const auto it = std::find(names.begin(), names.end(), name);
        NamedChannel ch = all[static_cast<size_t>(it - names.begin())];
        ch.name = as;
        out.channels.push_back(std::move(ch));
    };
    take(c.taken.u, "R");
    take(c.taken.v, "G");
    if (!c.taken.mask.empty()) {
        take(c.taken.mask, "B");
    } else {
        out.no_mask = true;
        out.channels.push_back(NamedChannel{"B", minihost::FrameFloats(out.channels.front().values.size(), 1.0f)});
    }
    return out;
}

std::string bare_rgb_doubt(const ChannelChoice& choice, const std::vector<NamedChannel>& offered, int32_t width,
                           int32_t height) {
    const UVChannelNames& t = choice.taken;
    if (!(t.u == "R" && t.v == "G")) return {};
    const auto plane = [&](const std::string& name) {
        PlaneView p;
        for (const NamedChannel& c : offered)
            if (c.name == name && c.values.size() == static_cast<size_t>(width) * height) {
                p.data = reinterpret_cast<const unsigned char*>(c.values.data());
                p.pixel_stride = 4;
                p.row_bytes = 4 * static_cast<int64_t>(width);
                p.width = width;
                p.height = height;
            }
        return p;
    };
    UVSource source;
    source.u = plane("R");
    source.v = plane("G");
    source.mask = plane("B");
    if (source.u.data == nullptr || source.v.data == nullptr) return {};
    const MaskFrom mask = source.mask.data == nullptr || t.mask.empty() ? MaskFrom::None : MaskFrom::BlueChannel;
    return judge_uv_likeness(source, mask).not_uv;
}

std::string pixels_doubt(const Image& pixels) {
    if (pixels.data() == nullptr) return {};
    const int64_t size = pixels.depth() == PixelDepth::Float32 ? 4 : pixels.depth() == PixelDepth::Bits16 ? 2 : 1;
    const auto plane = [&](int channel) {  // channels in memory order A, R, G, B
        PlaneView p;
        p.data = pixels.data() + channel * size;
        p.pixel_stride = 4 * size;
        p.row_bytes = pixels.row_bytes();
        p.width = pixels.width();
        p.height = pixels.height();
        p.depth = pixels.depth();
        return p;
    };
    UVSource source;
    source.u = plane(1);
    source.v = plane(2);
    source.mask = plane(3);
    return judge_uv_likeness(source, MaskFrom::BlueChannel).not_uv;
}

}  // namespace velora::cli
