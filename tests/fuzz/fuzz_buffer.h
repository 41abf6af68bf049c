// A small fuzzed four-channel pixel buffer and views into it, shared by the
// targets that read host buffers: any depth, padded rows, bottom-up row
// order, an absent buffer, and origins near or far from zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/views.h"
#include "fuzz_input.h"

namespace velora::fuzz {

// A buffer of up to max_side x max_side four-channel pixels, filled from the
// input, and a view of it, possibly bottom-up.
struct FuzzBuffer {
    std::vector<unsigned char> bytes;
    PixelView view;

    void fill(Input& in, int32_t max_side) {
        const PixelDepth depth = static_cast<PixelDepth>(in.range(-1, 3));
        const int64_t c = channel_size(depth);
        const int32_t w = in.range(0, max_side), h = in.range(0, max_side);
        const int64_t row = w * 4 * c + in.range(0, 3) * c;  // padding at the row end
        bytes.resize(static_cast<size_t>(row * (h > 0 ? h : 1)) + 1);
        size_t n = 0;
        const uint8_t* src = in.rest(n);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = n ? src[i % n] ^ static_cast<uint8_t>(i) : 0;
        for (size_t i = 0; i < bytes.size() / 16; ++i) in.take<uint8_t>();
        const bool bottom_up = in.flag();
        view.data = in.range(0, 15) == 0 ? nullptr : bytes.data() + (bottom_up && h > 0 ? (h - 1) * row : 0);
        view.row_bytes = bottom_up ? -row : row;
        view.width = w;
        view.height = h;
        view.origin_x = in.flag() ? in.take<int32_t>() : in.range(-3, 3);
        view.origin_y = in.flag() ? in.take<int32_t>() : in.range(-3, 3);
        view.depth = depth;
    }

    // Channel `channel` (0 = A, 1 = R, 2 = G, 3 = B) of the view as a plane.
    PlaneView plane(int channel) const { return channel_plane(view, channel); }
};

}  // namespace velora::fuzz
