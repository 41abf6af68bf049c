#include "inspect/channels.h"

#include <algorithm>
#include <iterator>

#include "model/uv_source.h"

namespace velora {

// The effect's own choice; a file's channels are all floats, so only their
// names and sizes matter.
PassChannelChoice find_uv_channels(const std::vector<PassChannel>& channels) {
    const auto describe = [&channels](int32_t i) {
        const PassChannel& c = channels[static_cast<size_t>(i)];
        return NamedChannel{c.name, c.dimension == 1};
    };
    const UVChannelChoice c =
        choose_uv_channels(static_cast<int32_t>(channels.size()), describe, [](ChannelRole, int32_t) {});
    return {c.index[kRoleU], c.index[kRoleV], c.index[kRoleMask]};
}

namespace {

std::string layer_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string joined(const std::vector<std::string>& words, const char* last) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return out;
}

}  // namespace

std::vector<std::string> layer_channels(const std::vector<std::string>& names, const std::string& layer) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (!layer.empty() && layer_of(n) == layer) out.push_back(n);
    return out;
}

std::vector<std::string> uv_layers(const std::vector<std::string>& names) {
    std::vector<std::string> layers;
    for (const std::string& n : names) {
        const std::string layer = layer_of(n);
        if (layer.empty() || std::find(layers.begin(), layers.end(), layer) != layers.end()) continue;
        std::vector<PassChannel> own;
        for (const std::string& c : layer_channels(names, layer)) own.push_back(PassChannel{c, 1, {}});
        if (find_uv_channels(own).found()) layers.push_back(layer);
    }
    return layers;
}

std::string layer_choice_note(const std::vector<std::string>& names) {
    std::vector<PassChannel> all;
    for (const std::string& n : names) all.push_back(PassChannel{n, 1, {}});
    const PassChannelChoice taken = find_uv_channels(all);
    const bool bare = std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return std::find(std::begin(detail::kExactNames), std::end(detail::kExactNames), n) !=
               std::end(detail::kExactNames);
    });
    const std::vector<std::string> layers = uv_layers(names);
    if (!bare || layers.empty() || !taken.found()) return {};
    const std::string took = names[taken.u] + ", " + names[taken.v] + ", " + names[taken.mask];
    std::vector<std::string> quoted;
    for (const std::string& l : layers) quoted.push_back("'" + l + "'");
    const std::string exact = std::string(detail::kExactNames[kRoleU]) + ", " +
                              std::string(detail::kExactNames[kRoleV]) + ", " +
                              std::string(detail::kExactNames[kRoleMask]);
    return "the file holds both " + exact + " and " + std::string(layers.size() == 1 ? "a layer " : "layers ") +
           joined(quoted, " and ") + " with U, V and mask channels; the effect takes " + took + ". --uv-layer " +
           (layers.size() == 1 ? layers.front() : "NAME") + " takes the layer's instead";
}

}  // namespace velora
