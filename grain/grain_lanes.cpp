// The grain cleaner's lanes, compiled once for each instruction set and
// dispatched at run time. The scalar and emulated targets
// decline, so the scalar passes run there.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grain/grain_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/lane_dispatch.h"
#include "grain/grain_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if VELORA_LANES_DECLINE(HWY_TARGET, VELORA_GRAIN_LANES_NEED)

bool MedianRun(const SeedRows&, int32_t, float*, float*) { return false; }
int32_t FitRun(const FitRows&, float*, float*) { return 0; }
int32_t SeedRun(const FloatRun&, int32_t, float, float*, float*, uint8_t*) { return 0; }
int32_t FinishRun(const FloatRun&, int32_t, const uint8_t*, float*, float*) { return 0; }

#else

// The median: one pixel per float lane.
using DF = hn::ScalableTag<float>;
using DB = hn::Rebind<uint8_t, DF>;
using VF = hn::Vec<DF>;

// The scalar compare-exchange: the pair in ascending order, the first kept
// where the two compare equal (or unordered).
HWY_INLINE void Order(VF& a, VF& b) {
    const auto swap = hn::Lt(b, a);
    const VF lo = hn::IfThenElse(swap, b, a);
    b = hn::IfThenElse(swap, a, b);
    a = lo;
}

// The median of nine by the scalar network, exchange for exchange.
HWY_INLINE VF Median9(VF p[9]) {
    Order(p[1], p[2]), Order(p[4], p[5]), Order(p[7], p[8]), Order(p[0], p[1]), Order(p[3], p[4]);
    Order(p[6], p[7]), Order(p[1], p[2]), Order(p[4], p[5]), Order(p[7], p[8]), Order(p[0], p[3]);
    Order(p[5], p[8]), Order(p[4], p[7]), Order(p[3], p[6]), Order(p[1], p[4]), Order(p[2], p[5]);
    Order(p[4], p[7]), Order(p[4], p[2]), Order(p[6], p[4]), Order(p[4], p[2]);
    return p[4];
}

// The nine samples of median columns i .. i + lanes - 1 in the scalar
// order: the centre, then the horizontal, vertical and two diagonal pairs.
HWY_INLINE void Gather9(const float* const rows[3], int32_t i, VF p[9]) {
    const DF d;
    p[0] = hn::LoadU(d, rows[1] + i);
    p[1] = hn::LoadU(d, rows[1] + i + 1);
    p[2] = hn::LoadU(d, rows[1] + i - 1);
    p[3] = hn::LoadU(d, rows[2] + i);
    p[4] = hn::LoadU(d, rows[0] + i);
    p[5] = hn::LoadU(d, rows[2] + i + 1);
    p[6] = hn::LoadU(d, rows[0] + i - 1);
    p[7] = hn::LoadU(d, rows[0] + i + 1);
    p[8] = hn::LoadU(d, rows[2] + i - 1);
}

bool MedianRun(const SeedRows& s, int32_t width, float* HWY_RESTRICT mu, float* HWY_RESTRICT mv) {
    const DF d;
    const DB db;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    int32_t i = 0;
    for (; i + n <= width; i += n) {
        const auto centre = hn::LoadU(db, s.ok[1] + i);
        if (hn::AllTrue(db, hn::Eq(centre, hn::Zero(db)))) {  // nothing seeded
            hn::StoreU(hn::Zero(d), d, mu + i);
            hn::StoreU(hn::Zero(d), d, mv + i);
            continue;
        }
        // Seeds hold 0 or 1: the product of the nine is 1 only where all are.
        auto all = hn::And(centre, hn::LoadU(db, s.ok[1] + i + 1));
        all = hn::And(all, hn::LoadU(db, s.ok[1] + i - 1));
        for (int k = 0; k < 3; k += 2)
            for (int dx = -1; dx <= 1; ++dx) all = hn::And(all, hn::LoadU(db, s.ok[k] + i + dx));
        if (!hn::AllTrue(db, hn::Ne(all, hn::Zero(db)))) {
            for (int32_t j = i; j < i + n; ++j) median_cell(s, j, mu, mv);
            continue;
        }
        VF p[9];
        Gather9(s.u, i, p);
        hn::StoreU(Median9(p), d, mu + i);
        Gather9(s.v, i, p);
        hn::StoreU(Median9(p), d, mv + i);
    }
    for (; i < width; ++i) median_cell(s, i, mu, mv);
    return true;
}

