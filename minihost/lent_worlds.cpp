#include "minihost/lent_worlds.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace velora::minihost::detail {

namespace {

// Runs fn(first, last) over bands of `rows` rows on the host's threads: the
// whole-image passes of a frame run there, not on the effect's thread alone.
template <class F>
void OnPool(Context& ctx, int32_t rows, F&& fn) {
    constexpr int32_t kBand = 16;
    const int32_t bands = rows <= 0 ? 0 : (rows - 1) / kBand + 1;
    ctx.pool->run(bands, [&](int32_t, int32_t b) {
        fn(b * kBand, std::min(rows, (b + 1) * kBand));
        return 0;
    });
}

// Zeroes the slack at the end of rows [first, last), as a zero-filled image
// holds it.
void ZeroPadding(Image& img, int32_t first, int32_t last) {
    const size_t used = static_cast<size_t>(img.width()) * static_cast<size_t>(img.pixel_bytes());
    const size_t slack = static_cast<size_t>(img.row_bytes()) - used;
    if (slack == 0) return;
    for (int32_t y = first; y < last; ++y) std::memset(img.pixel(0, y) + used, 0, slack);
}

FrameCache::Key KeyOf(const Context& ctx, FrameCache::Key::Kind kind) {
    FrameCache::Key key;
    key.kind = kind;
    key.depth = ctx.depth;
    key.downsample_x = ctx.downsample_x;
    key.downsample_y = ctx.downsample_y;
    return key;
}

// The layer at the frame's depth and downsample: the host's own copy when it
// already is, else converted and resampled once and kept while the layer
// stays set.
std::shared_ptr<const Image> FullImage(Context& ctx, const LayerCheckout& c,
                                       const std::shared_ptr<const Layer>& layer) {
    const Image& src = layer->pixels();
    const bool unscaled = ctx.downsample_x == Scale{} && ctx.downsample_y == Scale{};
    if (src.depth() == ctx.depth && unscaled) return layer->image;
    if (auto it = ctx.resampled.find(c.index); it != ctx.resampled.end()) return it->second;
    const FrameCache::Key key = KeyOf(ctx, FrameCache::Key::Kind::Full);
    std::shared_ptr<const Image> full;
    if (ctx.cache)
        if (const auto e = ctx.cache->find(layer, key)) full = e->image;
    if (!full) {
        const Image* at_depth = &src;
        std::shared_ptr<Image> converted;
        if (src.depth() != ctx.depth) {
            converted =
                std::make_shared<Image>(src.width(), src.height(), ctx.depth, src.row_padding(), Blank::Unwritten);
            OnPool(ctx, src.height(), [&](int32_t a, int32_t b) {
                converted->convert_rows(src, a, b);
                ZeroPadding(*converted, a, b);
            });
            at_depth = converted.get();
        }
        if (unscaled) {
            full = converted;
        } else {
            auto res = std::make_shared<Image>(scaled_length(at_depth->width(), ctx.downsample_x),
                                               scaled_length(at_depth->height(), ctx.downsample_y), ctx.depth,
                                               at_depth->row_padding(), Blank::Unwritten);
            OnPool(ctx, res->height(), [&](int32_t a, int32_t b) {
                res->resample_rows(*at_depth, ctx.downsample_x, ctx.downsample_y, a, b);
                ZeroPadding(*res, a, b);
            });
            full = std::move(res);
        }
        if (ctx.cache) ctx.cache->keep(layer, key, full);
    }
    ctx.resampled.emplace(c.index, full);
    return full;
}

// Whether clearing the colour under zero alpha would change the image, found
// once per layer and frame settings.
bool HasClearable(Context& ctx, const std::shared_ptr<const Layer>& layer, const Image& full) {
    const FrameCache::Key key = KeyOf(ctx, FrameCache::Key::Kind::HasClearable);
    if (ctx.cache)
        if (const auto e = ctx.cache->find(layer, key)) return e->flag;
    std::atomic<bool> found{false};
    OnPool(ctx, full.height(), [&](int32_t a, int32_t b) {
        if (!found.load(std::memory_order_relaxed) && full.has_rgb_of_zero_alpha(a, b))
            found.store(true, std::memory_order_relaxed);
    });
    if (ctx.cache) ctx.cache->keep(layer, key, nullptr, found.load());
    return found.load();
}

}  // namespace

