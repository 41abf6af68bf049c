// Which of a file's named channels a host hands the effect as its UV pass.
// The effect's own name scans (model/uv_source.h) take bare R, G, B before a
// layer, so a file holding a beauty beside a UV layer would give it the
// beauty; the host that offers the channels makes the choice instead: a
// complete UV layer by default, or what the user names. Names only, so that
// the command line and the pass analysis choose alike.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/uv_source.h"

namespace velora {

// The part of a channel name before its last '.': "uv" for "uv.R",
// "ViewLayer.UV" for "ViewLayer.UV.U", empty for "R".
inline std::string layer_of(std::string_view channel) {
    const size_t dot = channel.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(channel.substr(0, dot));
}

// The channels of one layer, in the file's order: "uv" gives uv.R and
// uv.depth, not uv.sub.R. The empty layer gives the bare channels.
inline std::vector<std::string> layer_channels(const std::vector<std::string>& names, std::string_view layer) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (layer_of(n) == layer) out.push_back(n);
    return out;
}

namespace detail {

inline bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// A channel naming: the words that name U and V, and the words that may name
// the coverage, best first. Matched without regard to case.
struct ChannelNaming {
    std::string_view u, v;
    std::array<std::string_view, 4> coverage;
};

inline constexpr ChannelNaming kNamings[] = {
    {"R", "G", {"B", "A", "", ""}},
    {"red", "green", {"blue", "alpha", "", ""}},
    {"u", "v", {"coverage", "mask", "A", "alpha"}},
    {"s", "t", {"coverage", "mask", "A", "alpha"}},
    {"x", "y", {"z", "coverage", "mask", "alpha"}},
};

// The last word of a layer's name, as renderers and compositing apps name
// a UV layer: "uv" in "ViewLayer.UV", "st" in "__st".
inline std::string_view last_word(std::string_view layer) {
    const size_t dot = layer.rfind('.');
    if (dot != std::string_view::npos) layer.remove_prefix(dot + 1);
    while (!layer.empty() && layer.front() == '_') layer.remove_prefix(1);
    return layer;
}

// The part of a layer's name after its last '.': "left" in
// "ViewLayer.UV.left".
inline std::string_view last_part(std::string_view layer) {
    const size_t dot = layer.rfind('.');
    return dot == std::string_view::npos ? layer : layer.substr(dot + 1);
}

// The layer names 3D apps and renderers give texture coordinates: Cycles'
// "UV" pass (U, V and a constant A) and "UVMap", Arnold's and Redshift's
// "uv"/"UV" AOVs, RenderMan's "st"/"__st", V-Ray's UVW element
// ("VRayUVWUVW", "UVW"), and "TexCoord".
inline constexpr std::string_view kUVLayerNames[] = {"uv", "st", "uvmap", "uvw", "vrayuvwuvw", "texcoord", "texcoords"};

// A UVW layer's third channel is W, a coordinate, not a coverage.
inline bool is_uvw(std::string_view layer) {
    const std::string_view w = last_word(layer);
    return same_word(w, "uvw") || same_word(w, "vrayuvwuvw");
}

}  // namespace detail

// Whether a layer's name is one that 3D apps give texture coordinates.
inline bool is_uv_layer_name(std::string_view layer) {
    const std::string_view w = detail::last_word(layer);
    return std::any_of(std::begin(detail::kUVLayerNames), std::end(detail::kUVLayerNames),
                       [&](std::string_view n) { return detail::same_word(w, n); });
}

// The U, V and (optional) coverage channels of one source, as full channel
// names; an empty mask means the source has no coverage channel.
struct UVChannelNames {
    std::string u, v, mask;
    bool operator==(const UVChannelNames&) const = default;
};

// U and V (and a coverage, where there is one) among one layer's channels,
// under the first naming whose U and V words are both there: R/G/B/A,
// red/green/blue/alpha, u/v, s/t or x/y, any case. Nothing when no naming
// finds both.
inline std::optional<UVChannelNames> layer_uv(const std::vector<std::string>& names, std::string_view layer) {
    const std::vector<std::string> own = layer_channels(names, layer);
    const auto find = [&](std::string_view word) -> std::string {
        if (word.empty()) return {};
        for (const std::string& c : own)
            if (detail::same_word(std::string_view(c).substr(layer.empty() ? 0 : layer.size() + 1), word)) return c;
        return {};
    };
    for (const detail::ChannelNaming& n : detail::kNamings) {
        UVChannelNames found{find(n.u), find(n.v), {}};
        if (found.u.empty() || found.v.empty()) continue;
        if (!detail::is_uvw(layer))
            for (std::string_view m : n.coverage)
                if (found.mask.empty()) found.mask = find(m);
        return found;
    }
    return std::nullopt;
}