// The seed and the fit's finish: one pixel per float lane, the planes read
// by gathers at their pixel steps.
using DFI = hn::RebindToSigned<DF>;

// How a run's planes are read: by gathers at their steps in general; as
// whole vectors of four interleaved channels when the three planes are
// channels of one four-float pixel (a float ARGB buffer's), which reads the
// memory in order.
struct RunLanes {
    hn::Vec<DFI> u, v, m;            // the lanes' offsets in floats, for gathers
    const float* base = nullptr;     // interleaved: the first channel read of the run's first pixel
    int32_t ou = 0, ov = 0, om = 0;  // the planes' channels from base
    bool interleaved = false;
    // The four floats from base of the run's last pixel may reach past the
    // planes' own data; that pixel is then left to the caller.
    bool spare_last = false;

    explicit RunLanes(const FloatRun& run) {
        const DFI di;
        const auto lane = hn::Iota(di, 0);
        u = hn::Mul(lane, hn::Set(di, run.u_step));
        v = hn::Mul(lane, hn::Set(di, run.v_step));
        m = hn::Mul(lane, hn::Set(di, run.m_step));
        const bool steps4 = run.u_step == 4 && run.v_step == 4 && (run.no_mask || run.m_step == 4);
        if (!steps4) return;
        const float* lo = std::min(run.u, run.v);
        const float* hi = std::max(run.u, run.v);
        if (!run.no_mask) {
            lo = std::min(lo, run.m);
            hi = std::max(hi, run.m);
        }
        if (hi - lo > 3) return;
        base = lo;
        ou = static_cast<int32_t>(run.u - lo);
        ov = static_cast<int32_t>(run.v - lo);
        om = run.no_mask ? 0 : static_cast<int32_t>(run.m - lo);
        interleaved = true;
        spare_last = hi - lo < 3;
    }

    // The pixels from 0 that whole vectors may cover.
    int32_t limit(int32_t count) const { return spare_last ? count - 1 : count; }
};

// The stored U, V and mask of the run's pixels i .. i + lanes - 1 (the mask
// only with a mask plane).
HWY_INLINE void LoadRun(const FloatRun& run, const RunLanes& at, int32_t i, VF& u, VF& v, VF& m) {
    const DF d;
    if (at.interleaved) {
        VF c[4];
        hn::LoadInterleaved4(d, at.base + static_cast<int64_t>(i) * 4, c[0], c[1], c[2], c[3]);
        u = c[at.ou];
        v = c[at.ov];
        m = c[at.om];
        return;
    }
    u = hn::GatherIndex(d, run.u + static_cast<int64_t>(i) * run.u_step, at.u);
    v = hn::GatherIndex(d, run.v + static_cast<int64_t>(i) * run.v_step, at.v);
    m = run.no_mask ? hn::Zero(d) : hn::GatherIndex(d, run.m + static_cast<int64_t>(i) * run.m_step, at.m);
}

// std::isfinite of each lane.
HWY_INLINE auto Finite(VF x) { return hn::Le(hn::Abs(x), hn::Set(DF(), 3.4028234663852886e38f)); }

// The fetch's mask from the stored one: 1 without a mask plane, else the
// stored mask with NaN, infinities and negative values as 0.
HWY_INLINE VF SanitisedMask(const FloatRun& run, VF m) {
    const DF d;
    if (run.no_mask) return hn::Set(d, 1.0f);
    return hn::IfThenElseZero(hn::And(hn::Ge(m, hn::Zero(d)), hn::Le(m, hn::Set(d, 3.4028234663852886e38f))), m);
}