std::unique_ptr<World> MakePixels(Context& ctx, const LayerCheckout& c, const std::shared_ptr<const Layer>& layer) {
    const std::shared_ptr<const Image> full = FullImage(ctx, c, layer);
    const Rect want{c.request.rect.left, c.request.rect.top, c.request.rect.right, c.request.rect.bottom};
    const Rect all{0, 0, full->width(), full->height()};
    const Rect got = intersect(want, all);
    const bool keep_rgb = c.request.preserve_rgb_of_zero_alpha;
    auto w = std::make_unique<World>();
    // A world that would be an exact copy of the whole image (same rows, no
    // colour to clear) is the image itself: the effect only reads it, and a
    // read past its end still leaves the allocation.
    const bool whole =
        got == all && full->row_padding() == ctx.row_padding && (keep_rgb || !HasClearable(ctx, layer, *full));
    if (whole) {
        w->kept = full;
    } else {
        FrameCache::Key key = KeyOf(ctx, FrameCache::Key::Kind::Crop);
        key.area = got;
        key.row_padding = ctx.row_padding;
        key.keep_rgb = keep_rgb;
        if (ctx.cache)
            if (const auto e = ctx.cache->find(layer, key)) w->kept = e->image;
        if (!w->kept) {
            auto crop =
                std::make_shared<Image>(got.width(), got.height(), ctx.depth, ctx.row_padding, Blank::Unwritten);
            const size_t bytes = static_cast<size_t>(crop->width()) * static_cast<size_t>(crop->pixel_bytes());
            OnPool(ctx, crop->height(), [&](int32_t a, int32_t b) {
                for (int32_t y = a; y < b; ++y)
                    std::memcpy(crop->pixel(0, y), full->pixel(got.left, got.top + y), bytes);
                if (!keep_rgb) crop->clear_rgb_of_zero_alpha(a, b);
            });
            if (ctx.cache) ctx.cache->keep(layer, key, crop);
            w->kept = std::move(crop);
        }
    }
    const Image* pixels = w->kept.get();
    w->world.world_flags = ctx.depth == Depth::Bits16 ? PF_WorldFlag_DEEP : 0;
    w->world.data = const_cast<unsigned char*>(pixels->data());
    w->world.rowbytes = pixels->empty() ? 0 : static_cast<A_long>(pixels->row_bytes());
    w->world.width = pixels->width();
    w->world.height = pixels->height();
    w->world.extent_hint = {got.left, got.top, got.right, got.bottom};
    w->world.pix_aspect_ratio = {1, 1};
    w->world.origin_x = got.left;
    w->world.origin_y = got.top;
    return w;
}

std::unique_ptr<World> MakeOutput(Context& ctx, const Rect& r) {
    auto w = std::make_unique<World>();
    // Filled row by row on the host's own threads, as a host clears the
    // buffers it hands out; every pixel is written, so no zeroing first.
    // The memory of an output handed back is reused: no fresh pages.
    if (ctx.cache) w->image = ctx.cache->take_spare(r.width(), r.height(), ctx.depth, ctx.row_padding);
    if (w->image.empty()) w->image = Image(r.width(), r.height(), ctx.depth, ctx.row_padding, Blank::Unwritten);
    const auto& f = ctx.output_fill;
    Image& img = w->image;
    img.set_pixel(0, 0, f[0], f[1], f[2], f[3]);
    const size_t pixel = static_cast<size_t>(img.pixel_bytes());
    for (int32_t x = 1; x < img.width(); ++x) std::memcpy(img.pixel(x, 0), img.pixel(0, 0), pixel);
    ctx.pool->run(img.height() - 1, [&img, pixel](int32_t, int32_t i) {
        std::memcpy(img.pixel(0, i + 1), img.pixel(0, 0), pixel * static_cast<size_t>(img.width()));
        return 0;
    });
    w->world.world_flags = PF_WorldFlag_WRITEABLE | (ctx.depth == Depth::Bits16 ? PF_WorldFlag_DEEP : 0);
    w->world.data = w->image.data();
    w->world.rowbytes = static_cast<A_long>(w->image.row_bytes());
    w->world.width = w->image.width();
    w->world.height = w->image.height();
    w->world.extent_hint = ctx.result_rect;
    w->world.pix_aspect_ratio = {1, 1};
    w->world.origin_x = r.left;
    w->world.origin_y = r.top;
    return w;
}

}  // namespace velora::minihost::detail
