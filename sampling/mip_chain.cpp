#include "sampling/mip_chain.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/numeric.h"
#include "sampling/mip_chain_lanes.h"
#include "sampling/texture_lookup.h"

namespace velora {

namespace {

// Half of n rounded up (1 stays 1, 0 stays 0), without the overflow of
// (n + 1) / 2 at the top of the int32 range.
int32_t half_up(int32_t n) { return n / 2 + (n & 1); }

// A level of w x h texels, left uninitialised for fill_rows() to write. A size the array cannot even describe is
// as unobtainable as one the allocator refuses, and is reported the same way.
MipChain::Level make_level(int32_t w, int32_t h) {
    MipChain::Level level;
    level.width = w;
    level.height = h;
    const uint64_t floats = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u;
    if (floats > level.pixels.max_size()) throw std::bad_alloc();
    level.pixels.resize(static_cast<size_t>(floats));
    return level;
}

// Texels [first, last) of row y of `dst`, the 2 x 2 box average of a source
// of pw x ph texels read through `texel(x, y)`. Source indices are clamped to
// the last column and row, so at an odd size the edge texel is averaged with
// itself.
template <typename Read>
void downsample(MipChain::Level& dst, int32_t pw, int32_t ph, Read texel, int32_t y, int32_t first, int32_t last) {
    float* out = dst.pixels.data() + (static_cast<int64_t>(y) * dst.width + first) * 4;
    const int32_t sy0 = std::min(2 * y, ph - 1);
    const int32_t sy1 = std::min(2 * y + 1, ph - 1);
    for (int32_t x = first; x < last; ++x) {
        const int32_t sx0 = std::min(2 * x, pw - 1);
        const int32_t sx1 = std::min(2 * x + 1, pw - 1);
        const Rgba a = texel(sx0, sy0), b = texel(sx1, sy0), c = texel(sx0, sy1), d = texel(sx1, sy1);
        out[0] = 0.25f * (a.r + b.r + c.r + d.r);
        out[1] = 0.25f * (a.g + b.g + c.g + d.g);
        out[2] = 0.25f * (a.b + b.b + c.b + d.b);
        out[3] = 0.25f * (a.a + b.a + c.a + d.a);
        out += 4;
    }
}

// Row y of `dst`: texels lanes_first .. lanes_last - 1, whose four sources
// lie inside the stored rows, in vector lanes (row0 and row1 at source texel
// 2 * lanes_first of the two source rows, or null where a row is not stored),
// the rest by the scalar rule.
template <typename Read>
void downsample_row(MipChain::Level& dst, int32_t pw, int32_t ph, Read texel, int32_t y, detail::MipSource source,
                    const void* row0, const void* row1, int32_t lanes_first, int32_t lanes_last) {
    int32_t done = 0;
    if (row0 != nullptr && row1 != nullptr && lanes_first < lanes_last) {
        downsample(dst, pw, ph, texel, y, 0, lanes_first);
        done = lanes_first +
               detail::mip_row_in_lanes(source, row0, row1, lanes_last - lanes_first,
                                        dst.pixels.data() + (static_cast<int64_t>(y) * dst.width + lanes_first) * 4);
    }
    downsample(dst, pw, ph, texel, y, done, dst.width);
}

// Reads texel (x, y) of the texture premultiplied, as the pixel read rule does.
template <Decode D>
auto texture_reader(const Texture& texture) {
    return [&texture](int32_t x, int32_t y) { return detail::premultiplied_texel_as<D>(texture, x, y); };
}

// Level 1's rows [first, last) from the texture, decoded by D. Output texel x
// takes the lanes when source columns 2x and 2x + 1 lie inside both the grid
// (no repeated edge) and the view, and both source rows inside the view.
template <Decode D>
void texture_rows(MipChain::Level& dst, const Texture& texture, int32_t pw, int32_t ph, detail::MipSource source,
                  int32_t first, int32_t last) {
    const auto texel = texture_reader<D>(texture);
    const int64_t texel_bytes = 4 * channel_size_as<D>(texture.depth);
    // Source columns [xa, xb) are inside the view and the grid.
    const int64_t xa = std::max<int64_t>(0, texture.origin_x);
    const int64_t xb = std::min<int64_t>(pw, static_cast<int64_t>(texture.origin_x) + texture.width);
    const int32_t lanes_first = static_cast<int32_t>(std::min<int64_t>((xa + 1) / 2, dst.width));
    const int32_t lanes_last = static_cast<int32_t>(std::clamp<int64_t>(xb / 2, lanes_first, dst.width));
    // Source texel 2 * lanes_first of grid row sy, or null where the view
    // holds no such row or the lanes take no texel.
    const auto row_at = [&](int32_t sy) -> const unsigned char* {
        const int64_t dy = static_cast<int64_t>(sy) - texture.origin_y;
        if (texture.data == nullptr || lanes_first >= lanes_last || dy < 0 || dy >= texture.height) return nullptr;
        return texture.data + dy * texture.row_bytes + (int64_t{2} * lanes_first - texture.origin_x) * texel_bytes;
    };
    for (int32_t y = first; y < last; ++y) {
        const unsigned char* r0 = row_at(std::min(2 * y, ph - 1));
        const unsigned char* r1 = row_at(std::min(2 * y + 1, ph - 1));
        downsample_row(dst, pw, ph, texel, y, source, r0, r1, lanes_first, lanes_last);
    }
}

}  // namespace

MipChain::~MipChain() { release_levels(); }

void MipChain::release_levels() noexcept {
    while (!levels.empty()) levels.pop_back();
}

void MipChain::build(const Texture& texture) {
    begin(texture);
    while (next_level()) {
        fill_rows(texture, 0, pending_.height);
        finish_level();
    }
}

void MipChain::begin(const Texture& texture) {
    release_levels();
    pending_ = Level();
    width = detail::grid_size(texture.extent_x);
    height = detail::grid_size(texture.extent_y);
}

bool MipChain::next_level() {
    pending_ = Level();
    const int32_t pw = levels.empty() ? width : levels.back().width;
    const int32_t ph = levels.empty() ? height : levels.back().height;
    if (pw <= 1 && ph <= 1) return false;
    pending_ = make_level(half_up(pw), half_up(ph));
    return true;
}

void MipChain::fill_rows(const Texture& texture, int32_t first, int32_t last) {
    first = std::max(first, 0);
    last = std::min(last, pending_.height);
    if (first >= last) return;
    if (levels.empty()) {
        // The texture's own pixels, decoded by its depth chosen once.
        switch (decode_of(texture.depth)) {
            case Decode::Float32:
                texture_rows<Decode::Float32>(pending_, texture, width, height, detail::MipSource::ArgbFloat, first,
                                              last);
                break;
            case Decode::Bits16:
                texture_rows<Decode::Bits16>(pending_, texture, width, height, detail::MipSource::Argb16, first, last);
                break;
            default:
                texture_rows<Decode::Bits8>(pending_, texture, width, height, detail::MipSource::Argb8, first, last);
                break;
        }
        return;
    }
    const Level& src = levels.back();
    const float* s = src.pixels.data();
    const int32_t pw = src.width, ph = src.height;
    const auto texel = [s, pw](int32_t x, int32_t y) {
        const float* p = s + (static_cast<int64_t>(y) * pw + x) * 4;
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    // Every stored texel is readable: the lanes take each output texel
    // whose right source column is not the repeated edge.
    const int32_t lanes_last = std::min(pending_.width, pw / 2);
    for (int32_t y = first; y < last; ++y) {
        const float* r0 = s + static_cast<int64_t>(std::min(2 * y, ph - 1)) * pw * 4;
        const float* r1 = s + static_cast<int64_t>(std::min(2 * y + 1, ph - 1)) * pw * 4;
        downsample_row(pending_, pw, ph, texel, y, detail::MipSource::RgbaLevel, r0, r1, 0, lanes_last);
    }
}

void MipChain::finish_level() {
    // If growing the array fails, `level` still owns its floats and frees
    // them on the way out; the levels already appended stay.
    Level level = std::move(pending_);
    pending_ = Level();
    levels.push_back(std::move(level));
}

}  // namespace velora