// A layer that is a UV pass by its own name: a UV layer name holding U and V.
struct UVLayer {
    std::string layer;
    UVChannelNames channels;
};

// The complete UV layers of a file, in the order of their first channel.
// Bare channels named u and v (or s and t) count too, as the layer "": the
// part of a multi-part file read alone, say.
inline std::vector<UVLayer> uv_layers(const std::vector<std::string>& names) {
    std::vector<UVLayer> out;
    std::vector<std::string> seen;
    for (const std::string& n : names) {
        const std::string layer = layer_of(n);
        if (std::find(seen.begin(), seen.end(), layer) != seen.end()) continue;
        seen.push_back(layer);
        const std::optional<UVChannelNames> c = layer_uv(names, layer);
        if (!c) continue;
        const std::string_view u = std::string_view(c->u).substr(layer.empty() ? 0 : layer.size() + 1);
        const bool bare_coordinates = layer.empty() && (detail::same_word(u, "u") || detail::same_word(u, "s"));
        if (bare_coordinates || (!layer.empty() && is_uv_layer_name(layer))) out.push_back({layer, *c});
    }
    return out;
}

// The views of a multi-view file, in its order: the list its "multiView"
// attribute states (`stated`, when it lists two or more), else the stereo
// pair Blender names its channels by ("ViewLayer.UV.left.U"), left first.
// Empty for a file of one view.
inline std::vector<std::string> file_views(const std::vector<std::string>& names,
                                           const std::vector<std::string>& stated) {
    // A list of one view names no choice: the file is that view.
    if (stated.size() > 1) return stated;
    std::vector<std::string> out;
    for (const char* eye : {"left", "right"})
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return detail::last_part(layer_of(n)) == eye; }))
            out.emplace_back(eye);
    return out;
}

// The channels of one view under the names they would have in a file of
// that view alone: "ViewLayer.UV.left.U" is "ViewLayer.UV.U" in view
// "left". A channel whose next-to-last part names no view belongs to the
// first view, the file's default. `file_index` gives each one's place among
// the file's channels.
struct ViewChannels {
    std::vector<std::string> names;
    std::vector<size_t> file_index;
};

inline ViewChannels view_channels(const std::vector<std::string>& names, const std::vector<std::string>& views,
                                  std::string_view view) {
    ViewChannels out;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string layer = layer_of(names[i]);
        const std::string_view word = detail::last_part(layer);
        const bool viewed = !layer.empty() && std::find(views.begin(), views.end(), word) != views.end();
        if (viewed ? word != view : view != views.front()) continue;
        std::string name = names[i];
        if (viewed) {
            const std::string outer = layer_of(layer);
            name = (outer.empty() ? "" : outer + ".") + names[i].substr(layer.size() + 1);
        }
        out.names.push_back(std::move(name));
        out.file_index.push_back(i);
    }
    return out;
}

// How the channels offered to the effect were chosen.
enum class ChannelSource {
    AsTheyAre,  // every channel under its own name: the effect's scans choose
    Layer,      // a layer's U, V and coverage (asked for, or a UV layer by default)
    Named,      // the channels named outright
};

// What the user asked for; empty fields ask for nothing.
struct ChannelRequest {
    std::string_view uv_layer = {};     // a layer, or a view layer holding one UV layer
    std::string_view uv_channels = {};  // "U,V" or "U,V,MASK", the file's own names
    std::string_view view = {};         // a view of a multi-view file
    // The views the file's header lists ("multiView"), in its order.
    std::vector<std::string> stated_views = {};
    // The file states the order of its layers (the parts of a multi-part
    // file); otherwise its channels come sorted by name.
    bool stated_order = false;
};

// What is wrong with the choice asked for.
enum class ChoiceProblem { None, NoSuchLayer, SeveralUVLayers, BadChannelList, NoSuchChannel, NoSuchView, NoViews };

