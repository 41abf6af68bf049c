// The mipmapped texture lookup: trilinear reads of the mip chain, with up to
// 16 probes along the major axis of an anisotropic footprint.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/settings.h"
#include "base/shading_rules.h"
#include "base/views.h"
#include "sampling/mip_chain.h"
#include "sampling/texture_lookup.h"

namespace velora {

// The texture averaged over a sample's footprint, premultiplied. (u, v) is the
// sample's UV; ddx = (ddx_x, ddx_y) and ddy = (ddy_x, ddy_y) are the offsets
// in level-0 texels to the neighbouring samples along output x and y.
//
// A footprint whose longer axis is at most 1.001 texels (or NaN), or a texture
// without a chain, falls back to the direct bilinear lookup, whatever the
// settings' filter. Otherwise N = min(ceil(Lmax / max(Lmin, 1e-6)), 16) probes
// sit at the centres of N equal segments of the major axis around the sample;
// each is read at level of detail log2(Lmax / N), clamped to the chain, by
// blending bilinear reads of the two levels around it. Under Black a probe
// beyond the texture's extent adds nothing but still counts, so a footprint
// that straddles the border fades toward transparent black. Pure; allocates
// nothing.
Rgba sample_texture_mip(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y);

namespace detail {

// Bilinear read of one level at (x, y) in that level's texels, centres at
// integer + 0.5: level 0 reads the texture's view (premultiplying on the fly,
// transparent black where the view does not reach), level k >= 1 the stored
// floats of chain.levels[k - 1]. Indices fold with the level's own size by
// `mode` (Repeat wraps, Mirror reflects, the rest clamp); there is no outside
// test here. `level` must lie in 0..chain.levels.size(). An empty level or a
// non-finite position gives transparent black.
Rgba bilinear_level(const Texture& texture, const MipChain& chain, Outside mode, int32_t level, double x, double y);

template <Decode D>
inline Rgba bilinear_level_as(const Texture& texture, const MipChain& chain, Outside mode, int32_t level, double x,
                              double y) {
    const MipChain::Level* stored = level >= 1 ? &chain.levels[static_cast<size_t>(level - 1)] : nullptr;
    const int32_t nx = stored ? stored->width : chain.width;
    const int32_t ny = stored ? stored->height : chain.height;
    if (nx < 1 || ny < 1 || !std::isfinite(x) || !std::isfinite(y)) return {};

    const double xs = x - 0.5, ys = y - 0.5;
    const double i0 = floor_exact(xs), j0 = floor_exact(ys);
    const float fx = static_cast<float>(xs - i0);
    const float fy = static_cast<float>(ys - j0);
    int32_t c0, c1, r0, r1;
    fold_pair(i0, nx, mode, c0, c1);
    fold_pair(j0, ny, mode, r0, r1);

    if (stored == nullptr) return bilinear_texels<D>(texture, fx, fy, c0, c1, r0, r1);
    // Folded indices lie inside the level, so the stored floats are read
    // directly: already premultiplied, nothing to decode or test.
    const float* px = stored->pixels.data();
    const auto at = [px, nx](int32_t i, int32_t j) {
        const float* p = px + (static_cast<int64_t>(j) * nx + i) * 4;
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    return bilinear_mix(fx, fy, at(c0, r0), at(c1, r0), at(c0, r1), at(c1, r1));
}

// The mipmapped lookup made once per render; D decodes level 0 (the
// texture's own pixels).
template <Decode D>
struct MipSampler {
    const Texture* texture;
    DirectSampler<D> bilinear;  // the fall-back, with the filter forced to Bilinear
    Outside outside;

    const UVMapping& mapping() const { return bilinear.mapping; }

    MipSampler(const Texture& t, const Settings& s) : texture(&t), bilinear(t, with_bilinear(s)), outside(s.outside) {}

    static Settings with_bilinear(Settings s) {
        s.filter = Filter::Bilinear;
        return s;
    }

    Rgba sample(double u, double v, double ddx_x, double ddx_y, double ddy_x, double ddy_y) const {
        const double lx = std::hypot(ddx_x, ddx_y);
        const double ly = std::hypot(ddy_x, ddy_y);
        const bool major_is_y = ly > lx;  // a tie takes ddx
        const double lmax = major_is_y ? ly : lx;
        const double lmin = major_is_y ? lx : ly;

        const MipChain* chain = texture->mips;
        // About one texel or less (and a NaN footprint): the plain bilinear
        // lookup, through settings copied with the filter overridden.
        if (chain == nullptr || !(lmax > kFilterFootprintMin)) return bilinear.sample(u, v);
        if (chain->width < 1 || chain->height < 1) return {};

        // One probe per minor-axis length along the major axis, at most kMaxProbes. The
        // ratio is at least 1 for any real footprint; NaN (infinite lengths on
        // both axes) takes one probe rather than reaching an int conversion.
        const double ratio = std::ceil(lmax / std::max(lmin, kMinorAxisFloor));
        const int32_t n = ratio >= kMaxProbes ? kMaxProbes : (ratio >= 1.0 ? static_cast<int32_t>(ratio) : 1);

        // Level of detail of the distance between probes, clamped to the chain.
        const int32_t count = static_cast<int32_t>(chain->levels.size());
        double lambda = std::log2(lmax / n);
        lambda = std::max(lambda, 0.0);
        lambda = std::min(lambda, static_cast<double>(count));
        const int32_t l0 = static_cast<int32_t>(floor_exact(lambda));
        const int32_t l1 = std::min(l0 + 1, count);
        const float f = static_cast<float>(lambda - l0);
        const bool blend = f > 0.0f && l0 != count;
        const double scale0 = std::ldexp(1.0, -l0);  // level-0 texels to level l0's
        const double scale1 = std::ldexp(1.0, -l1);

        const TexCoord t = mapping().map(u, v);
        const double cx = t.t_u * texture->extent_x;
        const double cy = t.t_v * texture->extent_y;
        const double ax = major_is_y ? ddy_x : ddx_x;
        const double ay = major_is_y ? ddy_y : ddx_y;
        const bool black = outside == Outside::Black;

        float sr = 0.0f, sg = 0.0f, sb = 0.0f, sa = 0.0f;
        for (int32_t k = 0; k < n; ++k) {
            const double o = (k + 0.5) / n - 0.5;
            const double x = cx + o * ax;
            const double y = cy + o * ay;
            if (black && (x < 0.0 || y < 0.0 || x > texture->extent_x || y > texture->extent_y)) continue;
            const Rgba s0 = bilinear_level_as<D>(*texture, *chain, outside, l0, x * scale0, y * scale0);
            if (!blend) {
                sr += s0.r;
                sg += s0.g;
                sb += s0.b;
                sa += s0.a;
                continue;
            }
            const Rgba s1 = bilinear_level_as<D>(*texture, *chain, outside, l1, x * scale1, y * scale1);
            sr += s0.r + (s1.r - s0.r) * f;
            sg += s0.g + (s1.g - s0.g) * f;
            sb += s0.b + (s1.b - s0.b) * f;
            sa += s0.a + (s1.a - s0.a) * f;
        }
        const float inv_n = 1.0f / static_cast<float>(n);
        return {sr * inv_n, sg * inv_n, sb * inv_n, sa * inv_n};
    }
};

}  // namespace detail
}  // namespace velora
