// UV to texture coordinates, the outside modes, and the direct (nearest or
// bilinear) texture lookup. Everything returned is premultiplied by alpha.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/numeric.h"
#include "base/settings.h"
#include "base/shading_rules.h"
#include "base/views.h"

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
// on a non-square texture. Double precision throughout. The divisors are
// worked out once, when the mapping is made for a render.
struct UVMapping {
    double u_min, v_min, du, dv;
    bool flip_u, v_up, fine_tune;
    bool unit_u, unit_v;  // the range is exactly 0..1: the division is exact and skipped
    double move_x, move_y, scale_x, scale_y, rot_cos, rot_sin;
    double extent_x, extent_y;

    UVMapping(const Texture& texture, const Settings& s)
        : u_min(s.u_min), v_min(s.v_min), du(s.u_max - s.u_min), dv(s.v_max - s.v_min), flip_u(s.flip_u), v_up(s.v_up),
          fine_tune(s.fine_tune), move_x(s.move_x), move_y(s.move_y), scale_x(s.scale_x), scale_y(s.scale_y),
          rot_cos(s.rot_cos), rot_sin(s.rot_sin), extent_x(texture.extent_x), extent_y(texture.extent_y) {
        if (!(std::fabs(du) > kUVRangeFloor)) du = kUVRangeFloor;
        if (!(std::fabs(dv) > kUVRangeFloor)) dv = kUVRangeFloor;
        // (u - 0) / 1 is u itself for every double, so the default range costs nothing.
        unit_u = u_min == 0.0 && du == 1.0;
        unit_v = v_min == 0.0 && dv == 1.0;
    }

    // The UV range alone: (u, v) as fractions of the range, no flip applied.
    VELORA_INLINE TexCoord in_range(double u, double v) const {
        return {unit_u ? u : (u - u_min) / du, unit_v ? v : (v - v_min) / dv};
    }

    VELORA_INLINE TexCoord map(double u, double v) const {
        const TexCoord r = in_range(u, v);
        double su = r.t_u, sv = r.t_v;
        if (flip_u) su = 1.0 - su;
        if (v_up) sv = 1.0 - sv;
        if (!fine_tune) return {su, sv};
        const double a = ((su - 0.5) - move_x) * extent_x;
        const double b = ((sv - 0.5) - move_y) * extent_y;
        return {scale_x * (a * rot_cos + b * rot_sin) / extent_x + 0.5,
                scale_y * (b * rot_cos - a * rot_sin) / extent_y + 0.5};
    }
};

inline TexCoord uv_to_texture(const Texture& texture, const Settings& s, double u, double v) {
    return UVMapping(texture, s).map(u, v);
}

// Folds texel index i into 0..n-1 (n >= 1) by outside mode: Repeat wraps,
// Mirror reflects with period 2n repeating the edge texel at each turn,
// ExtendEdge, Black and any other value clamp.
VELORA_INLINE int32_t fold_index(int32_t i, int32_t n, Outside mode) {
    const int64_t ii = i, nn = n;
    switch (mode) {
        case Outside::Repeat: return static_cast<int32_t>(((ii % nn) + nn) % nn);
        case Outside::Mirror: {
            const int64_t p = 2 * nn;
            const int64_t m = ((ii % p) + p) % p;
            return static_cast<int32_t>(m < nn ? m : p - 1 - m);
        }
        default: return i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
}

// fold_index for a floored coordinate held as a double. Values that fit an
// int32 fold exactly as fold_index; larger ones are reduced exactly in double
// precision (every such value is an integer), so folding stays correct for
// any finite coordinate. A NaN folds to 0.
VELORA_INLINE int32_t fold_coord(double fl, int32_t n, Outside mode) {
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
        default: return fl < 0.0 ? 0 : n - 1;
    }
}