// The channels a host offers the effect as its UV pass. With Layer and Named
// the host offers U, V and the coverage as "R", "G", "B", and a source
// without coverage as U and V alone, with the mask off ("Mask from=None").
struct ChannelChoice {
    ChannelSource source = ChannelSource::AsTheyAre;
    bool by_default = false;  // a UV layer taken without being asked
    std::string layer;        // with Layer, as the view names it
    // The channels taken, by the file's own names; for AsTheyAre, what the
    // effect's scans find (all empty when they find nothing).
    UVChannelNames taken;
    bool bare_rgb = false;  // the file (or its view) holds bare R, G and B
    bool st_map = false;    // the file holds two channels only, U and V
    // Every complete UV layer of the view, in the file's order, and whether
    // the file states that order.
    std::vector<std::string> uv_layers;
    bool stated_order = false;
    // The file's views and the one taken (empty for a file of one view), and
    // whether it is the default.
    std::vector<std::string> views;
    std::string view;
    bool view_by_default = false;
    ChoiceProblem problem = ChoiceProblem::None;
    std::string error;  // what is wrong with the choice asked for; empty when none
};

// Splits "U,V" or "U,V,MASK"; nothing unless it holds two or three nonempty
// names.
inline std::optional<std::vector<std::string>> split_uv_channels(std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        const size_t comma = text.find(',');
        names.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (names.size() < 2 || names.size() > 3 ||
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }))
        return std::nullopt;
    return names;
}

namespace detail {

// The choice among the channels of one view, by their names in that view.
inline ChannelChoice choose_in_view(const std::vector<std::string>& names, std::string_view uv_layer) {
    ChannelChoice c;
    const auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    c.bare_rgb = has("R") && has("G") && has("B");
    const std::vector<UVLayer> layers = uv_layers(names);
    for (const UVLayer& l : layers)
        if (!l.layer.empty()) c.uv_layers.push_back(l.layer);
    if (!uv_layer.empty()) {
        c.source = ChannelSource::Layer;
        c.layer = std::string(uv_layer);
        if (const std::optional<UVChannelNames> found = layer_uv(names, uv_layer)) {
            c.taken = *found;
            return c;
        }
        // A view layer's name stands for the one UV layer it holds.
        std::vector<const UVLayer*> within;
        for (const UVLayer& l : layers)
            if (l.layer.size() > uv_layer.size() && l.layer.starts_with(uv_layer) && l.layer[uv_layer.size()] == '.')
                within.push_back(&l);
        if (within.size() == 1) {
            c.layer = within.front()->layer;
            c.taken = within.front()->channels;
            return c;
        }
        if (within.empty()) {
            c.problem = ChoiceProblem::NoSuchLayer;
            c.error = "no layer '" + c.layer + "' with U and V channels";
        } else {
            c.problem = ChoiceProblem::SeveralUVLayers;
            c.error = "several UV layers in '" + c.layer + "'";
        }
        return c;
    }
    const ChannelRoles effect = choose_uv_channels(names);
    if (effect.complete())
        c.taken = {names[static_cast<size_t>(effect.index[kRoleU])], names[static_cast<size_t>(effect.index[kRoleV])],
                   names[static_cast<size_t>(effect.index[kRoleMask])]};
    if (layers.empty()) {
        // Two channels alone are the U and V of an ST map, without coverage.
        if (!effect.complete() && names.size() == 2 && layer_of(names[0]) == layer_of(names[1]))
            if (const std::optional<UVChannelNames> st = layer_uv(names, layer_of(names[0]))) {
                c.source = ChannelSource::Layer;
                c.by_default = true;
                c.st_map = true;
                c.layer = layer_of(names[0]);
                c.taken = *st;
            }
        return c;
    }
    const UVLayer& first = layers.front();
    // Where the scans already take a UV layer's own channels, they go as
    // they are; bare u and v beside bare R, G, B do not outweigh them.
    if (effect.complete() &&
        std::any_of(layers.begin(), layers.end(), [&](const UVLayer& l) { return l.channels == c.taken; }))
        return c;
    if (first.layer.empty() && effect.complete()) return c;
    c.source = ChannelSource::Layer;
    c.by_default = true;
    c.layer = first.layer;
    c.taken = first.channels;
    c.st_map = names.size() == 2;
    return c;
}

}  // namespace detail

