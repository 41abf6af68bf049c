#include "sampling/mip_chain.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/numeric.h"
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

// Fills `dst` with the 2 x 2 box average of a source of pw x ph texels read
// through `texel(x, y)`. Source indices are clamped to the last column and
// row, so at an odd size the edge texel is averaged with itself.
template <typename Read>
void downsample(MipChain::Level& dst, int32_t pw, int32_t ph, Read texel, int32_t first, int32_t last) {
    float* out = dst.pixels.data() + static_cast<int64_t>(first) * dst.width * 4;
    for (int32_t y = first; y < last; ++y) {
        const int32_t sy0 = std::min(2 * y, ph - 1);
        const int32_t sy1 = std::min(2 * y + 1, ph - 1);
        for (int32_t x = 0; x < dst.width; ++x) {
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
}

// Reads texel (x, y) of the texture premultiplied, as the pixel read rule does.
template <Decode D>
auto texture_reader(const Texture& texture) {
    return [&texture](int32_t x, int32_t y) { return detail::premultiplied_texel_as<D>(texture, x, y); };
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
                downsample(pending_, width, height, texture_reader<Decode::Float32>(texture), first, last);
                break;
            case Decode::Bits16:
                downsample(pending_, width, height, texture_reader<Decode::Bits16>(texture), first, last);
                break;
            default: downsample(pending_, width, height, texture_reader<Decode::Bits8>(texture), first, last); break;
        }
        return;
    }
    const Level& src = levels.back();
    const float* s = src.pixels.data();
    const int32_t pw = src.width;
    downsample(
        pending_, src.width, src.height,
        [s, pw](int32_t x, int32_t y) {
            const float* p = s + (static_cast<int64_t>(y) * pw + x) * 4;
            return Rgba{p[0], p[1], p[2], p[3]};
        },
        first, last);
}

void MipChain::finish_level() {
    // If growing the array fails, `level` still owns its floats and frees
    // them on the way out; the levels already appended stay.
    Level level = std::move(pending_);
    pending_ = Level();
    levels.push_back(std::move(level));
}

}  // namespace velora
