// FrameCache: the layer pixels and output images the host keeps between
// frames.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "minihost/minihost.h"

namespace velora::minihost::detail {

// What the host keeps from frame to frame, as a real host keeps its layer
// caches and buffer pools: the pixels made from a layer for a frame (the
// layer at the frame's depth and resolution, the crop handed to the effect
// with its zero-alpha colour cleared), kept while that layer stays set and
// nothing about the frame that shaped them changes; and output images handed
// back, so that the next frame's output reuses their memory instead of
// touching fresh pages.
struct FrameCache {
    // How a layer's pixels were made for a frame.
    struct Key {
        enum class Kind { Full, HasClearable, Crop } kind = Kind::Full;
        Depth depth = Depth::Bits8;
        Scale downsample_x, downsample_y;
        Rect area;                // Crop: the part of the full image
        int32_t row_padding = 0;  // Crop
        bool keep_rgb = false;    // Crop: the colour of zero-alpha pixels kept
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        std::weak_ptr<const Layer> layer;
        const Layer* address = nullptr;
        Key key;
        std::shared_ptr<const Image> image;
        bool flag = false;  // HasClearable: the answer
    };

    // A copy of the entry of a live layer, if there is one.
    std::optional<Entry> find(const std::shared_ptr<const Layer>& layer, const Key& key);
    void keep(const std::shared_ptr<const Layer>& layer, const Key& key, std::shared_ptr<const Image> image,
              bool flag = false);
    // Forgets entries whose layer is gone.
    void prune();

    // An image handed back with these dimensions, or an empty one.
    Image take_spare(int32_t width, int32_t height, Depth depth, int32_t row_padding);
    void give_back(Image image);

    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<Image> spares;
};

}  // namespace velora::minihost::detail