// The choice among a file's channel names. By default the channels go as
// they are, except where the effect's scans would miss the file's UV layer:
// when they would take other channels (bare R, G, B of a beauty, or a beauty
// layer's ViewLayer.Combined.R ...) beside a complete UV layer, or find
// nothing while a UV layer of another naming (uv.u, uv.v) is there. Then the
// first UV layer is taken. A file of two channels alone is an ST map: its
// U and V, without coverage. A multi-view file is chosen within one view,
// its default (the first) unless another is asked for, and its channels are
// lent by name whenever the effect's scans over the whole file would take
// others.
inline ChannelChoice choose_pass_channels(const std::vector<std::string>& names, const ChannelRequest& asked = {}) {
    const auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (!asked.uv_channels.empty()) {
        ChannelChoice c;
        c.source = ChannelSource::Named;
        c.bare_rgb = has("R") && has("G") && has("B");
        const std::optional<std::vector<std::string>> split = split_uv_channels(asked.uv_channels);
        if (!split) {
            c.problem = ChoiceProblem::BadChannelList;
            c.error = "expected two or three channel names U,V or U,V,MASK";
            return c;
        }
        for (const std::string& n : *split)
            if (!has(n)) {
                c.problem = ChoiceProblem::NoSuchChannel;
                c.error = "no channel '" + n + "'";
                return c;
            }
        c.taken = {(*split)[0], (*split)[1], split->size() > 2 ? (*split)[2] : std::string()};
        return c;
    }
    const std::vector<std::string> views = file_views(names, asked.stated_views);
    if (views.empty()) {
        ChannelChoice c = detail::choose_in_view(names, asked.uv_layer);
        c.stated_order = asked.stated_order;
        if (!asked.view.empty()) {
            c.problem = ChoiceProblem::NoViews;
            c.error = "no views";
        }
        return c;
    }
    const std::string view = asked.view.empty() ? views.front() : std::string(asked.view);
    if (std::find(views.begin(), views.end(), view) == views.end()) {
        ChannelChoice c;
        c.views = views;
        c.problem = ChoiceProblem::NoSuchView;
        c.error = "no view '" + view + "'";
        return c;
    }
    const ViewChannels own = view_channels(names, views, view);
    ChannelChoice c = detail::choose_in_view(own.names, asked.uv_layer);
    const auto file_name = [&](std::string& n) {
        const auto it = std::find(own.names.begin(), own.names.end(), n);
        if (!n.empty() && it != own.names.end()) n = names[own.file_index[static_cast<size_t>(it - own.names.begin())]];
    };
    if (c.error.empty()) {
        file_name(c.taken.u);
        file_name(c.taken.v);
        file_name(c.taken.mask);
    } else if (c.problem == ChoiceProblem::NoSuchLayer) {
        // A layer given by the file's own name ("ViewLayer.UV.left") is
        // found among all the channels.
        if (const std::optional<UVChannelNames> found = layer_uv(names, asked.uv_layer)) {
            c.problem = ChoiceProblem::None;
            c.error.clear();
            c.taken = *found;
        }
    }
    c.views = views;
    c.view = view;
    c.view_by_default = asked.view.empty();
    c.stated_order = asked.stated_order;
    if (!c.error.empty()) return c;
    // Channels the effect's scans would take from the whole file are lent
    // as they are only when they are the view's own.
    if (c.source == ChannelSource::AsTheyAre && !c.taken.u.empty()) {
        const ChannelRoles whole = choose_uv_channels(names);
        const UVChannelNames found = whole.complete()
                                         ? UVChannelNames{names[static_cast<size_t>(whole.index[kRoleU])],
                                                          names[static_cast<size_t>(whole.index[kRoleV])],
                                                          names[static_cast<size_t>(whole.index[kRoleMask])]}
                                         : UVChannelNames{};
        if (!(found == c.taken)) {
            c.source = ChannelSource::Named;
            c.layer.clear();
        }
    }
    return c;
}

// The same choice from the layer or channels asked for alone.
inline ChannelChoice choose_pass_channels(const std::vector<std::string>& names, std::string_view uv_layer,
                                          std::string_view uv_channels = {}) {
    ChannelRequest asked;
    asked.uv_layer = uv_layer;
    asked.uv_channels = uv_channels;
    return choose_pass_channels(names, asked);
}

// "U, V and mask from uv.R, uv.G, uv.B (layer 'uv')", or "U and V from ..."
// for a choice without coverage: what was taken, in words.
inline std::string taken_text(const ChannelChoice& c) {
    const UVChannelNames& t = c.taken;
    std::string out =
        t.mask.empty() ? "U and V from " + t.u + ", " + t.v : "U, V and mask from " + t.u + ", " + t.v + ", " + t.mask;
    if (c.source == ChannelSource::Layer && !c.layer.empty()) out += " (layer '" + c.layer + "')";
    return out;
}

}  // namespace velora
