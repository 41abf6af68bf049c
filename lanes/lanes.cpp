// The lanes' entry and the run helpers of the row renderer: the choice of
// what the lanes read and which lane shader serves a render, and the
// canonical form and the encoding of runs of samples, compiled once for each
// instruction set (SSE4, AVX2, AVX-512) and dispatched at run time. Below
// SSE4 there is no exact vector floor, so those targets decline and the
// scalar code runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lanes/lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/filter_use.h"
#include "base/lane_dispatch.h"
#include "base/shading_rules.h"
#include "lanes/lane_shaders.h"
#include "lanes/lanes.h"
#include "sampling/texture_lookup.h"

// The lane types, for this target.
#include "lanes/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if VELORA_LANES_DECLINE(HWY_TARGET, VELORA_SHADING_LANES_NEED)

bool CanonicalRun(const Settings&, float*, float*, float*, int32_t) { return false; }
bool EncodeRun(const float*, const float*, const float*, const float*, int32_t, PixelDepth, unsigned char*) {
    return false;
}

#else

// The canonical form of a run of raw samples, in place (canonical_sample).
bool CanonicalRun(const Settings& s, float* HWY_RESTRICT u, float* HWY_RESTRICT v, float* HWY_RESTRICT m,
                  int32_t count) {
    const hn::ScalableTag<float> d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    const bool no_mask = s.mask_from == MaskFrom::None;
    const auto zero = hn::Zero(d);
    const auto big = hn::Set(d, 3.4028234663852886e38f);
    for (int32_t i = 0; i < count; i += n) {
        auto mv = hn::Set(d, 1.0f);
        if (!no_mask) {
            const auto raw = hn::LoadU(d, m + i);
            mv = hn::IfThenElseZero(hn::And(hn::Ge(raw, zero), hn::Le(raw, big)), raw);
        }
        auto uv = hn::LoadU(d, u + i), vv = hn::LoadU(d, v + i);
        if (!s.uv_premultiplied) {
            uv = hn::Mul(uv, mv);
            vv = hn::Mul(vv, mv);
        }
        const auto keep = hn::And(hn::IsFinite(uv), hn::IsFinite(vv));
        hn::StoreU(hn::IfThenElseZero(keep, uv), d, u + i);
        hn::StoreU(hn::IfThenElseZero(keep, vv), d, v + i);
        hn::StoreU(hn::IfThenElseZero(keep, mv), d, m + i);
    }
    return true;
}

// Stores a run of straight colours as host pixels (A, R, G, B) at a depth:
// the integer depths round to nearest with halves up and saturate, negative
// values and NaN giving 0 and 1.0 and above white; floats pass unchanged.
bool EncodeRun(const float* HWY_RESTRICT r, const float* HWY_RESTRICT g, const float* HWY_RESTRICT b,
               const float* HWY_RESTRICT a, int32_t count, PixelDepth depth, unsigned char* HWY_RESTRICT dst) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    if (depth == PixelDepth::Float32) {
        int32_t i = 0;
        for (; i + n <= count; i += n)
            hn::StoreInterleaved4(hn::LoadU(d, a + i), hn::LoadU(d, r + i), hn::LoadU(d, g + i), hn::LoadU(d, b + i), d,
                                  reinterpret_cast<float*>(dst) + 4 * i);
        for (; i < count; ++i) {
            const float argb[4] = {a[i], r[i], g[i], b[i]};
            std::memcpy(dst + 16 * i, argb, sizeof argb);
        }
        return true;
    }
    const bool deep = depth == PixelDepth::Bits16;
    const auto white = hn::Set(d, deep ? static_cast<float>(kWhite16) : static_cast<float>(kWhite8));
    const auto one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), zero = hn::Zero(d);
    const auto code = [&](const float* p, int32_t i) {
        const auto x = hn::LoadU(d, p + i);
        const auto clipped = hn::IfThenElse(hn::Lt(one, x), one, x);
        return hn::IfThenElseZero(hn::RebindMask(di, hn::Ge(x, zero)),
                                  hn::ConvertTo(di, hn::Add(hn::Mul(clipped, white), half)));
    };
    HWY_ALIGN int32_t ca[kMaxLanes], cr[kMaxLanes], cg[kMaxLanes], cb[kMaxLanes];
    for (int32_t i = 0; i < count; i += n) {
        const int32_t len = std::min(n, count - i);
        if (!deep) {
            // One pixel is one 32-bit word, A in its low byte.
            const auto word = hn::Or(hn::Or(code(a, i), hn::ShiftLeft<8>(code(r, i))),
                                     hn::Or(hn::ShiftLeft<16>(code(g, i)), hn::ShiftLeft<24>(code(b, i))));
            if (len == n) {
                hn::StoreU(word, di, reinterpret_cast<int32_t*>(dst + 4 * i));
            } else {
                hn::Store(word, di, ca);
                std::memcpy(dst + 4 * i, ca, 4 * static_cast<size_t>(len));
            }
            continue;
        }
        hn::Store(code(a, i), di, ca);
        hn::Store(code(r, i), di, cr);
        hn::Store(code(g, i), di, cg);
        hn::Store(code(b, i), di, cb);
        for (int32_t k = 0; k < len; ++k) {
            const uint16_t px[4] = {static_cast<uint16_t>(ca[k]), static_cast<uint16_t>(cr[k]),
                                    static_cast<uint16_t>(cg[k]), static_cast<uint16_t>(cb[k])};
            std::memcpy(dst + 8 * (i + k), px, sizeof px);
        }
    }
    return true;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(CanonicalRun);