int32_t SeedRun(const FloatRun& run, int32_t count, float k, float* HWY_RESTRICT su, float* HWY_RESTRICT sv,
                uint8_t* HWY_RESTRICT ok) {
    const DF d;
    const DFI di;
    const DB db;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    const RunLanes at(run);
    const VF zero = hn::Zero(d);
    const int32_t limit = at.limit(count);
    int32_t i = 0;
    for (; i + n <= limit; i += n) {
        VF u, v, m;
        LoadRun(run, at, i, u, v, m);
        m = SanitisedMask(run, m);
        if (!run.premultiplied) {
            u = hn::Mul(u, m);
            v = hn::Mul(v, m);
        }
        // A non-finite U or V empties the sample, mask included.
        m = hn::IfThenElseZero(hn::And(Finite(u), Finite(v)), m);
        const auto seed = hn::And(hn::Gt(m, zero), hn::Ge(hn::Mul(hn::Set(d, k), m), hn::Set(d, 0.999f)));
        const VF floor = hn::Set(d, 1e-4f);
        const VF inv = hn::Div(hn::Set(d, 1.0f), hn::IfThenElse(hn::Lt(m, floor), floor, m));
        hn::StoreU(hn::IfThenElseZero(seed, hn::Mul(u, inv)), d, su + i);
        hn::StoreU(hn::IfThenElseZero(seed, hn::Mul(v, inv)), d, sv + i);
        const auto one = hn::IfThenElseZero(hn::RebindMask(di, seed), hn::Set(di, 1));
        hn::StoreU(hn::DemoteTo(db, one), db, ok + i);
    }
    return i;
}

int32_t FinishRun(const FloatRun& run, int32_t count, const uint8_t* HWY_RESTRICT ok, float* HWY_RESTRICT cu,
                  float* HWY_RESTRICT cv) {
    const DF d;
    const DFI di;
    const DB db;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    const RunLanes at(run);
    const int32_t limit = at.limit(count);
    int32_t i = 0;
    for (; i + n <= limit; i += n) {
        VF u, v, m_stored;
        LoadRun(run, at, i, u, v, m_stored);
        const auto seeded = hn::RebindMask(d, hn::Ne(hn::PromoteTo(di, hn::LoadU(db, ok + i)), hn::Zero(di)));
        VF fu = hn::LoadU(d, cu + i);
        VF fv = hn::LoadU(d, cv + i);
        if (run.premultiplied) {
            // The fetch's mask of the pixel (0 where U or V is not finite).
            const VF m = hn::IfThenElseZero(hn::And(Finite(u), Finite(v)), SanitisedMask(run, m_stored));
            fu = hn::Mul(fu, m);
            fv = hn::Mul(fv, m);
        }
        hn::StoreU(hn::IfThenElse(seeded, fu, u), d, cu + i);
        hn::StoreU(hn::IfThenElse(seeded, fv, v), d, cv + i);
    }
    return i;
}

// The fit: one pixel per double lane; the window's counts in 32-bit lanes of
// the same number.
using DD = hn::ScalableTag<double>;
using DHF = hn::Rebind<float, DD>;
using DI = hn::Rebind<int32_t, DD>;
using VD = hn::Vec<DD>;

// Region columns a chunk of the row covers; its per-column counts live on
// the stack.
constexpr int32_t kChunk = 256;
constexpr int32_t kMaxRadius = (kMaxFitRows - 1) / 2;
constexpr int32_t kSpan = kChunk + 2 * kMaxRadius;
// Entries past a span that whole vectors of per-column counts may read.
constexpr int32_t kColPad = HWY_LANES(int32_t);

using DW = hn::ScalableTag<int32_t>;

// std::clamp(v, lo, hi): v < lo ? lo : (hi < v ? hi : v).
HWY_INLINE VD ClampAsStd(VD v, VD lo, VD hi) {
    return hn::IfThenElse(hn::Lt(v, lo), lo, hn::IfThenElse(hn::Lt(hi, v), hi, v));
}

// The three data sums of one component over a window: of the values, and of
// the values times dx and times dy.
struct Sums {
    VD s, sx, sy;
};

HWY_INLINE Sums ZeroSums() {
    const VD z = hn::Zero(DD());
    return {z, z, z};
}

// One window cell: the products are exact (a float times a small whole
// number), so only the order of the additions matters, and it is the scalar
// one.
HWY_INLINE void AddCell(Sums& a, const float* p, VD fx, VD fy) {
    const VD f = hn::PromoteTo(DD(), hn::LoadU(DHF(), p));
    a.s = hn::Add(a.s, f);
    a.sx = hn::Add(a.sx, hn::Mul(fx, f));
    a.sy = hn::Add(a.sy, hn::Mul(fy, f));
}

// The count and the five moments of the offsets of the seeded cells of the
// windows of lanes starting at chunk column x, from the per-column counts.
struct Moments {
    VD n, sx, sy, sxx, syy, sxy;
};