// w00*T00 + w10*T10 + w01*T01 + w11*T11 per channel, single precision, with
// the bilinear weights of the fractions fx, fy.
inline Rgba bilinear_mix(float fx, float fy, const Rgba& t00, const Rgba& t10, const Rgba& t01, const Rgba& t11) {
    const float w00 = (1.0f - fx) * (1.0f - fy);
    const float w10 = fx * (1.0f - fy);
    const float w01 = (1.0f - fx) * fy;
    const float w11 = fx * fy;
    return {
        w00 * t00.r + w10 * t10.r + w01 * t01.r + w11 * t11.r, w00 * t00.g + w10 * t10.g + w01 * t01.g + w11 * t11.g,
        w00 * t00.b + w10 * t10.b + w01 * t01.b + w11 * t11.b, w00 * t00.a + w10 * t10.a + w01 * t01.a + w11 * t11.a};
}

// The pixel at buffer coordinates (x, y), its straight colour premultiplied by
// its alpha; transparent black where the view does not reach.
template <Decode D>
VELORA_INLINE Rgba premultiplied_texel_as(const PixelView& view, int32_t x, int32_t y) {
    const Argb p = read_pixel_as<D>(view, x, y);
    return {p.r * p.a, p.g * p.a, p.b * p.a, p.a};
}

inline Rgba premultiplied_texel(const PixelView& view, int32_t x, int32_t y) {
    return premultiplied_texel_as<Decode::Dynamic>(view, x, y);
}

// Four floats in the order r, g, b, a, held in one vector register: the
// texel maths below does the same single-precision operations on all four
// channels at once, lane by lane, so the results are those of the scalar
// rules exactly.
typedef float Lanes __attribute__((vector_size(16)));

// A texel pixel already known to lie inside its view, premultiplied, as lanes
// (r, g, b, a). Alpha is multiplied by 1, which leaves it exactly as it is.
template <Decode D>
VELORA_INLINE Lanes premultiplied_lanes(const unsigned char* p, PixelDepth d) {
    Lanes argb;
    if constexpr (D == Decode::Bits8) {
#if defined(__SSE2__)
        int32_t word;
        std::memcpy(&word, p, sizeof word);
        const __m128i zero = _mm_setzero_si128();
        const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        argb = reinterpret_cast<Lanes>(_mm_cvtepi32_ps(ints)) * kScale8;
#else
        typedef uint8_t Bytes __attribute__((vector_size(4)));
        Bytes b;
        std::memcpy(&b, p, sizeof b);
        argb = __builtin_convertvector(b, Lanes) * kScale8;
#endif
    } else if constexpr (D == Decode::Bits16) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i ints = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        argb = reinterpret_cast<Lanes>(_mm_cvtepi32_ps(ints)) * kScale16;
#else
        typedef uint16_t Words __attribute__((vector_size(8)));
        Words w;
        std::memcpy(&w, p, sizeof w);
        argb = __builtin_convertvector(w, Lanes) * kScale16;
#endif
    } else if constexpr (D == Decode::Float32) {
        std::memcpy(&argb, p, sizeof argb);
    } else {
        const Argb c = decode_pixel<D>(p, d);
        argb = Lanes{c.a, c.r, c.g, c.b};
    }
    const Lanes rgba = __builtin_shufflevector(argb, argb, 1, 2, 3, 0);
    const float a = argb[0];
    return rgba * Lanes{a, a, a, 1.0f};
}