HWY_EXPORT(EncodeRun);

namespace {
// What the lanes read for pixels of n x n samples each through the mip chain
// or not, false where they decline: supersampled pixels and mipmapped ones
// at unit steps read the cells around their run, mipmapped ones at other
// steps their own neighbours; the cells serve only unit steps.
bool choose_input(bool mips, int32_t n, bool unit_steps, LaneInput& input) {
    if (mips && n == 1 && !unit_steps) {
        input = LaneInput::Neighbours;
    } else if (mips || n >= 2) {
        input = LaneInput::Cells;
        return unit_steps;
    } else {
        input = LaneInput::Centres;
    }
    return true;
}
}  // namespace

bool make_lane_lookup(const Texture& texture, const Settings& s, double step_x, double step_y, LaneLookup& L) {
    // Up to 8 x 8 samples a pixel; beyond, the shader finds sample positions
    // one by one.
    if (s.samples > 8) return false;
    L.samples = s.samples >= 2 ? s.samples : 1;
    const FilterUse use = filter_use(s, texture.mips != nullptr);
    if (!use.maps_texture) return false;
    // Mipmap and Elliptical read the chain; the elliptical lanes read the
    // footprint as the mipmapped ones do. A lookup the lanes do not know
    // is the pixel shader's.
    L.elliptical = false;
    switch (use.lookup) {
        case Lookup::Direct: L.mips = nullptr; break;
        case Lookup::Mipmap: L.mips = texture.mips; break;
        case Lookup::Elliptical:
            L.mips = texture.mips;
            L.elliptical = true;
            break;
        default: return false;
    }
    if (L.mips != nullptr && !mip_fits_lanes(texture)) return false;
    L.texture = &texture;
    L.settings = s;
    if (!choose_input(L.mips != nullptr, L.samples, step_x == 1.0 && step_y == 1.0, L.input)) return false;

    L.mapping = UVMapping(texture, s);
    L.grid_w = grid_size(texture.extent_x);
    L.grid_h = grid_size(texture.extent_y);
    L.black = s.outside == Outside::Black;
    L.folds = s.outside == Outside::Repeat || s.outside == Outside::Mirror;
    L.outside = s.outside;
    L.nearest = s.filter == Filter::Nearest;
    L.level = s.mask_level > kMaskLevelFloor ? s.mask_level : kMaskLevelFloor;
    L.mask_to_alpha = s.mask_to_alpha;

    // The grid texels inside the view, and whether every byte offset of a
    // pixel in the view fits a 32-bit lane.
    L.data = texture.data;
    L.decode = decode_of(texture.depth);
    L.pixel_bytes = static_cast<int32_t>(4 * channel_size(texture.depth));
    L.origin_x = texture.origin_x;
    L.origin_y = texture.origin_y;
    L.col_lo = L.col_hi = L.row_lo = L.row_hi = 0;
    L.row_bytes = 0;
    if (texture.data != nullptr && texture.width > 0 && texture.height > 0) {
        const int64_t rows = texture.row_bytes < 0 ? -texture.row_bytes : texture.row_bytes;
        const int64_t reach = rows * (texture.height - 1) + int64_t{L.pixel_bytes} * texture.width;
        if (reach > std::numeric_limits<int32_t>::max()) return false;
        L.row_bytes = static_cast<int32_t>(texture.row_bytes);
        const auto clip = [](int64_t v, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, n)); };
        L.col_lo = clip(texture.origin_x, L.grid_w);
        L.col_hi = clip(int64_t{texture.origin_x} + texture.width, L.grid_w);
        L.row_lo = clip(texture.origin_y, L.grid_h);
        L.row_hi = clip(int64_t{texture.origin_y} + texture.height, L.grid_h);
    }
    return true;
}

bool shade_in_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a) {
    if (run.count > kLaneSpan) return false;
    switch (lookup.input) {
        case LaneInput::Centres: break;
        case LaneInput::Cells:
            if (run.cells == nullptr || run.cells->width < run.count + 2) return false;
            break;
        case LaneInput::Neighbours:
            if (run.neighbours == nullptr) return false;
            break;
    }
    LaneRun checked = run;
    if (lookup.input != LaneInput::Cells) checked.cells = nullptr;
    if (lookup.input != LaneInput::Neighbours) checked.neighbours = nullptr;
    if (lookup.elliptical) return shade_ewa_lanes(lookup, checked, r, g, b, a);
    if (lookup.mips != nullptr) return shade_mip_lanes(lookup, checked, r, g, b, a);
    return shade_direct_lanes(lookup, checked, r, g, b, a);
}

bool canonical_in_lanes(const Settings& settings, float* u, float* v, float* m, int32_t count) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Shading, CanonicalRun);
    return entry != nullptr && entry(settings, u, v, m, count);
}

bool encode_in_lanes(const float* r, const float* g, const float* b, const float* a, int32_t count, PixelDepth depth,
                     unsigned char* dst) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Shading, EncodeRun);
    return entry != nullptr && entry(r, g, b, a, count, depth, dst);
}

}  // namespace velora::detail
#endif