HWY_INLINE Moments WindowMoments(const int32_t* col_n, const int32_t* col_y, const int32_t* col_yy, int32_t x,
                                 int32_t r) {
    const DD d;
    const DI di;
    const VD z = hn::Zero(d);
    Moments m{z, z, z, z, z, z};
    for (int32_t dx = -r; dx <= r; ++dx) {
        const int32_t k = x + r + dx;  // the span column of window column dx
        const VD c = hn::PromoteTo(d, hn::LoadU(di, col_n + k));
        const VD cy = hn::PromoteTo(d, hn::LoadU(di, col_y + k));
        const VD cyy = hn::PromoteTo(d, hn::LoadU(di, col_yy + k));
        const VD fx = hn::Set(d, dx);
        m.n = hn::Add(m.n, c);
        m.sx = hn::Add(m.sx, hn::Mul(c, fx));
        m.sxx = hn::Add(m.sxx, hn::Mul(c, hn::Set(d, dx * dx)));
        m.sy = hn::Add(m.sy, cy);
        m.syy = hn::Add(m.syy, cyy);
        m.sxy = hn::Add(m.sxy, hn::Mul(cy, fx));
    }
    return m;
}

// The window moments of a chunk's lanes from its per-column counts. Where
// every cell of a run of lanes' windows is seeded (the usual case inside the
// mask) they are the full window's, the same whole numbers WindowMoments
// would sum up: (2r + 1)^2 cells, zero first moments and products, and
// (2r + 1) times the sum of d^2 over -r..r for each second moment.
//
// col_n must be readable kColPad entries past the span.
struct ChunkMoments {
    const int32_t* col_n;
    const int32_t* col_y;
    const int32_t* col_yy;
    int32_t r;
    Moments full;

    ChunkMoments(const int32_t* n, const int32_t* y, const int32_t* yy, int32_t radius)
        : col_n(n), col_y(y), col_yy(yy), r(radius) {
        const DD d;
        int32_t squares = 0;
        for (int32_t k = -r; k <= r; ++k) squares += k * k;
        const VD z = hn::Zero(d);
        const VD second = hn::Set(d, static_cast<double>((2 * r + 1) * squares));
        full = {hn::Set(d, static_cast<double>((2 * r + 1) * (2 * r + 1))), z, z, second, second, z};
    }

    // The moments of the windows of the lanes starting at chunk column x:
    // the full window's when every column those windows cover is full.
    HWY_INLINE Moments at(int32_t x) const {
        const DW dw;
        const int32_t w = static_cast<int32_t>(hn::Lanes(dw));
        const int32_t columns = static_cast<int32_t>(hn::Lanes(DD())) + 2 * r;
        const auto whole = hn::Set(dw, 2 * r + 1);
        for (int32_t k = 0; k < columns; k += w) {
            const auto full_column = hn::Eq(hn::LoadU(dw, col_n + x + k), whole);
            if (!hn::AllTrue(dw, hn::Or(full_column, hn::Not(hn::FirstN(dw, columns - k)))))
                return WindowMoments(col_n, col_y, col_yy, x, r);
        }
        return full;
    }
};

// The clamped fit of both components, stored as floats: the mean, or from
// six samples on the plane's value at the centre by Cramer's rule unless the
// samples are nearly collinear.
HWY_INLINE void StoreFit(const Moments& m, const Sums& u, const Sums& v, float* cu, float* cv) {
    const DD d;
    const VD c1 = hn::Sub(hn::Mul(m.sxx, m.syy), hn::Mul(m.sxy, m.sxy));
    const VD c2 = hn::Sub(hn::Mul(m.sx, m.syy), hn::Mul(m.sxy, m.sy));
    const VD c3 = hn::Sub(hn::Mul(m.sx, m.sxy), hn::Mul(m.sxx, m.sy));
    const VD det = hn::Add(hn::Sub(hn::Mul(m.n, c1), hn::Mul(m.sx, c2)), hn::Mul(m.sy, c3));
    const VD floor = hn::Mul(hn::Mul(hn::Mul(m.n, hn::Set(d, 1e-6)), m.sxx), m.syy);
    const auto plane = hn::And(hn::Ge(m.n, hn::Set(d, 6.0)), hn::Gt(det, floor));
    const VD lo = hn::Set(d, -0.25), hi = hn::Set(d, 1.25);
    const Sums* comp[2] = {&u, &v};
    float* out[2] = {cu, cv};
    for (int k = 0; k < 2; ++k) {
        const Sums& a = *comp[k];
        // One division a lane: the plane's numerator over the determinant,
        // or the sum over the count for the mean.
        const VD fit = hn::Add(hn::Sub(hn::Mul(a.s, c1), hn::Mul(a.sx, c2)), hn::Mul(a.sy, c3));
        const VD value = hn::Div(hn::IfThenElse(plane, fit, a.s), hn::IfThenElse(plane, det, m.n));
        hn::StoreU(hn::DemoteTo(DHF(), ClampAsStd(value, lo, hi)), DHF(), out[k]);
    }
}

