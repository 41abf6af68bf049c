// UV to texture coordinates, the outside modes, and the direct (nearest or
// bilinear) texture lookup. Everything returned is premultiplied by alpha.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/numeric.h"
#include "core/settings.h"
#include "core/views.h"

namespace velora {

// Normalised texture coordinates: 0..1 spans the texture, t_u grows to the
// right and t_v with the buffer's row number (downward).
struct TexCoord {
    double t_u = 0.0;
    double t_v = 0.0;
};

namespace detail {

// Maps a UV pair to normalised texture coordinates: the UV range (a range of
// at most 1e-12 in size, or NaN, becomes +1e-12; a reversed range mirrors),
// the flips, then, when fine-tune is on, move, inverse rotation and scale
// about the texture's centre in texel units, so rotation keeps right angles
// on a non-square texture. Double precision throughout.
inline TexCoord uv_to_texture(const Texture& texture, const Settings& s, double u, double v) {
    double du = s.u_max - s.u_min;
    double dv = s.v_max - s.v_min;
    if (!(std::fabs(du) > 1e-12)) du = 1e-12;
    if (!(std::fabs(dv) > 1e-12)) dv = 1e-12;
    double su = (u - s.u_min) / du;
    double sv = (v - s.v_min) / dv;
    if (s.flip_u) su = 1.0 - su;
    if (s.v_up) sv = 1.0 - sv;
    if (!s.fine_tune) return {su, sv};
    const double a = ((su - 0.5) - s.move_x) * texture.extent_x;
    const double b = ((sv - 0.5) - s.move_y) * texture.extent_y;
    return {s.scale_x * (a * s.rot_cos + b * s.rot_sin) / texture.extent_x + 0.5,
            s.scale_y * (b * s.rot_cos - a * s.rot_sin) / texture.extent_y + 0.5};
}

// Folds texel index i into 0..n-1 (n >= 1) by outside mode: Repeat wraps,
// Mirror reflects with period 2n repeating the edge texel at each turn,
// ExtendEdge, Black and any other value clamp.
inline int32_t fold_index(int32_t i, int32_t n, Outside mode) {
    const int64_t ii = i, nn = n;
    switch (mode) {
        case Outside::Repeat:
            return static_cast<int32_t>(((ii % nn) + nn) % nn);
        case Outside::Mirror: {
            const int64_t p = 2 * nn;
            const int64_t m = ((ii % p) + p) % p;
            return static_cast<int32_t>(m < nn ? m : p - 1 - m);
        }
        default:
            return i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
}

// fold_index for a floored coordinate held as a double. Values that fit an
// int32 fold exactly as fold_index; larger ones are reduced exactly in double
// precision (every such value is an integer), so folding stays correct for
// any finite coordinate. A NaN folds to 0.
inline int32_t fold_coord(double fl, int32_t n, Outside mode) {
    if (fits_index(fl)) return fold_index(static_cast<int32_t>(fl), n, mode);
    if (std::isnan(fl)) return 0;
    switch (mode) {
        case Outside::Repeat: {
            double r = std::fmod(fl, static_cast<double>(n));
            if (r < 0.0) r += n;
            return static_cast<int32_t>(r);
        }
        case Outside::Mirror: {
            const double p = 2.0 * n;
            double m = std::fmod(fl, p);
            if (m < 0.0) m += p;
            const int64_t mi = static_cast<int64_t>(m);
            return static_cast<int32_t>(mi < n ? mi : static_cast<int64_t>(p) - 1 - mi);
        }
        default:
            return fl < 0.0 ? 0 : n - 1;
    }
}

// The pixel at buffer coordinates (x, y), its straight colour premultiplied by
// its alpha; transparent black where the view does not reach.
inline Rgba premultiplied_texel(const PixelView& view, int32_t x, int32_t y) {
    const Argb p = read_pixel(view, x, y);
    return {p.r * p.a, p.g * p.a, p.b * p.a, p.a};
}

// w00*T00 + w10*T10 + w01*T01 + w11*T11 per channel, single precision, with
// the bilinear weights of the fractions fx, fy.
inline Rgba bilinear_mix(float fx, float fy, const Rgba& t00, const Rgba& t10, const Rgba& t01, const Rgba& t11) {
    const float w00 = (1.0f - fx) * (1.0f - fy);
    const float w10 = fx * (1.0f - fy);
    const float w01 = (1.0f - fx) * fy;
    const float w11 = fx * fy;
    return {w00 * t00.r + w10 * t10.r + w01 * t01.r + w11 * t11.r,
            w00 * t00.g + w10 * t10.g + w01 * t01.g + w11 * t11.g,
            w00 * t00.b + w10 * t10.b + w01 * t01.b + w11 * t11.b,
            w00 * t00.a + w10 * t10.a + w01 * t01.a + w11 * t11.a};
}

}  // namespace detail

// Direct lookup of the texture at a UV pair. The texel grid is
// ceil(extent - 1e-6) on each axis; texel i covers [i, i + 1) with its centre
// at i + 0.5. Under Black, coordinates outside [0, 1] after the fine-tune give
// transparent black; the other modes act by folding indices. Nearest reads the
// texel containing the point; any other filter interpolates bilinearly between
// the four surrounding texel centres. A non-finite texel position (only
// possible with non-finite settings) gives transparent black.
inline Rgba sample_texture(const Texture& texture, const Settings& s, double u, double v) {
    const int32_t w = detail::grid_size(texture.extent_x);
    const int32_t h = detail::grid_size(texture.extent_y);
    if (w < 1 || h < 1) return {};
    const TexCoord t = detail::uv_to_texture(texture, s, u, v);
    if (s.outside == Outside::Black && (t.t_u < 0.0 || t.t_u > 1.0 || t.t_v < 0.0 || t.t_v > 1.0)) return {};
    const double x = t.t_u * texture.extent_x;
    const double y = t.t_v * texture.extent_y;
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    if (s.filter == Filter::Nearest) {
        return detail::premultiplied_texel(texture, detail::fold_coord(std::floor(x), w, s.outside),
                                           detail::fold_coord(std::floor(y), h, s.outside));
    }
    const double xs = x - 0.5, ys = y - 0.5;
    const double i0 = std::floor(xs), j0 = std::floor(ys);
    const float fx = static_cast<float>(xs - i0);
    const float fy = static_cast<float>(ys - j0);
    const int32_t c0 = detail::fold_coord(i0, w, s.outside), c1 = detail::fold_coord(i0 + 1.0, w, s.outside);
    const int32_t r0 = detail::fold_coord(j0, h, s.outside), r1 = detail::fold_coord(j0 + 1.0, h, s.outside);
    return detail::bilinear_mix(fx, fy, detail::premultiplied_texel(texture, c0, r0),
                                detail::premultiplied_texel(texture, c1, r0),
                                detail::premultiplied_texel(texture, c0, r1),
                                detail::premultiplied_texel(texture, c1, r1));
}

}  // namespace velora
