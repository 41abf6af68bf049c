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
template <typename B>
bool holds(const B& b, int64_t count) {
    return static_cast<uint64_t>(count) <= b.max_size();
}

// Resizes a buffer to `count` zeros, which it must be able to hold, dropping
// what it held. A buffer whose capacity is too small is freed before the new
// block is requested, so the old and new grids are never held at once.
template <typename B>
void zero_fill(B& b, int64_t count) {
    const auto n = static_cast<std::size_t>(count);
    if (n > b.capacity()) B().swap(b);
    b.assign(n, typename B::value_type(0));
}

// Resizes a buffer to `count` elements, which it must be able to hold,
// keeping what it holds where its capacity allows; a buffer that must grow is
// freed and allocated afresh (zeroed, unless its new elements are left
// uninitialised), so the old contents are never copied.
template <typename B>
void size_to(B& b, int64_t count) {
    const auto n = static_cast<std::size_t>(count);
    if (n > b.capacity()) B().swap(b);
    b.resize(n);
}

// Frees an array's memory.
template <typename B>
void release(B& b) {
    B().swap(b);
}

// Bands of a banded run: at least this many region rows, so that the rows a
// band seeds and filters beyond its own (2 radius + 2 and 2 radius) stay a
// modest share of its work...
constexpr int32_t kMinBandRows = 16;
// ...and at most about this many bands, so that a tall region gets taller
// bands rather than more scratch.
constexpr int32_t kMaxBands = 64;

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
    lay_out(uv, s, requested_radius, region_left, region_top, region_right, region_bottom, Grids::Zeroed);
}

void GrainCleaner::prepare_for_passes(const UVSource& uv, const Settings& s, int32_t requested_radius,
                                      int32_t region_left, int32_t region_top, int32_t region_right,
                                      int32_t region_bottom) {
    lay_out(uv, s, requested_radius, region_left, region_top, region_right, region_bottom, Grids::Kept);
}

void GrainCleaner::prepare_bands(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                                 int32_t region_top, int32_t region_right, int32_t region_bottom,
                                 int32_t rows_per_band) {
    lay_out(uv, s, requested_radius, region_left, region_top, region_right, region_bottom, Grids::None);
    int32_t rows = 0, count = 0;
    if (width > 0 && height > 0) {
        rows = rows_per_band > 0 ? rows_per_band : std::max(kMinBandRows, (height + kMaxBands - 1) / kMaxBands);
        rows = std::min(rows, height);
        count = static_cast<int32_t>((static_cast<int64_t>(height) + rows - 1) / rows);
    }
    // A scratch holds 2 radius + 2 seed rows and 2 radius + 1 median rows,
    // each of U and V, and the seed rows' validity. As many bands as there
    // are may run at once, so there is a scratch for each; only those that
    // bands take are ever touched.
    const int64_t seed_rows = 2 * static_cast<int64_t>(radius) + 2;
    const int64_t median_rows = 2 * static_cast<int64_t>(radius) + 1;
    const int64_t floats = 2 * (seed_rows * seed_width + median_rows * median_width);
    const int64_t bytes = seed_rows * seed_width;
    if (!holds(band_floats_, floats * count) || !holds(band_valid_, bytes * count))
        throw std::length_error("grain cleaner: band scratch too large for an array");
    size_to(band_floats_, floats * count);
    size_to(band_valid_, bytes * count);
    if (band_busy_.size() != static_cast<std::size_t>(count)) {
        release(band_busy_);
        detail::Buffer<std::atomic<uint8_t>>(static_cast<std::size_t>(count)).swap(band_busy_);
    }
    size_to(band_next_, count);
    std::fill(band_next_.begin(), band_next_.end(), -1);
    slot_floats_ = floats;
    slot_bytes_ = bytes;
    band_rows = rows;
    bands = count;
}

