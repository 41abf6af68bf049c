#include "sampling/mip_lookup.h"

#include <algorithm>
#include <cmath>

#include "sampling/texture_lookup.h"

namespace velora {

namespace detail {

Rgba bilinear_level(const Texture& texture, const MipChain& chain, Outside mode, int32_t level, double x, double y) {
    const MipChain::Level* stored = level >= 1 ? &chain.levels[static_cast<size_t>(level - 1)] : nullptr;
    const int32_t nx = stored ? stored->width : chain.width;
    const int32_t ny = stored ? stored->height : chain.height;
    if (nx < 1 || ny < 1 || !std::isfinite(x) || !std::isfinite(y)) return {};

    const double xs = x - 0.5, ys = y - 0.5;
    const double i0 = std::floor(xs), j0 = std::floor(ys);
    const float fx = static_cast<float>(xs - i0);
    const float fy = static_cast<float>(ys - j0);
    const int32_t c0 = fold_coord(i0, nx, mode), c1 = fold_coord(i0 + 1.0, nx, mode);
    const int32_t r0 = fold_coord(j0, ny, mode), r1 = fold_coord(j0 + 1.0, ny, mode);

    if (stored == nullptr) {
        return bilinear_mix(fx, fy, premultiplied_texel(texture, c0, r0), premultiplied_texel(texture, c1, r0),
                            premultiplied_texel(texture, c0, r1), premultiplied_texel(texture, c1, r1));
    }
    // Folded indices lie inside the level, so the stored floats are read
    // directly: already premultiplied, nothing to decode or test.
    const float* px = stored->pixels.data();
    const auto at = [px, nx](int32_t i, int32_t j) {
        const float* p = px + (static_cast<int64_t>(j) * nx + i) * 4;
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    return bilinear_mix(fx, fy, at(c0, r0), at(c1, r0), at(c0, r1), at(c1, r1));
}

}  // namespace detail

Rgba sample_texture_mip(const Texture& texture, const Settings& settings, double u, double v, double ddx_x,
                        double ddx_y, double ddy_x, double ddy_y) {
    const double lx = std::hypot(ddx_x, ddx_y);
    const double ly = std::hypot(ddy_x, ddy_y);
    const bool major_is_y = ly > lx;  // a tie takes ddx
    const double lmax = major_is_y ? ly : lx;
    const double lmin = major_is_y ? lx : ly;

    // About one texel or less (and a NaN footprint): the plain bilinear
    // lookup, on a copy of the settings so the caller's stay as they are.
    const MipChain* chain = texture.mips;
    if (chain == nullptr || !(lmax > 1.001)) {
        Settings bilinear = settings;
        bilinear.filter = Filter::Bilinear;
        return sample_texture(texture, bilinear, u, v);
    }
    if (chain->width < 1 || chain->height < 1) return {};

    // One probe per minor-axis length along the major axis, at most 16. The
    // ratio is at least 1 for any real footprint; NaN (infinite lengths on
    // both axes) takes one probe rather than reaching an int conversion.
    const double ratio = std::ceil(lmax / std::max(lmin, 1e-6));
    const int32_t n = ratio >= 16.0 ? 16 : (ratio >= 1.0 ? static_cast<int32_t>(ratio) : 1);

    // Level of detail of the distance between probes, clamped to the chain.
    const int32_t count = static_cast<int32_t>(chain->levels.size());
    double lambda = std::log2(lmax / n);
    lambda = std::max(lambda, 0.0);
    lambda = std::min(lambda, static_cast<double>(count));
    const int32_t l0 = static_cast<int32_t>(std::floor(lambda));
    const int32_t l1 = std::min(l0 + 1, count);
    const float f = static_cast<float>(lambda - l0);
    const bool blend = f > 0.0f && l0 != count;
    const double scale0 = std::ldexp(1.0, -l0);  // level-0 texels to level l0's
    const double scale1 = std::ldexp(1.0, -l1);

    const TexCoord t = detail::uv_to_texture(texture, settings, u, v);
    const double cx = t.t_u * texture.extent_x;
    const double cy = t.t_v * texture.extent_y;
    const double ax = major_is_y ? ddy_x : ddx_x;
    const double ay = major_is_y ? ddy_y : ddx_y;
    const bool black = settings.outside == Outside::Black;

    float sr = 0.0f, sg = 0.0f, sb = 0.0f, sa = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const double o = (k + 0.5) / n - 0.5;
        const double x = cx + o * ax;
        const double y = cy + o * ay;
        if (black && (x < 0.0 || y < 0.0 || x > texture.extent_x || y > texture.extent_y)) continue;
        const Rgba s0 = detail::bilinear_level(texture, *chain, settings.outside, l0, x * scale0, y * scale0);
        if (!blend) {
            sr += s0.r;
            sg += s0.g;
            sb += s0.b;
            sa += s0.a;
            continue;
        }
        const Rgba s1 = detail::bilinear_level(texture, *chain, settings.outside, l1, x * scale1, y * scale1);
        sr += s0.r + (s1.r - s0.r) * f;
        sg += s0.g + (s1.g - s0.g) * f;
        sb += s0.b + (s1.b - s0.b) * f;
        sa += s0.a + (s1.a - s0.a) * f;
    }
    const float inv_n = 1.0f / static_cast<float>(n);
    return {sr * inv_n, sg * inv_n, sb * inv_n, sa * inv_n};
}

}  // namespace velora
