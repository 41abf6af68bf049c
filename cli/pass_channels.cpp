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

std::vector<std::string> choice_options(const ChannelChoice& c) {
    std::vector<std::string> out;
    if (!c.view.empty() && !c.view_by_default) out.push_back("--view " + c.view);
    const UVChannelNames& t = c.taken;
    const std::string named = "--uv-channels " + t.u + "," + t.v + (t.mask.empty() ? "" : "," + t.mask);
    if (c.source == ChannelSource::Layer) out.push_back(c.layer.empty() ? named : "--uv-layer " + c.layer);
    if (c.source == ChannelSource::Named) out.push_back(named);
    return out;
}

std::string choice_line(const ChannelChoice& c, const std::vector<std::string>& names, bool every_view) {
    if (!c.error.empty() || c.taken.u.empty()) return {};
    const UVChannelNames& t = c.taken;
    // Several UV layers: every one named, and why this one.
    std::string layers;
    if (c.uv_layers.size() > 1) {
        const std::string taken = c.source == ChannelSource::Layer && !c.layer.empty() ? c.layer : layer_of(t.u);
        const std::string why = c.source == ChannelSource::AsTheyAre ? "as the effect's own name scan finds it"
                                : !c.by_default                      ? "as asked"
                                : c.stated_order                     ? "as the first in the file's order"
                                                 : "as the first by name (the file states no order)";
        layers = "; UV layers: " + list(c.uv_layers) + "; '" + taken + "' taken " + why;
    }
    std::string view;
    if (every_view) view = "; views " + list(c.views) + ", each into the result";
    else if (!c.views.empty())
        view = "; view '" + c.view + "' of " + list(c.views) + (c.view_by_default ? " (the first)" : "") +
               ", --view NAME or --view all takes others";
    if (c.source == ChannelSource::AsTheyAre) {
        const std::vector<UVLayer> found = uv_layers(names);
        const bool other = std::any_of(found.begin(), found.end(),
                                       [&](const UVLayer& l) { return !(l.channels == t) && !l.layer.empty(); });
        if (!other && view.empty() && layers.empty()) return {};
        return "took " + taken_text(c) + view + layers + "; --uv-layer NAME or --uv-channels U,V[,MASK] takes others";
    }
    const std::string no_mask = t.mask.empty() ? "; no coverage channel, so \"Mask from=None\"" : "";
    const std::string others = c.bare_rgb && !(t.u == "R" && t.v == "G") ? "--uv-channels R,G,B takes the bare R, G, B"
                                                                         : "--uv-channels U,V[,MASK] takes others";
    return "took " + taken_text(c) + view + layers + no_mask + "; " + others;
}

