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

// How the channels offered to the effect were chosen.
enum class ChannelSource {
    AsTheyAre,  // every channel under its own name: the effect's scans choose
    Layer,      // a layer's U, V and coverage (--uv-layer, or a UV layer by default)
    Named,      // the channels named outright (--uv-channels)
};

// The channels a host offers the effect as its UV pass. With Layer and Named
// the host offers U, V and the coverage as "R", "G", "B", and a source
// without coverage as U and V alone, with the mask off ("Mask from=None").
struct ChannelChoice {
    ChannelSource source = ChannelSource::AsTheyAre;
    bool by_default = false;  // a UV layer taken over bare R, G, B without being asked
    std::string layer;        // with Layer
    // The channels taken; for AsTheyAre, what the effect's scans find (all
    // empty when they find nothing).
    UVChannelNames taken;
    bool bare_rgb = false;  // the file holds bare R, G and B
    std::string error;      // what is wrong with the choice asked for; empty when none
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

// The choice among a file's channel names. `uv_layer` and `uv_channels`
// are what the user asked for (empty: nothing). By default the channels go
// as they are, except where the effect's scans would miss the file's UV
// layer: when they would take other channels (bare R, G, B of a beauty, or
// a beauty layer's ViewLayer.Combined.R ...) beside a complete UV layer, or
// find nothing while a UV layer of another naming (uv.u, uv.v) is there.
// Then the first UV layer is taken.
inline ChannelChoice choose_pass_channels(const std::vector<std::string>& names, std::string_view uv_layer = {},
                                          std::string_view uv_channels = {}) {
    ChannelChoice c;
    const auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    c.bare_rgb = has("R") && has("G") && has("B");
    if (!uv_layer.empty()) {
        c.source = ChannelSource::Layer;
        c.layer = std::string(uv_layer);
        if (const std::optional<UVChannelNames> found = layer_uv(names, uv_layer)) c.taken = *found;
        else c.error = "no layer '" + c.layer + "' with U and V channels";
        return c;
    }
    if (!uv_channels.empty()) {
        c.source = ChannelSource::Named;
        const std::optional<std::vector<std::string>> split = split_uv_channels(uv_channels);
        if (!split) {
            c.error = "expected two or three channel names U,V or U,V,MASK";
            return c;
        }
        for (const std::string& n : *split)
            if (!has(n)) {
                c.error = "no channel '" + n + "'";
                return c;
            }
        c.taken = {(*split)[0], (*split)[1], split->size() > 2 ? (*split)[2] : std::string()};
        return c;
    }
    const UVChannelChoice effect = choose_uv_channels(names);
    if (effect.complete())
        c.taken = {names[static_cast<size_t>(effect.index[kRoleU])], names[static_cast<size_t>(effect.index[kRoleV])],
                   names[static_cast<size_t>(effect.index[kRoleMask])]};
    const std::vector<UVLayer> layers = uv_layers(names);
    if (layers.empty()) return c;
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
    return c;
}

// The options that give this choice on a command line ("--uv-layer uv",
// "--uv-channels u,v"), empty for AsTheyAre.
inline std::string choice_options(const ChannelChoice& c) {
    switch (c.source) {
        case ChannelSource::AsTheyAre: return {};
        case ChannelSource::Layer:
            if (!c.layer.empty()) return "--uv-layer " + c.layer;
            [[fallthrough]];
        case ChannelSource::Named:
            return "--uv-channels " + c.taken.u + "," + c.taken.v + (c.taken.mask.empty() ? "" : "," + c.taken.mask);
    }
    return {};
}

// One line saying which channels were taken and how to choose others, or
// empty where there was nothing to choose (the channels go as they are and
// the file holds no UV layer beside them).
inline std::string choice_line(const ChannelChoice& c, const std::vector<std::string>& names) {
    if (!c.error.empty()) return {};
    const UVChannelNames& t = c.taken;
    const std::string roles =
        t.mask.empty() ? "U and V from " + t.u + ", " + t.v : "U, V and mask from " + t.u + ", " + t.v + ", " + t.mask;
    const std::string what = c.source == ChannelSource::Layer && !c.layer.empty() ? " (layer '" + c.layer + "')" : "";
    const std::string no_mask = t.mask.empty() ? "; no coverage channel, so \"Mask from=None\"" : "";
    if (c.source == ChannelSource::AsTheyAre) {
        const std::vector<UVLayer> layers = uv_layers(names);
        const bool other = std::any_of(layers.begin(), layers.end(),
                                       [&](const UVLayer& l) { return !(l.channels == t) && !l.layer.empty(); });
        if (t.u.empty() || !other) return {};
        return "took " + roles + "; --uv-layer NAME or --uv-channels U,V[,MASK] takes others";
    }
    std::string others = c.bare_rgb && !(t.u == "R" && t.v == "G") ? "--uv-channels R,G,B takes the bare R, G, B"
                                                                   : "--uv-channels U,V[,MASK] takes others";
    if (c.by_default && !c.bare_rgb) others = "--uv-channels U,V[,MASK] takes others";
    return "took " + roles + what + no_mask + "; " + others;
}

}  // namespace velora
