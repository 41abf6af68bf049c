#include "grain/grain_cleaner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "base/fetch.h"
#include "grain/grain_lanes.h"
#include "model/params.h"

namespace velora {

namespace {

// The radii the grain radius parameter offers; a request outside them is clamped.
constexpr int32_t kMinRadius = static_cast<int32_t>(param(kParamGrainRadius).valid_min);
constexpr int32_t kMaxRadius = static_cast<int32_t>(param(kParamGrainRadius).valid_max);

// A pixel counts as fully covered when its mask reaches this share of the
// mask level; softer pixels at the mask's edge never seed.
constexpr float kSeedCoverage = 0.999f;

// The straight-coordinate clamp the shader applies too.
constexpr double kClampLow = -0.25;
constexpr double kClampHigh = 1.25;

// Whether an array can hold `count` elements (size_t may be narrower than
// the 64-bit count).
template <typename T>
bool holds(const detail::Buffer<T>& b, int64_t count) {
    return static_cast<uint64_t>(count) <= b.max_size();
}

// Resizes a buffer to `count` zeros, which it must be able to hold, dropping
// what it held. A buffer whose capacity is too small is freed before the new
// block is requested, so the old and new grids are never held at once.
template <typename T>
void zero_fill(detail::Buffer<T>& b, int64_t count) {
    const auto n = static_cast<std::size_t>(count);
    if (n > b.capacity()) detail::Buffer<T>().swap(b);
    b.assign(n, T(0));
}

// Resizes a buffer to `count` elements, which it must be able to hold,
// keeping what it holds where its capacity allows; a buffer that must grow is
// freed and allocated afresh (zeroed), so the old contents are never copied.
template <typename T>
void size_to(detail::Buffer<T>& b, int64_t count) {
    const auto n = static_cast<std::size_t>(count);
    if (n > b.capacity()) detail::Buffer<T>().swap(b);
    b.resize(n);
}

// A grid length that must be a 32-bit size; its cells must also have 32-bit
// buffer coordinates, which the caller checks through the grid's last cell.
int32_t grid_length(int64_t n) {
    if (n > std::numeric_limits<int32_t>::max()) throw std::length_error("grain cleaner: region too large");
    return static_cast<int32_t>(n);
}

bool fits_coordinate(int64_t c) {
    return c >= std::numeric_limits<int32_t>::min() && c <= std::numeric_limits<int32_t>::max();
}

// Sorts the pair (a, b) into ascending order.
inline void order(float& a, float& b) {
#if defined(__SSE2__)
    // minss and maxss make the same choices as the comparisons below, equal
    // values included, without a branch.
    const __m128 x = _mm_set_ss(a), y = _mm_set_ss(b);
    a = _mm_cvtss_f32(_mm_min_ss(y, x));
    b = _mm_cvtss_f32(_mm_max_ss(x, y));
#else
    const float lo = b < a ? b : a;
    const float hi = b < a ? a : b;
    a = lo;
    b = hi;
#endif
}

}  // namespace

namespace detail {

float median_in_place(float* p, int n) {
    switch (n) {
        case 1: return p[0];
        case 3: order(p[0], p[1]), order(p[1], p[2]), order(p[0], p[1]); return p[1];
        case 5:
            order(p[0], p[1]), order(p[3], p[4]), order(p[0], p[3]), order(p[1], p[4]);
            order(p[1], p[2]), order(p[2], p[3]), order(p[1], p[2]);
            return p[2];
        case 7:
            order(p[0], p[5]), order(p[0], p[3]), order(p[1], p[6]), order(p[2], p[4]), order(p[0], p[1]);
            order(p[3], p[5]), order(p[2], p[6]), order(p[2], p[3]), order(p[3], p[6]), order(p[4], p[5]);
            order(p[1], p[4]), order(p[1], p[3]), order(p[3], p[4]);
            return p[3];
        default:  // 9
            order(p[1], p[2]), order(p[4], p[5]), order(p[7], p[8]), order(p[0], p[1]), order(p[3], p[4]);
            order(p[6], p[7]), order(p[1], p[2]), order(p[4], p[5]), order(p[7], p[8]), order(p[0], p[3]);
            order(p[5], p[8]), order(p[4], p[7]), order(p[3], p[6]), order(p[1], p[4]), order(p[2], p[5]);
            order(p[4], p[7]), order(p[4], p[2]), order(p[6], p[4]), order(p[4], p[2]);
            return p[4];
    }
}

}  // namespace detail

GrainCleaner::~GrainCleaner() = default;

void GrainCleaner::prepare(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                           int32_t region_top, int32_t region_right, int32_t region_bottom) {
    lay_out(uv, s, requested_radius, region_left, region_top, region_right, region_bottom, true);
}

void GrainCleaner::prepare_for_passes(const UVSource& uv, const Settings& s, int32_t requested_radius,
                                      int32_t region_left, int32_t region_top, int32_t region_right,
                                      int32_t region_bottom) {
    lay_out(uv, s, requested_radius, region_left, region_top, region_right, region_bottom, false);
}

void GrainCleaner::lay_out(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                           int32_t region_top, int32_t region_right, int32_t region_bottom, bool zero) {
    // Sizes and margins in 64 bits: a region spanning most of the 32-bit
    // range, or one at its very edge, must not wrap. A refused region leaves
    // the cleaner as it was.
    const int32_t clamped = std::clamp(requested_radius, kMinRadius, kMaxRadius);
    const int64_t r = clamped;
    const int64_t w = std::max<int64_t>(0, static_cast<int64_t>(region_right) - region_left);
    const int64_t h = std::max<int64_t>(0, static_cast<int64_t>(region_bottom) - region_top);
    const int64_t sl = static_cast<int64_t>(region_left) - r - 1;
    const int64_t st = static_cast<int64_t>(region_top) - r - 1;
    const int64_t sw = w + 2 * r + 2;
    const int64_t sh = h + 2 * r + 2;
    if (!fits_coordinate(sl) || !fits_coordinate(st) || !fits_coordinate(sl + sw - 1) || !fits_coordinate(st + sh - 1))
        throw std::length_error("grain cleaner: region too close to the coordinate limits");

    const int32_t grid[6] = {grid_length(w),  grid_length(h),         grid_length(sw),
                             grid_length(sh), grid_length(w + 2 * r), grid_length(h + 2 * r)};
    // Element counts as 64-bit products of the 32-bit sizes, which cannot
    // wrap; a count beyond what an array can hold is refused here.
    const int64_t seed_cells = sw * sh;
    const int64_t median_cells = (w + 2 * r) * (h + 2 * r);
    const int64_t region_cells = w * h;
    if (!holds(seed_u, seed_cells) || !holds(seed_valid, seed_cells) || !holds(median_u, median_cells) ||
        !holds(clean_u, region_cells))
        throw std::length_error("grain cleaner: grid too large for an array");

    source = uv;
    settings = s;
    radius = clamped;
    left = region_left;
    top = region_top;
    width = grid[0];
    height = grid[1];
    seed_left = static_cast<int32_t>(sl);
    seed_top = static_cast<int32_t>(st);
    seed_width = grid[2];
    seed_height = grid[3];
    median_width = grid[4];
    median_height = grid[5];

    const auto fill = [zero](auto& b, int64_t count) { zero ? zero_fill(b, count) : size_to(b, count); };
    fill(seed_u, seed_cells);
    fill(seed_v, seed_cells);
    fill(seed_valid, seed_cells);
    fill(median_u, median_cells);
    fill(median_v, median_cells);
    fill(clean_u, region_cells);
    fill(clean_v, region_cells);
}

namespace {

// The seed pass over one row with the planes decoded as DU (U and V) and DM
// (the mask): the fetch rule, each plane's row looked up once.
// The pixels of columns [first, first + count) of row y that the lanes can
// read: [lo, hi), inside every plane a sample reads, each plane float and
// addressable as floats; empty otherwise. `run` points at column lo.
struct Interior {
    int64_t lo = 0, hi = 0;
    detail::FloatRun run;
};

Interior float_interior(const UVSource& src, const Settings& s, int32_t y, int32_t first, int32_t count) {
    Interior in;
    in.lo = first;
    in.hi = static_cast<int64_t>(first) + count;
    in.run.no_mask = s.mask_from == MaskFrom::None;
    in.run.premultiplied = s.uv_premultiplied;
    const float** ptr[3] = {&in.run.u, &in.run.v, &in.run.m};
    int32_t* step[3] = {&in.run.u_step, &in.run.v_step, &in.run.m_step};
    const PlaneView* planes[3] = {&src.u, &src.v, &src.mask};
    for (int k = 0; k < (in.run.no_mask ? 2 : 3); ++k) {
        const PlaneView& p = *planes[k];
        const int64_t dy = static_cast<int64_t>(y) - p.origin_y;
        const bool usable = p.data != nullptr && p.depth == PixelDepth::Float32 && dy >= 0 && dy < p.height &&
                            p.pixel_stride > 0 && p.pixel_stride % 4 == 0 && p.pixel_stride <= (1 << 20) &&
                            reinterpret_cast<uintptr_t>(p.data + dy * p.row_bytes) % 4 == 0;
        if (!usable) return Interior{first, first, in.run};
        in.lo = std::max<int64_t>(in.lo, p.origin_x);
        in.hi = std::min<int64_t>(in.hi, static_cast<int64_t>(p.origin_x) + p.width);
    }
    if (in.hi <= in.lo) return Interior{first, first, in.run};
    for (int k = 0; k < (in.run.no_mask ? 2 : 3); ++k) {
        const PlaneView& p = *planes[k];
        const unsigned char* row = p.data + (static_cast<int64_t>(y) - p.origin_y) * p.row_bytes;
        *ptr[k] = reinterpret_cast<const float*>(row + (in.lo - p.origin_x) * p.pixel_stride);
        *step[k] = static_cast<int32_t>(p.pixel_stride / 4);
    }
    return in;
}

template <Decode DU, Decode DM>
void seed_row_as(const GrainCleaner& g, int32_t row, float* su, float* sv, uint8_t* ok) {
    // A NaN or tiny mask level is raised to the floor, as the shader does.
    const float level = g.settings.mask_level > 1e-6f ? g.settings.mask_level : 1e-6f;
    const float k = 1.0f / level;
    const int32_t y = g.seed_top + row;
    const bool no_mask = g.settings.mask_from == MaskFrom::None;
    const detail::PlaneRow<DU> pu(g.source.u, y), pv(g.source.v, y);
    const detail::PlaneRow<DM> pm(g.source.mask, y);
    const auto seed = [&](int32_t from, int32_t to) {
        for (int32_t c = from; c < to; ++c) {
            const int32_t x = g.seed_left + c;
            const float m = no_mask ? 1.0f : pm.at(x);
            const UVSample s = detail::canonical_sample(g.settings, pu.at(x), pv.at(x), m);
            if (!(s.mask > 0.0f && k * s.mask >= kSeedCoverage)) {
                su[c] = 0.0f;
                sv[c] = 0.0f;
                ok[c] = 0;
                continue;
            }
            // Dividing by the mask recovers straight coordinates whichever
            // form the pass was rendered in (fetch has premultiplied them).
            const float d = 1.0f / std::max(s.mask, 1e-4f);
            su[c] = s.u * d;
            sv[c] = s.v * d;
            ok[c] = 1;
        }
    };
    // The columns inside float planes in lanes, the rest one by one.
    const Interior in = float_interior(g.source, g.settings, y, g.seed_left, g.seed_width);
    const auto lo = static_cast<int32_t>(in.lo - g.seed_left);
    const auto hi = static_cast<int32_t>(in.hi - g.seed_left);
    const int32_t done = detail::seed_run_in_lanes(in.run, hi - lo, k, su + lo, sv + lo, ok + lo);
    seed(0, lo);
    seed(lo + done, g.seed_width);
}

// The fixed decoding shared by two planes, or the dynamic one.
Decode shared_decode(const PlaneView& a, const PlaneView& b) {
    return a.depth == b.depth ? decode_of(a.depth) : Decode::Dynamic;
}

template <Decode DU>
void seed_row_mask(const GrainCleaner& g, int32_t row, float* su, float* sv, uint8_t* ok) {
    switch (decode_of(g.source.mask.depth)) {
        case Decode::Float32: return seed_row_as<DU, Decode::Float32>(g, row, su, sv, ok);
        case Decode::Bits16: return seed_row_as<DU, Decode::Bits16>(g, row, su, sv, ok);
        default: return seed_row_as<DU, Decode::Bits8>(g, row, su, sv, ok);
    }
}

}  // namespace

void GrainCleaner::seed_row(int32_t row) {
    if (seed_width <= 0) return;
    const int64_t base = static_cast<int64_t>(row) * seed_width;
    float* su = seed_u.data() + base;
    float* sv = seed_v.data() + base;
    uint8_t* ok = seed_valid.data() + base;
    switch (shared_decode(source.u, source.v)) {
        case Decode::Float32: return seed_row_mask<Decode::Float32>(*this, row, su, sv, ok);
        case Decode::Bits16: return seed_row_mask<Decode::Bits16>(*this, row, su, sv, ok);
        case Decode::Bits8: return seed_row_mask<Decode::Bits8>(*this, row, su, sv, ok);
        default: return seed_row_mask<Decode::Dynamic>(*this, row, su, sv, ok);
    }
}

namespace detail {

void median_cell(const SeedRows& s, int32_t i, float* mu, float* mv) {
    const uint8_t* ok_a = s.ok[0];
    const uint8_t* ok_c = s.ok[1];
    const uint8_t* ok_b = s.ok[2];
    if (!ok_c[i]) {
        mu[i] = 0.0f;
        mv[i] = 0.0f;
        return;
    }
    const float* u_a = s.u[0];
    const float* u_c = s.u[1];
    const float* u_b = s.u[2];
    const float* v_a = s.v[0];
    const float* v_c = s.v[1];
    const float* v_b = s.v[2];
    float su[9];
    float sv[9];
    int n = 0;
    su[n] = u_c[i];
    sv[n] = v_c[i];
    ++n;
    // Whole opposite pairs only, so the sample set stays point-symmetric
    // about the centre and a linear ramp keeps its centre value even at the
    // edge of the mask.
    auto pair = [&](bool both, float u1, float v1, float u2, float v2) {
        if (!both) return;
        su[n] = u1;
        sv[n] = v1;
        su[n + 1] = u2;
        sv[n + 1] = v2;
        n += 2;
    };
    pair(ok_c[i + 1] && ok_c[i - 1], u_c[i + 1], v_c[i + 1], u_c[i - 1], v_c[i - 1]);
    pair(ok_b[i] && ok_a[i], u_b[i], v_b[i], u_a[i], v_a[i]);
    pair(ok_b[i + 1] && ok_a[i - 1], u_b[i + 1], v_b[i + 1], u_a[i - 1], v_a[i - 1]);
    pair(ok_a[i + 1] && ok_b[i - 1], u_a[i + 1], v_a[i + 1], u_b[i - 1], v_b[i - 1]);
    // U and V are ranked separately: the stored pair need not be any one
    // sample's coordinates.
    mu[i] = median_in_place(su, n);
    mv[i] = median_in_place(sv, n);
}

}  // namespace detail

void GrainCleaner::median_row(int32_t row) {
    if (median_width <= 0) return;
    // Median row j is seed row j + 1; its neighbours lie on seed rows j and
    // j + 2. Seed column i + 1 is median column i.
    const int64_t sw = seed_width;
    const int64_t above = static_cast<int64_t>(row) * sw + 1;
    detail::SeedRows s;
    for (int k = 0; k < 3; ++k) {
        s.ok[k] = seed_valid.data() + above + k * sw;
        s.u[k] = seed_u.data() + above + k * sw;
        s.v[k] = seed_v.data() + above + k * sw;
    }
    float* mu = median_u.data() + static_cast<int64_t>(row) * median_width;
    float* mv = median_v.data() + static_cast<int64_t>(row) * median_width;
    if (detail::median_row_in_lanes(s, median_width, mu, mv)) return;
    for (int32_t i = 0; i < median_width; ++i) detail::median_cell(s, i, mu, mv);
}

namespace {

// The fit pass over one region row with the planes decoded as DU (U and V)
// and DM (the mask).
template <Decode DU, Decode DM>
void fit_row_as(GrainCleaner& g, int32_t row) {
    if (g.width <= 0) return;
    const int32_t r = g.radius;
    const int32_t y = g.top + row;
    const int64_t sw = g.seed_width;
    const int64_t mw = g.median_width;
    // Region pixel (x, row) is median cell (x + r, row + r) and seed cell
    // (x + r + 1, row + r + 1); these point at the column-0 cells of the
    // window's top row, so window row dy + r and column x + r + dx follow.
    const uint8_t* ok_top = g.seed_valid.data() + (static_cast<int64_t>(row) + 1) * sw + 1;
    const float* mu_top = g.median_u.data() + static_cast<int64_t>(row) * mw;
    const float* mv_top = g.median_v.data() + static_cast<int64_t>(row) * mw;
    float* cu = g.clean_u.data() + static_cast<int64_t>(row) * g.width;
    float* cv = g.clean_v.data() + static_cast<int64_t>(row) * g.width;

    // The lanes fit a leading run of the row; its pixels without a seed, and
    // the premultiplying, are finished here.
    detail::FitRows lanes;
    lanes.ok = ok_top;
    lanes.mu = mu_top;
    lanes.mv = mv_top;
    lanes.ok_stride = sw;
    lanes.m_stride = mw;
    lanes.radius = r;
    lanes.width = g.width;
    const int32_t fitted = detail::fit_row_in_lanes(lanes, cu, cv);

    // The pass's row, read as read_plane and fetch read it.
    const detail::PlaneRow<DU> pu(g.source.u, y), pv(g.source.v, y);
    const detail::PlaneRow<DM> pm(g.source.mask, y);
    const bool no_mask = g.settings.mask_from == MaskFrom::None;
    const auto mask_at = [&](int32_t px) {
        return detail::canonical_sample(g.settings, pu.at(px), pv.at(px), no_mask ? 1.0f : pm.at(px)).mask;
    };
    const auto finish = [&](int32_t from, int32_t to) {
        for (int32_t x = from; x < to; ++x) {
            const int32_t px = g.left + x;
            if (!ok_top[r * sw + x + r]) {
                cu[x] = pu.at(px);
                cv[x] = pv.at(px);
            } else if (g.settings.uv_premultiplied) {
                const float m = mask_at(px);
                cu[x] *= m;
                cv[x] *= m;
            }
        }
    };
    // The fitted pixels inside float planes in lanes, the rest one by one.
    const Interior in = float_interior(g.source, g.settings, y, g.left, fitted);
    const auto lo = static_cast<int32_t>(in.lo - g.left);
    const auto hi = static_cast<int32_t>(in.hi - g.left);
    const int32_t done = detail::finish_run_in_lanes(in.run, hi - lo, ok_top + r * sw + r + lo, cu + lo, cv + lo);
    finish(0, lo);
    finish(lo + done, fitted);

    for (int32_t x = fitted; x < g.width; ++x) {
        const int32_t px = g.left + x;
        if (!ok_top[r * sw + x + r]) {
            // No seed: the pass's own stored values, bit for bit (NaN too).
            cu[x] = pu.at(px);
            cv[x] = pv.at(px);
            continue;
        }

        // Unweighted least squares over the seeded medians of the window,
        // offsets relative to the centre. The count and the five moments of
        // the offsets are whole numbers far below 2^53, so they are counted
        // in integers and widened afterwards: the same doubles that running
        // double sums would reach, at half the floating-point work in the
        // loop. The data sums are doubles, accumulated in window order.
        int32_t count = 0, mx = 0, my = 0, mxx = 0, myy = 0, mxy = 0;
        double s_u = 0.0, sx_u = 0.0, sy_u = 0.0;
        double s_v = 0.0, sx_v = 0.0, sy_v = 0.0;
        for (int32_t dy = -r; dy <= r; ++dy) {
            const int64_t k = static_cast<int64_t>(dy + r);
            const uint8_t* ok = ok_top + k * sw + x + r;
            const float* mu = mu_top + k * mw + x + r;
            const float* mv = mv_top + k * mw + x + r;
            const double fy = dy;
            for (int32_t dx = -r; dx <= r; ++dx) {
                if (!ok[dx]) continue;
                count += 1;
                mx += dx;
                my += dy;
                mxx += dx * dx;
                myy += dy * dy;
                mxy += dx * dy;
                const double fx = dx;
                const double fu = mu[dx];
                const double fv = mv[dx];
                s_u += fu;
                sx_u += fx * fu;
                sy_u += fy * fu;
                s_v += fv;
                sx_v += fx * fv;
                sy_v += fy * fv;
            }
        }
        const double n = count, sx = mx, sy = my, sxx = mxx, syy = myy, sxy = mxy;

        double ru = s_u / n;
        double rv = s_v / n;
        if (n >= 6.0) {
            // The plane's value at the centre by Cramer's rule. For samples
            // symmetric about the centre D is n * sxx * syy; far below that
            // they are nearly collinear and the mean stands.
            const double c1 = sxx * syy - sxy * sxy;
            const double c2 = sx * syy - sxy * sy;
            const double c3 = sx * sxy - sxx * sy;
            const double det = n * c1 - sx * c2 + sy * c3;
            if (det > n * 1e-6 * sxx * syy) {
                ru = (s_u * c1 - sx_u * c2 + sy_u * c3) / det;
                rv = (s_v * c1 - sx_v * c2 + sy_v * c3) / det;
            }
        }

        // Clamping before the narrowing gives the same float as narrowing
        // first, and keeps a huge extrapolation from an out-of-range
        // double-to-float conversion. NaN passes through.
        float fu = static_cast<float>(std::clamp(ru, kClampLow, kClampHigh));
        float fv = static_cast<float>(std::clamp(rv, kClampLow, kClampHigh));
        if (g.settings.uv_premultiplied) {
            const float m = mask_at(px);
            fu *= m;
            fv *= m;
        }
        cu[x] = fu;
        cv[x] = fv;
    }
}

template <Decode DU>
void fit_row_mask(GrainCleaner& g, int32_t row) {
    switch (decode_of(g.source.mask.depth)) {
        case Decode::Float32: return fit_row_as<DU, Decode::Float32>(g, row);
        case Decode::Bits16: return fit_row_as<DU, Decode::Bits16>(g, row);
        default: return fit_row_as<DU, Decode::Bits8>(g, row);
    }
}

}  // namespace

void GrainCleaner::fit_row(int32_t row) {
    switch (shared_decode(source.u, source.v)) {
        case Decode::Float32: return fit_row_mask<Decode::Float32>(*this, row);
        case Decode::Bits16: return fit_row_mask<Decode::Bits16>(*this, row);
        case Decode::Bits8: return fit_row_mask<Decode::Bits8>(*this, row);
        default: return fit_row_mask<Decode::Dynamic>(*this, row);
    }
}

}  // namespace velora