namespace {

// The choice among a file's named channels and the line saying it; throws
// FileError for one the file cannot give.
OfferedPass choose_offered(const std::vector<NamedChannel>& all, const ChannelOptions& asked, const std::string& file,
                           const std::vector<std::string>& views, bool stated_order) {
    OfferedPass out;
    std::vector<std::string> names;
    for (const NamedChannel& c : all) names.push_back(c.name);
    const char* flag = !asked.uv_layer.empty() ? "--uv-layer" : !asked.uv_channels.empty() ? "--uv-channels" : "--view";
    ChannelRequest request;
    request.uv_layer = asked.uv_layer;
    request.uv_channels = asked.uv_channels;
    request.view = asked.view;
    request.stated_views = views;
    request.stated_order = stated_order;
    out.choice = choose_pass_channels(names, request);
    const ChannelChoice& c = out.choice;
    switch (c.problem) {
        case ChoiceProblem::None: break;
        case ChoiceProblem::NoSuchView:
            throw FileError("UV pass '" + file + "' has " + c.error + " for --view; its views: " + list(c.views));
        case ChoiceProblem::NoViews:
            throw FileError("UV pass '" + file +
                            "' has no views for --view to choose from (it is not a multi-view EXR)");
        case ChoiceProblem::SeveralUVLayers: {
            std::vector<std::string> within;
            for (const std::string& l : c.uv_layers)
                if (l.starts_with(asked.uv_layer + ".")) within.push_back(l);
            throw FileError("UV pass '" + file + "' has " + c.error + " for --uv-layer: " + list(within) +
                            "; name one of them");
        }
        default: {
            std::vector<std::string> layers;
            for (const UVLayer& l : uv_layers(names))
                if (!l.layer.empty()) layers.push_back(l.layer);
            throw FileError("UV pass '" + file + "' has " + c.error + " for " + flag +
                            "; its UV layers: " + list(layers) + "; its channels: " + list(names));
        }
    }
    out.line = choice_line(c, names, asked.every_view);
    if (c.source == ChannelSource::AsTheyAre) {
        out.effect_finds_uv = !c.taken.u.empty();
        out.u_lent_as = c.taken.u;
        out.v_lent_as = c.taken.v;
        out.mask_lent_as = out.mask_name = c.taken.mask;
    }
    return out;
}

// The channels taken, copied from `all` under the names the effect's first
// scan finds; a plane of ones stands in for a missing coverage.
void lend_taken(OfferedPass& out, const std::vector<NamedChannel>& all) {
    const ChannelChoice& c = out.choice;
    const auto lend = [&](const std::string& name, const char* as) {
        const auto it = std::find_if(all.begin(), all.end(), [&](const NamedChannel& ch) { return ch.name == name; });
        NamedChannel ch = *it;
        ch.name = as;
        out.channels.push_back(std::move(ch));
    };
    lend(c.taken.u, "R");
    lend(c.taken.v, "G");
    if (!c.taken.mask.empty()) {
        lend(c.taken.mask, "B");
        out.mask_lent_as = "B";
        out.mask_name = c.taken.mask;
    } else {
        out.no_mask = true;
        out.channels.push_back(NamedChannel{"B", minihost::FrameFloats(out.channels.front().values.size(), 1.0f)});
    }
    out.u_lent_as = "R";
    out.v_lent_as = "G";
    out.effect_finds_uv = true;
}

}  // namespace

OfferedPass offer_pass_channels(std::vector<NamedChannel> all, const ChannelOptions& asked, const std::string& file,
                                bool named, const std::vector<std::string>& views, bool stated_order) {
    if (!named) {
        const char* flag = !asked.uv_layer.empty()      ? "--uv-layer"
                           : !asked.uv_channels.empty() ? "--uv-channels"
                                                        : "--view";
        if (!asked.uv_layer.empty() || !asked.uv_channels.empty() || !asked.view.empty())
            throw FileError("UV pass '" + file + "' has no named channels for " + flag +
                            " to choose from (only EXR has)");
        OfferedPass out;
        out.channels = std::move(all);
        return out;
    }
    OfferedPass out = choose_offered(all, asked, file, views, stated_order);
    if (out.choice.source == ChannelSource::AsTheyAre) out.channels = std::move(all);
    else lend_taken(out, all);
    return out;
}

OfferedPass lend_view_channels(const std::vector<NamedChannel>& all, const ChannelOptions& asked,
                               const std::string& file, const std::vector<std::string>& views, bool stated_order) {
    OfferedPass out = choose_offered(all, asked, file, views, stated_order);
    if (out.choice.source == ChannelSource::AsTheyAre) out.channels = all;
    else lend_taken(out, all);
    return out;
}

std::string bare_rgb_doubt(const ChannelChoice& choice, const std::vector<NamedChannel>& offered, int32_t width,
                           int32_t height) {
    const UVChannelNames& t = choice.taken;
    if (!(t.u == "R" && t.v == "G")) return {};
    const auto plane = [&](const std::string& name) {
        PlaneView p;
        for (const NamedChannel& c : offered)
            if (c.name == name && c.values.size() == static_cast<size_t>(width) * height)
                p = float_plane(c.values.data(), width, height);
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
    PixelView view;
    view.data = pixels.data();
    view.row_bytes = pixels.row_bytes();
    view.width = pixels.width();
    view.height = pixels.height();
    view.depth = pixels.depth();
    const auto plane = [&](int channel) { return channel_plane(view, channel); };  // A, R, G, B in memory
    UVSource source;
    source.u = plane(1);
    source.v = plane(2);
    source.mask = plane(3);
    return judge_uv_likeness(source, MaskFrom::BlueChannel).not_uv;
}

}  // namespace velora::cli