// Whether any of the n pixels from `own` (their own seed flags) is seeded: a
// run of lanes without one needs no fit, as the caller overwrites it.
HWY_INLINE bool AnySeeded(const uint8_t* own, int32_t n) {
    for (int32_t k = 0; k < n; k += 8) {
        uint64_t flags = 0;
        std::memcpy(&flags, own + k, static_cast<size_t>(std::min(8, n - k)));
        if (flags != 0) return true;
    }
    return false;
}

// The fit of a chunk's `cols` pixels from region column x0 (a multiple of the
// lane count) by separable sums: per column of the span, the sums over the
// window rows of f and of dy f; then per pixel, across the window's columns,
// the sums of those, and of dx times the first. Exact sums only (ExactSpan).
HWY_INLINE void SeparableFit(const FitRows& f, int32_t x0, int32_t cols, int32_t span, const ChunkMoments& cm,
                             float* HWY_RESTRICT cu, float* HWY_RESTRICT cv) {
    const DD d;
    const DHF dh;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    const int32_t r = f.radius;
    HWY_ALIGN double su[kSpan], syu[kSpan], sv[kSpan], syv[kSpan];
    int32_t k = 0;
    for (; k + n <= span; k += n) {
        VD a = hn::Zero(d), ay = a, b = a, by = a;
        for (int32_t dy = -r; dy <= r; ++dy) {
            const int64_t at = x0 + k;
            const VD fy = hn::Set(d, dy);
            const VD fu = hn::PromoteTo(d, hn::LoadU(dh, f.mu[dy + r] + at));
            const VD fv = hn::PromoteTo(d, hn::LoadU(dh, f.mv[dy + r] + at));
            a = hn::Add(a, fu);
            ay = hn::Add(ay, hn::Mul(fy, fu));
            b = hn::Add(b, fv);
            by = hn::Add(by, hn::Mul(fy, fv));
        }
        hn::Store(a, d, su + k);
        hn::Store(ay, d, syu + k);
        hn::Store(b, d, sv + k);
        hn::Store(by, d, syv + k);
    }
    for (; k < span; ++k) {
        double a = 0.0, ay = 0.0, b = 0.0, by = 0.0;
        for (int32_t dy = -r; dy <= r; ++dy) {
            const float mu = f.mu[dy + r][x0 + k];
            const float mv = f.mv[dy + r][x0 + k];
            a += static_cast<double>(mu);
            ay += dy * static_cast<double>(mu);
            b += static_cast<double>(mv);
            by += dy * static_cast<double>(mv);
        }
        su[k] = a;
        syu[k] = ay;
        sv[k] = b;
        syv[k] = by;
    }
    const uint8_t* own = f.ok[r] + r + x0;
    for (int32_t x = 0; x < cols; x += n) {
        if (!AnySeeded(own + x, n)) continue;
        Sums u = ZeroSums(), v = u;
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int32_t c = x + r + dx;
            const VD fx = hn::Set(d, dx);
            const VD a = hn::LoadU(d, su + c), b = hn::LoadU(d, sv + c);
            u.s = hn::Add(u.s, a);
            u.sx = hn::Add(u.sx, hn::Mul(fx, a));
            u.sy = hn::Add(u.sy, hn::LoadU(d, syu + c));
            v.s = hn::Add(v.s, b);
            v.sx = hn::Add(v.sx, hn::Mul(fx, b));
            v.sy = hn::Add(v.sy, hn::LoadU(d, syv + c));
        }
        StoreFit(cm.at(x), u, v, cu + x, cv + x);
    }
}

