#include "inspect/channels.h"

namespace velora {

// The effect's own choice; a file's channels are all floats, so only their
// names and sizes matter.
ChannelRoles find_uv_channels(const std::vector<PassChannel>& channels) {
    const auto describe = [&channels](int32_t i) {
        const PassChannel& c = channels[static_cast<size_t>(i)];
        return ScanChannel{c.name, c.dimension == 1};
    };
    return choose_uv_channels(static_cast<int32_t>(channels.size()), describe, [](ChannelRole, int32_t) {});
}

}  // namespace velora
