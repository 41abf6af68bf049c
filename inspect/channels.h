// Which channels of a UV pass file the effect would read: the effect's own
// name scans (model/uv_source.h) over the channels offered to it, as planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/views.h"
#include "model/uv_source.h"

namespace velora {

// One channel of the file as the host offers it to the effect: its name, the
// number of values per pixel, and a float plane over its values.
struct PassChannel {
    std::string name;
    int32_t dimension = 1;
    PlaneView plane;
    // The file's own name for the channel, where the host offers it under
    // another ("uv.u" offered as "R"); empty when it is the same.
    std::string file_name = {};
};

// The channels chosen for U, V and the mask by the effect's own two name
// scans: exact names "R", "G", "B" first, then names ending in ".R"/".red",
// ".G"/".green", ".B"/".blue" for the roles still empty; only channels of one
// value per pixel. A role nothing filled holds -1; the effect then finds no
// UV pass, whatever the mask choice, because it needs all three.
ChannelRoles find_uv_channels(const std::vector<PassChannel>& channels);

}  // namespace velora