// Whether every sum of the fit over windows inside a span of median cells
// (`rows` rows of `cols` cells from column x0 of each component's rows) is exact in double precision in any order.
// Every value is a whole multiple of the unit in the last place of the smallest nonzero one, 2^(e_min - 23), and every
// partial sum of weighted values lies below 2^(e_max + 1) times the window's total weight, at most 2^k; a double holds
// every such multiple exactly when e_max - e_min <= 29 - k. NaN and
// infinities never qualify.
HWY_INLINE bool ExactSpan(const float* const* const comps[2], int32_t x0, int32_t rows, int32_t cols, int32_t spread) {
    const DF d;
    using DU32 = hn::RebindToUnsigned<DF>;
    const DU32 du;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    // Over the magnitudes' bits, which order as the magnitudes do: the
    // smallest nonzero one, kept as magnitude - 1 (a zero wraps to the top),
    // and the largest, at 0x7F800000 or above for an infinity or NaN.
    const auto magnitude = hn::Set(du, 0x7FFFFFFFu);
    const auto one = hn::Set(du, 1u);
    auto lo = hn::Set(du, 0xFFFFFFFFu), hi = hn::Zero(du);
    uint32_t lo_s = 0xFFFFFFFFu, hi_s = 0;
    for (int c = 0; c < 2; ++c) {
        for (int32_t row = 0; row < rows; ++row) {
            const float* p = comps[c][row] + x0;
            int32_t k = 0;
            for (; k + n <= cols; k += n) {
                const auto m = hn::And(hn::BitCast(du, hn::LoadU(d, p + k)), magnitude);
                lo = hn::Min(lo, hn::Sub(m, one));
                hi = hn::Max(hi, m);
            }
            for (; k < cols; ++k) {
                uint32_t bits;
                std::memcpy(&bits, p + k, 4);
                const uint32_t m = bits & 0x7FFFFFFFu;
                lo_s = std::min(lo_s, m - 1u);
                hi_s = std::max(hi_s, m);
            }
        }
    }
    const uint32_t lowest = std::min(lo_s, hn::GetLane(hn::MinOfLanes(du, lo)));
    const uint32_t highest = std::max(hi_s, hn::GetLane(hn::MaxOfLanes(du, hi)));
    if (highest >= 0x7F800000u) return false;  // an infinity or NaN
    if (lowest == 0xFFFFFFFFu) return true;    // nothing but zeros
    // The exponents of the two, a subnormal's counted as the smallest
    // normal exponent, whose unit it shares.
    const uint32_t l = std::max((lowest + 1u) >> 23, 1u);
    const uint32_t h = std::max(highest >> 23, 1u);
    return h <= l || h - l <= static_cast<uint32_t>(spread);
}

// The exponent spread ExactSpan allows at radius r: 29 - k, with 2^k at
// least the largest total weight of a sum, (2r + 1) max(2r + 1, r (r + 1)).
int32_t ExactSpread(int32_t r) {
    const int32_t weight = (2 * r + 1) * std::max(2 * r + 1, r * (r + 1));
    int32_t k = 0;
    while ((1 << k) < weight) ++k;
    return 29 - k;
}

