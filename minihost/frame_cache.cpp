#include "minihost/frame_cache.h"

#include <algorithm>

namespace velora::minihost::detail {

std::optional<FrameCache::Entry> FrameCache::find(const std::shared_ptr<const Layer>& layer, const Key& key) {
    std::lock_guard lock(mutex);
    for (const Entry& e : entries)
        if (e.address == layer.get() && e.key == key && !e.layer.expired()) return e;
    return std::nullopt;
}

void FrameCache::keep(const std::shared_ptr<const Layer>& layer, const Key& key, std::shared_ptr<const Image> image,
                      bool flag) {
    // A handful of entries serve every frame (a few layers, one crop each);
    // beyond that the oldest go.
    constexpr size_t kMaxEntries = 16;
    std::lock_guard lock(mutex);
    std::erase_if(entries,
                  [&](const Entry& e) { return e.layer.expired() || (e.address == layer.get() && e.key == key); });
    if (entries.size() >= kMaxEntries) entries.erase(entries.begin());
    entries.push_back(Entry{layer, layer.get(), key, std::move(image), flag});
}

void FrameCache::prune() {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [](const Entry& e) { return e.layer.expired(); });
}

Image FrameCache::take_spare(int32_t width, int32_t height, Depth depth, int32_t row_padding) {
    std::lock_guard lock(mutex);
    for (auto it = spares.begin(); it != spares.end(); ++it)
        if (it->width() == width && it->height() == height && it->depth() == depth &&
            it->row_padding() == row_padding) {
            Image img = std::move(*it);
            spares.erase(it);
            return img;
        }
    return {};
}

void FrameCache::give_back(Image image) {
    // Two spares cover a frame in flight and the one being handed back.
    constexpr size_t kMaxSpares = 2;
    if (image.empty()) return;
    std::lock_guard lock(mutex);
    if (spares.size() >= kMaxSpares) spares.erase(spares.begin());
    spares.push_back(std::move(image));
}

}  // namespace velora::minihost::detail