// The bilinear mix of the four texels (c0, r0), (c1, r0), (c0, r1), (c1, r1)
// of a view, premultiplied. When all four lie inside the view their addresses
// are formed directly and the channels mixed as lanes; otherwise each is read
// by the pixel read rule.
template <Decode D>
VELORA_INLINE Rgba bilinear_texels(const PixelView& view, float fx, float fy, int32_t c0, int32_t c1, int32_t r0,
                                   int32_t r1) {
    const int64_t x0 = static_cast<int64_t>(c0) - view.origin_x, x1 = static_cast<int64_t>(c1) - view.origin_x;
    const int64_t y0 = static_cast<int64_t>(r0) - view.origin_y, y1 = static_cast<int64_t>(r1) - view.origin_y;
    if (view.data != nullptr && x0 >= 0 && x1 >= 0 && x0 < view.width && x1 < view.width && y0 >= 0 && y1 >= 0 &&
        y0 < view.height && y1 < view.height) {
        const int64_t px = 4 * channel_size_as<D>(view.depth);
        const unsigned char* row0 = view.data + y0 * view.row_bytes;
        const unsigned char* row1 = view.data + y1 * view.row_bytes;
        const float w00 = (1.0f - fx) * (1.0f - fy);
        const float w10 = fx * (1.0f - fy);
        const float w01 = (1.0f - fx) * fy;
        const float w11 = fx * fy;
        const Lanes m = w00 * premultiplied_lanes<D>(row0 + x0 * px, view.depth) +
                        w10 * premultiplied_lanes<D>(row0 + x1 * px, view.depth) +
                        w01 * premultiplied_lanes<D>(row1 + x0 * px, view.depth) +
                        w11 * premultiplied_lanes<D>(row1 + x1 * px, view.depth);
        return {m[0], m[1], m[2], m[3]};
    }
    return bilinear_mix(fx, fy, premultiplied_texel_as<D>(view, c0, r0), premultiplied_texel_as<D>(view, c1, r0),
                        premultiplied_texel_as<D>(view, c0, r1), premultiplied_texel_as<D>(view, c1, r1));
}

// The folded pair of neighbouring indices floor(p) and floor(p) + 1 on an
// axis of n texels. Inside the grid folding changes nothing in any mode.
VELORA_INLINE void fold_pair(double fl, int32_t n, Outside mode, int32_t& i0, int32_t& i1) {
    if (fl >= 0.0 && fl + 1.0 < n) {
        i0 = static_cast<int32_t>(fl);
        i1 = i0 + 1;
        return;
    }
    i0 = fold_coord(fl, n, mode);
    i1 = fold_coord(fl + 1.0, n, mode);
}

}  // namespace detail

namespace detail {

// Direct lookup of the texture at a UV pair. The texel grid is
// ceil(extent - 1e-6) on each axis; texel i covers [i, i + 1) with its centre
// at i + 0.5. Under Black, coordinates outside [0, 1] after the fine-tune give
// transparent black; the other modes act by folding indices. Nearest reads the
// texel containing the point; any other filter interpolates bilinearly between
// the four surrounding texel centres. A non-finite texel position (only
// possible with non-finite settings) gives transparent black.
// Made once per render (the grid, the mapping's divisors); D decodes the
// texture's pixels.
template <Decode D>
struct DirectSampler {
    const PixelView* view;
    UVMapping mapping;
    int32_t w, h;
    Outside outside;
    Filter filter;

    DirectSampler(const Texture& texture, const Settings& s)
        : view(&texture), mapping(texture, s), w(grid_size(texture.extent_x)), h(grid_size(texture.extent_y)),
          outside(s.outside), filter(s.filter) {}

    VELORA_INLINE Rgba sample(double u, double v) const {
        if (w < 1 || h < 1) return {};
        const TexCoord t = mapping.map(u, v);
        if (outside == Outside::Black && (t.t_u < 0.0 || t.t_u > 1.0 || t.t_v < 0.0 || t.t_v > 1.0)) return {};
        const double x = t.t_u * mapping.extent_x;
        const double y = t.t_v * mapping.extent_y;
        if (!std::isfinite(x) || !std::isfinite(y)) return {};
        if (filter == Filter::Nearest) {
            return premultiplied_texel_as<D>(*view, fold_coord(floor_exact(x), w, outside),
                                             fold_coord(floor_exact(y), h, outside));
        }
        const double xs = x - 0.5, ys = y - 0.5;
        const double i0 = floor_exact(xs), j0 = floor_exact(ys);
        const float fx = static_cast<float>(xs - i0);
        const float fy = static_cast<float>(ys - j0);
        int32_t c0, c1, r0, r1;
        fold_pair(i0, w, outside, c0, c1);
        fold_pair(j0, h, outside, r0, r1);
        return bilinear_texels<D>(*view, fx, fy, c0, c1, r0, r1);
    }
};

}  // namespace detail

inline Rgba sample_texture(const Texture& texture, const Settings& s, double u, double v) {
    return detail::DirectSampler<Decode::Dynamic>(texture, s).sample(u, v);
}

}  // namespace velora