int32_t FitRun(const FitRows& f, float* HWY_RESTRICT cu, float* HWY_RESTRICT cv) {
    const DD d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    const int32_t r = f.radius;
    if (r < 1 || r > kMaxRadius) return 0;
    const int32_t covered = f.width / n * n;

    // Per column of the window rows: the seeded cells, and the sums of dy and
    // dy squared over them. The count and the five moments of a window are
    // sums of whole numbers far below 2^53, exact in any order, so they are
    // gathered column by column and then across the window's columns.
    using DWB = hn::Rebind<uint8_t, DW>;
    const DW dw;
    const DWB dwb;
    const int32_t w = static_cast<int32_t>(hn::Lanes(dw));
    HWY_ALIGN int32_t col_n[kSpan + kColPad], col_y[kSpan], col_yy[kSpan];
    const ChunkMoments cm(col_n, col_y, col_yy, r);

    for (int32_t x0 = 0; x0 < covered; x0 += kChunk) {
        const int32_t cols = std::min(kChunk, covered - x0);
        const int32_t span = cols + 2 * r;
        // Pixels without a seed get meaningless values, so a chunk without
        // any seeded pixel is left as it is.
        const uint8_t* own = f.ok[r] + r + x0;
        if (!AnySeeded(own, cols)) continue;
        int32_t k = 0;
        for (; k + w <= span; k += w) {
            auto c = hn::Zero(dw), cy = c, cyy = c;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const auto o = hn::PromoteTo(dw, hn::LoadU(dwb, f.ok[dy + r] + x0 + k));
                c = hn::Add(c, o);
                cy = hn::Add(cy, hn::Mul(o, hn::Set(dw, dy)));
                cyy = hn::Add(cyy, hn::Mul(o, hn::Set(dw, dy * dy)));
            }
            hn::Store(c, dw, col_n + k);
            hn::Store(cy, dw, col_y + k);
            hn::Store(cyy, dw, col_yy + k);
        }
        for (; k < span; ++k) {
            int32_t c = 0, cy = 0, cyy = 0;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const int32_t o = f.ok[dy + r][x0 + k];
                c += o;
                cy += o * dy;
                cyy += o * dy * dy;
            }
            col_n[k] = c;
            col_y[k] = cy;
            col_yy[k] = cyy;
        }

        // What whole vectors read past the span is set, though never used.
        std::fill(col_n + span, col_n + span + kColPad, 0);

        // Where every sum is exact whatever the order (the usual case: UV
        // values of similar magnitude), they are the same doubles gathered
        // column by column, then across the window's columns.
        const float* const* const comps[2] = {f.mu, f.mv};
        if (ExactSpan(comps, x0, 2 * r + 1, span, ExactSpread(r))) {
            SeparableFit(f, x0, cols, span, cm, cu + x0, cv + x0);
            continue;
        }

        // Otherwise the data sums in the scalar window order, every cell of
        // the window included: an unseeded cell's median is +0, and adding a zero leaves
        // each of these sums as it was (none of them is ever -0: they start
        // at +0 and a sum only comes out -0 from two -0s). Two runs of lanes
        // at a time, so that the chains of additions overlap.
        int32_t x = 0;
        for (; x + 2 * n <= cols; x += 2 * n) {
            if (!AnySeeded(own + x, 2 * n)) continue;
            Sums u0 = ZeroSums(), v0 = u0, u1 = u0, v1 = u0;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const int64_t at = x0 + x + r;
                const float* mu = f.mu[dy + r] + at;
                const float* mv = f.mv[dy + r] + at;
                const VD fy = hn::Set(d, dy);
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const VD fx = hn::Set(d, dx);
                    AddCell(u0, mu + dx, fx, fy);
                    AddCell(v0, mv + dx, fx, fy);
                    AddCell(u1, mu + n + dx, fx, fy);
                    AddCell(v1, mv + n + dx, fx, fy);
                }
            }
            StoreFit(cm.at(x), u0, v0, cu + x0 + x, cv + x0 + x);
            StoreFit(cm.at(x + n), u1, v1, cu + x0 + x + n, cv + x0 + x + n);
        }
        for (; x < cols; x += n) {
            if (!AnySeeded(own + x, n)) continue;
            Sums u0 = ZeroSums(), v0 = u0;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const int64_t at = x0 + x + r;
                const float* mu = f.mu[dy + r] + at;
                const float* mv = f.mv[dy + r] + at;
                const VD fy = hn::Set(d, dy);
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const VD fx = hn::Set(d, dx);
                    AddCell(u0, mu + dx, fx, fy);
                    AddCell(v0, mv + dx, fx, fy);
                }
            }
            StoreFit(cm.at(x), u0, v0, cu + x0 + x, cv + x0 + x);
        }
    }
    return covered;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(MedianRun);
HWY_EXPORT(FitRun);
HWY_EXPORT(SeedRun);
HWY_EXPORT(FinishRun);

bool median_row_in_lanes(const SeedRows& s, int32_t width, float* mu, float* mv) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Grain, MedianRun);
    return entry != nullptr && entry(s, width, mu, mv);
}

int32_t fit_row_in_lanes(const FitRows& f, float* cu, float* cv) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Grain, FitRun);
    return entry != nullptr ? entry(f, cu, cv) : 0;
}

int32_t seed_run_in_lanes(const FloatRun& run, int32_t count, float k, float* su, float* sv, uint8_t* ok) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Grain, SeedRun);
    return entry != nullptr ? entry(run, count, k, su, sv, ok) : 0;
}

int32_t finish_run_in_lanes(const FloatRun& run, int32_t count, const uint8_t* ok, float* cu, float* cv) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Grain, FinishRun);
    return entry != nullptr ? entry(run, count, ok, cu, cv) : 0;
}

}  // namespace velora::detail
#endif
