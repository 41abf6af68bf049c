// Which channels of a UV pass file the effect would read under each UV source
// choice: the name scans over the file's named channels (model/uv_source.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/views.h"

namespace velora {

// One channel of the file as the host offers it to the effect: its name, the
// number of values per pixel, and a float plane over its values.
struct PassChannel {
    std::string name;
    int32_t dimension = 1;
    PlaneView plane;
};

// The channels chosen for U, V and the mask by the effect's own two name
// scans: exact names "R", "G", "B" first, then names ending in ".R"/".red",
// ".G"/".green", ".B"/".blue" for the roles still empty; only channels of one
// value per pixel. An index of -1 is a role nothing filled; the effect then
// finds no UV pass, whatever the mask choice, because it needs all three.
struct PassChannelChoice {
    int32_t u = -1;
    int32_t v = -1;
    int32_t mask = -1;
    bool found() const { return u >= 0 && v >= 0 && mask >= 0; }
};

PassChannelChoice find_uv_channels(const std::vector<PassChannel>& channels);

// The layers of a file (the part of a channel name before its last '.') in
// which the second name scan finds all three roles by itself: "uv" for uv.R,
// uv.G, uv.B or uv.red, uv.green, uv.blue. In the order of their first
// channel.
std::vector<std::string> uv_layers(const std::vector<std::string>& names);

// The channels of one layer: "uv" gives uv.R and uv.depth, not uv.sub.R.
std::vector<std::string> layer_channels(const std::vector<std::string>& names, const std::string& layer);

// When a file holds bare R, G or B channels beside a layer the second scan
// would match, the effect takes the bare ones: a sentence saying which it
// takes and the option that picks the layer instead. Empty otherwise.
std::string layer_choice_note(const std::vector<std::string>& names);

}  // namespace velora
