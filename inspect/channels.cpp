#include "inspect/channels.h"

#include "host/channels.h"

namespace velora {

// The effect's own choice, from the host layer's name scans; a file's
// channels are all described floats, so only their names and sizes matter.
PassChannelChoice find_uv_channels(const std::vector<PassChannel>& channels) {
    const auto describe = [&channels](A_long i) {
        const PassChannel& c = channels[static_cast<size_t>(i)];
        return ChannelEntry{c.name, PF_DataType_FLOAT, c.dimension, true};
    };
    const ChannelChoice c = ChooseChannels(static_cast<A_long>(channels.size()), describe, [](ChannelRole, A_long) {});
    return {static_cast<int32_t>(c.index[kRoleU]), static_cast<int32_t>(c.index[kRoleV]),
            static_cast<int32_t>(c.index[kRoleMask])};
}

}  // namespace velora