void GrainCleaner::lay_out(const UVSource& uv, const Settings& s, int32_t requested_radius, int32_t region_left,
                           int32_t region_top, int32_t region_right, int32_t region_bottom, Grids grids) {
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

    // No bands until prepare_bands has its scratch.
    bands = 0;
    band_rows = 0;
    if (grids != Grids::None) {
        release(band_floats_);
        release(band_valid_);
        release(band_busy_);
        release(band_next_);
    }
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

    const auto fill = [grids](auto& b, int64_t count) {
        if (grids == Grids::Zeroed) zero_fill(b, count);
        else size_to(b, count);
    };
    if (grids == Grids::None) {
        release(seed_u);
        release(seed_v);
        release(seed_valid);
        release(median_u);
        release(median_v);
    } else {
        fill(seed_u, seed_cells);
        fill(seed_v, seed_cells);
        fill(seed_valid, seed_cells);
        fill(median_u, median_cells);
        fill(median_v, median_cells);
    }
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
    seed_cells(row, seed_u.data() + base, seed_v.data() + base, seed_valid.data() + base);
}

void GrainCleaner::seed_cells(int32_t row, float* su, float* sv, uint8_t* ok) const {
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

namespace {

// The median of every cell of one median-grid row, from its seed rows.
void median_cells(const detail::SeedRows& s, int32_t width, float* mu, float* mv) {
    if (detail::median_row_in_lanes(s, width, mu, mv)) return;
    for (int32_t i = 0; i < width; ++i) detail::median_cell(s, i, mu, mv);
}

}  // namespace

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
    median_cells(s, median_width, mu, mv);
}

namespace {

// The fit pass over region row `row` from the window rows in `f` into cu
// and cv, with the planes decoded as DU (U and V) and DM (the mask).
template <Decode DU, Decode DM>
void fit_row_as(const GrainCleaner& g, int32_t row, const detail::FitRows& f, float* cu, float* cv) {
    const int32_t r = g.radius;
    const int32_t y = g.top + row;
    // Region pixel (x, row) is window column x + r of window row r; window
    // row dy + r and column x + r + dx hold its neighbour (dx, dy).
    const uint8_t* const own_ok = f.ok[r] + r;

    // The lanes fit a leading run of the row; its pixels without a seed, and
    // the premultiplying, are finished here.
    const int32_t fitted = detail::fit_row_in_lanes(f, cu, cv);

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
            if (!own_ok[x]) {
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
    const int32_t done = detail::finish_run_in_lanes(in.run, hi - lo, own_ok + lo, cu + lo, cv + lo);
    finish(0, lo);
    finish(lo + done, fitted);

    for (int32_t x = fitted; x < g.width; ++x) {
        const int32_t px = g.left + x;
        if (!own_ok[x]) {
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
            const uint8_t* ok = f.ok[dy + r] + x + r;
            const float* mu = f.mu[dy + r] + x + r;
            const float* mv = f.mv[dy + r] + x + r;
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
void fit_row_mask(const GrainCleaner& g, int32_t row, const detail::FitRows& f, float* cu, float* cv) {
    switch (decode_of(g.source.mask.depth)) {
        case Decode::Float32: return fit_row_as<DU, Decode::Float32>(g, row, f, cu, cv);
        case Decode::Bits16: return fit_row_as<DU, Decode::Bits16>(g, row, f, cu, cv);
        default: return fit_row_as<DU, Decode::Bits8>(g, row, f, cu, cv);
    }
}

// The fit of region row `row` from its window rows into the row's cells of
// clean_u and clean_v.
void fit_cells(GrainCleaner& g, int32_t row, const detail::FitRows& f) {
    if (g.width <= 0) return;
    float* cu = g.clean_u.data() + static_cast<int64_t>(row) * g.width;
    float* cv = g.clean_v.data() + static_cast<int64_t>(row) * g.width;
    switch (shared_decode(g.source.u, g.source.v)) {
        case Decode::Float32: return fit_row_mask<Decode::Float32>(g, row, f, cu, cv);
        case Decode::Bits16: return fit_row_mask<Decode::Bits16>(g, row, f, cu, cv);
        case Decode::Bits8: return fit_row_mask<Decode::Bits8>(g, row, f, cu, cv);
        default: return fit_row_mask<Decode::Dynamic>(g, row, f, cu, cv);
    }
}

}  // namespace

void GrainCleaner::fit_row(int32_t row) {
    // Region row `row`'s window starts at median row `row` and at the seed
    // row of the same pixels, row + 1, one column in.
    detail::FitRows f;
    f.radius = radius;
    f.width = width;
    const int64_t sw = seed_width, mw = median_width;
    for (int32_t k = 0; k <= 2 * radius; ++k) {
        const int64_t m = static_cast<int64_t>(row) + k;
        f.ok[k] = seed_valid.data() + (m + 1) * sw + 1;
        f.mu[k] = median_u.data() + m * mw;
        f.mv[k] = median_v.data() + m * mw;
    }
    fit_cells(*this, row, f);
}

void GrainCleaner::clean_band(int32_t band, int32_t worker) {
    if (band < 0 || band >= bands) return;
    // A free scratch: there are as many as bands and each band holds one at
    // a time, so one is always free and no band ever waits for another.
    const int64_t n = bands;
    int64_t slot = worker >= 0 ? worker % n : 0;
    while (band_busy_[static_cast<std::size_t>(slot)].exchange(1, std::memory_order_acquire) != 0)
        slot = (slot + 1) % n;
    float* const floats = band_floats_.data() + slot * slot_floats_;
    uint8_t* const bytes = band_valid_.data() + slot * slot_bytes_;

    // Seed row t sits in ring row t mod (2r + 2), median row j in ring row
    // j mod (2r + 1). After seed row t is stored, median row t - 2 (from seed
    // rows t - 2 .. t) and then region row t - 2 - 2r (from median rows
    // t - 2 - 2r .. t - 2 and seed rows t - 1 - 2r .. t - 1) have what they
    // read, and no row still needed has been overwritten.
    const int32_t r = radius;
    const int32_t seed_ring = 2 * r + 2, median_ring = 2 * r + 1;
    const int64_t sw = seed_width, mw = median_width;
    float* const seed_us = floats;
    float* const seed_vs = seed_us + seed_ring * sw;
    float* const median_us = seed_vs + seed_ring * sw;
    float* const median_vs = median_us + median_ring * mw;
    const auto seed_at = [&](float* base, int32_t t) { return base + (t % seed_ring) * sw; };
    const auto ok_at = [&](int32_t t) { return bytes + (t % seed_ring) * sw; };
    const auto median_at = [&](float* base, int32_t j) { return base + (j % median_ring) * mw; };

    // A scratch that last served the band just above holds the rows this
    // band starts from: its last 2r + 2 seed rows and 2r median rows are
    // this band's first, in the ring rows they belong in. They are taken
    // over rather than made again.
    const int32_t first = band * band_rows;
    const int32_t last = std::min(first + band_rows, height);  // region rows [first, last)
    int32_t& next = band_next_[static_cast<std::size_t>(slot)];
    const int32_t start = next == band ? first + 2 * r + 2 : first;
    for (int32_t t = start; t < last + 2 * r + 2; ++t) {
        seed_cells(t, seed_at(seed_us, t), seed_at(seed_vs, t), ok_at(t));
        const int32_t j = t - 2;
        if (j < first) continue;
        detail::SeedRows s;
        for (int k = 0; k < 3; ++k) {
            s.ok[k] = ok_at(j + k) + 1;
            s.u[k] = seed_at(seed_us, j + k) + 1;
            s.v[k] = seed_at(seed_vs, j + k) + 1;
        }
        median_cells(s, median_width, median_at(median_us, j), median_at(median_vs, j));
        const int32_t y = j - 2 * r;
        if (y < first) continue;
        detail::FitRows f;
        f.radius = r;
        f.width = width;
        for (int32_t k = 0; k <= 2 * r; ++k) {
            f.ok[k] = ok_at(y + 1 + k) + 1;
            f.mu[k] = median_at(median_us, y + k);
            f.mv[k] = median_at(median_vs, y + k);
        }
        fit_cells(*this, y, f);
    }
    next = band + 1;
    band_busy_[static_cast<std::size_t>(slot)].store(0, std::memory_order_release);
}

}  // namespace velora
