// The lane helpers that the direct and the mipmapped lane shaders share,
// compiled into each instruction set's namespace of the file including it:
// include after <hwy/highway.h> and foreach_target.h, once per target (the
// guard toggles with HWY_TARGET_TOGGLE, as Highway's own -inl.h headers do).
#if defined(VELORA_LANES_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELORA_LANES_LANES_INL_H_
#undef VELORA_LANES_LANES_INL_H_
#else
#define VELORA_LANES_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/numeric.h"
#include "base/shading_rules.h"
#include "lanes/lanes.h"
#include "sampling/texture_lookup.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Below SSE4 there is no exact vector floor: those targets have no lanes.
#if !(HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3)

// One lane per pixel: doubles fill a vector, floats and 32-bit integers use
// as many lanes in a narrower one.
using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;
using DI = hn::Rebind<int32_t, DD>;
using DU = hn::Rebind<uint32_t, DD>;
using DL = hn::Rebind<int64_t, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MD = hn::Mask<DD>;
using MF = hn::Mask<DF>;
using MI = hn::Mask<DI>;

constexpr int32_t kMaxLanes = 16;

// The offset of a texel that is not read (transparent black): no texel's
// place is this far below the first.
constexpr int32_t kNoTexel = std::numeric_limits<int32_t>::min();

// Every stage of a run works on whole vectors: a run of `count` pixels is
// padded to a multiple of 16, which the arrays hold.
HWY_INLINE int32_t PaddedRun(int32_t count) { return (count + 15) / 16 * 16; }

// Masks of one lane type as another (the lane counts agree, the sizes not).
HWY_INLINE MF ToFloatMask(MD m) {
    return hn::Gt(hn::DemoteTo(DF(), hn::IfThenElseZero(m, hn::Set(DD(), 1.0))), hn::Zero(DF()));
}
HWY_INLINE MD ToDoubleMask(MF m) {
    return hn::Gt(hn::PromoteTo(DD(), hn::IfThenElseZero(m, hn::Set(DF(), 1.0f))), hn::Zero(DD()));
}
HWY_INLINE MI ToIntMask(MD m) { return hn::RebindMask(DI(), ToFloatMask(m)); }

// std::clamp(v, lo, hi): v < lo ? lo : (hi < v ? hi : v).
template <class V>
HWY_INLINE V ClampAsStd(V v, V lo, V hi) {
    return hn::IfThenElse(hn::Lt(v, lo), lo, hn::IfThenElse(hn::Lt(hi, v), hi, v));
}

// The UV-to-texture mapping of straight UVs (UVMapping::map) in lanes.
HWY_INLINE void MapUV(const LaneLookup& L, VF u_f, VF v_f, VD& t_u, VD& t_v) {
    const DD dd;
    const UVMapping& M = L.mapping;
    const VD one = hn::Set(dd, 1.0), half = hn::Set(dd, 0.5);
    VD su = hn::PromoteTo(dd, u_f), sv = hn::PromoteTo(dd, v_f);
    if (!M.unit_u) su = hn::Div(hn::Sub(su, hn::Set(dd, M.u_min)), hn::Set(dd, M.du));
    if (!M.unit_v) sv = hn::Div(hn::Sub(sv, hn::Set(dd, M.v_min)), hn::Set(dd, M.dv));
    if (M.flip_u) su = hn::Sub(one, su);
    if (M.v_up) sv = hn::Sub(one, sv);
    if (M.fine_tune) {
        const VD ex = hn::Set(dd, M.extent_x), ey = hn::Set(dd, M.extent_y);
        const VD a = hn::Mul(hn::Sub(hn::Sub(su, half), hn::Set(dd, M.move_x)), ex);
        const VD b = hn::Mul(hn::Sub(hn::Sub(sv, half), hn::Set(dd, M.move_y)), ey);
        const VD cs = hn::Set(dd, M.rot_cos), sn = hn::Set(dd, M.rot_sin);
        su = hn::Add(hn::Div(hn::Mul(hn::Set(dd, M.scale_x), hn::Add(hn::Mul(a, cs), hn::Mul(b, sn))), ex), half);
        sv = hn::Add(hn::Div(hn::Mul(hn::Set(dd, M.scale_y), hn::Sub(hn::Mul(b, cs), hn::Mul(a, sn))), ey), half);
    }
    t_u = su;
    t_v = sv;
}

// The straight UV of canonical samples: U and V over the mask raised to the
// mask floor, then clamped.
HWY_INLINE void StraightUV(VF u, VF v, VF m, VF& su, VF& sv) {
    const DF df;
    const VF inv_m = hn::Div(hn::Set(df, 1.0f), hn::Max(m, hn::Set(df, kMaskFloor)));
    const VF lo = hn::Set(df, kUVClampLow), hi = hn::Set(df, kUVClampHigh);
    su = ClampAsStd(hn::Mul(u, inv_m), lo, hi);
    sv = ClampAsStd(hn::Mul(v, inv_m), lo, hi);
}

// Per pixel of a run: the straight centre UV (u, v), the coverage and
// whether the pixel shows at all (act, 1 or 0).
struct Centres {
    HWY_ALIGN float u[kLaneSpan], v[kLaneSpan], cover[kLaneSpan], act[kLaneSpan];
};

HWY_INLINE void CentreRun(const LaneLookup& L, const LaneRun& run, int32_t padded, Centres& out) {
    const DF df;
    const int32_t N = static_cast<int32_t>(hn::Lanes(DD()));
    const VF zero_f = hn::Zero(df), one_f = hn::Set(df, 1.0f);
    for (int32_t i = 0; i < padded; i += N) {
        const VF vm = hn::LoadU(df, run.m + i);
        VF uc, vc;
        StraightUV(hn::LoadU(df, run.u + i), hn::LoadU(df, run.v + i), vm, uc, vc);
        hn::Store(uc, df, out.u + i);
        hn::Store(vc, df, out.v + i);
        const VF ratio = hn::Div(vm, hn::Set(df, L.level));
        hn::Store(hn::IfThenElse(hn::Lt(ratio, one_f), ratio, one_f), df, out.cover + i);
        hn::Store(hn::IfThenElseZero(hn::Gt(vm, zero_f), one_f), df, out.act + i);
    }
}

// The premultiplied colour sums of a run's pixels over their samples.
struct ColourSums {
    HWY_ALIGN float r[kLaneSpan], g[kLaneSpan], b[kLaneSpan], a[kLaneSpan];

    void Clear(int32_t padded) {
        std::fill(r, r + padded, 0.0f);
        std::fill(g, g + padded, 0.0f);
        std::fill(b, b + padded, 0.0f);
        std::fill(a, a + padded, 0.0f);
    }
};

// Adds a run of looked-up samples, interleaved r, g, b, a in `tex`, to the
// colour sums where `looked` is set.
HWY_INLINE void AddSamples(const float* HWY_RESTRICT tex, const float* HWY_RESTRICT looked, int32_t padded,
                           ColourSums& S) {
    const hn::ScalableTag<float> dv;
    const int32_t NV = static_cast<int32_t>(hn::Lanes(dv));
    const auto zero = hn::Zero(dv);
    for (int32_t i = 0; i < padded; i += NV) {
        hn::Vec<decltype(dv)> tr, tg, tb, ta;
        hn::LoadInterleaved4(dv, tex + 4 * i, tr, tg, tb, ta);
        const auto ok = hn::Gt(hn::Load(dv, looked + i), zero);
        hn::Store(hn::Add(hn::Load(dv, S.r + i), hn::IfThenElseZero(ok, tr)), dv, S.r + i);
        hn::Store(hn::Add(hn::Load(dv, S.g + i), hn::IfThenElseZero(ok, tg)), dv, S.g + i);
        hn::Store(hn::Add(hn::Load(dv, S.b + i), hn::IfThenElseZero(ok, tb)), dv, S.b + i);
        hn::Store(hn::Add(hn::Load(dv, S.a + i), hn::IfThenElseZero(ok, ta)), dv, S.a + i);
    }
}

// The straight colour of a run from its sums over n x n samples, in full
// float vectors: colour over the summed alpha where that shows, alpha the
// mean, scaled by the coverage when the mask goes to alpha; zero where the
// pixel does not show.
HWY_INLINE void ResolveRun(const LaneLookup& L, int32_t n, int32_t padded, const ColourSums& S, const Centres& c,
                           float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g, float* HWY_RESTRICT out_b,
                           float* HWY_RESTRICT out_a) {
    const hn::ScalableTag<float> dv;
    const int32_t NV = static_cast<int32_t>(hn::Lanes(dv));
    const auto zero_v = hn::Zero(dv), one_v = hn::Set(dv, 1.0f);
    const auto samples = hn::Set(dv, static_cast<float>(n * n));
    for (int32_t i = 0; i < padded; i += NV) {
        const auto r = hn::Load(dv, S.r + i), g = hn::Load(dv, S.g + i), b = hn::Load(dv, S.b + i);
        const auto s_a = hn::Load(dv, S.a + i);
        const auto active = hn::Gt(hn::Load(dv, c.act + i), zero_v);
        const auto shown = hn::And(active, hn::Gt(s_a, hn::Set(dv, kAlphaSumMin)));
        const auto inv_a = hn::Div(one_v, s_a);
        auto a = ClampAsStd(hn::Div(s_a, samples), zero_v, one_v);
        if (L.mask_to_alpha) a = hn::Mul(a, hn::Load(dv, c.cover + i));
        hn::StoreU(hn::IfThenElseZero(shown, hn::Mul(r, inv_a)), dv, out_r + i);
        hn::StoreU(hn::IfThenElseZero(shown, hn::Mul(g, inv_a)), dv, out_g + i);
        hn::StoreU(hn::IfThenElseZero(shown, hn::Mul(b, inv_a)), dv, out_b + i);
        hn::StoreU(hn::IfThenElseZero(active, a), dv, out_a + i);
    }
}

// The folded pair floor(p), floor(p) + 1 on axes of per-lane size n
// (fold_pair): the clamping modes clamp in the lanes; Repeat and Mirror fold
// the lanes that leave the grid one by one.
HWY_INLINE void FoldPair(const LaneLookup& L, VD fl, VD n_d, VI n_i, VI& i0, VI& i1) {
    const DD dd;
    const DI di;
    if (!L.folds) {
        const VD hi = hn::Sub(n_d, hn::Set(dd, 1.0));
        i0 = hn::DemoteTo(di, hn::Min(hn::Max(fl, hn::Zero(dd)), hi));
        i1 = hn::DemoteTo(di, hn::Min(hn::Max(hn::Add(fl, hn::Set(dd, 1.0)), hn::Zero(dd)), hi));
        return;
    }
    const MD on = hn::And(hn::Ge(fl, hn::Zero(dd)), hn::Lt(hn::Add(fl, hn::Set(dd, 1.0)), n_d));
    i0 = hn::DemoteTo(di, hn::IfThenElseZero(on, fl));
    i1 = hn::Add(i0, hn::Set(di, 1));
    if (hn::AllTrue(dd, on)) return;
    HWY_ALIGN double f[kMaxLanes];
    HWY_ALIGN int32_t o0[kMaxLanes], o1[kMaxLanes], nn[kMaxLanes];
    hn::Store(fl, dd, f);
    hn::Store(i0, di, o0);
    hn::Store(i1, di, o1);
    hn::Store(n_i, di, nn);
    for (size_t k = 0; k < hn::Lanes(dd); ++k)
        if (!(f[k] >= 0.0 && f[k] + 1.0 < nn[k])) fold_pair(f[k], nn[k], L.outside, o0[k], o1[k]);
    i0 = hn::Load(di, o0);
    i1 = hn::Load(di, o1);
}

// The same on an axis of n texels for every lane.
HWY_INLINE void FoldPair(const LaneLookup& L, VD fl, int32_t n, VI& i0, VI& i1) {
    FoldPair(L, fl, hn::Set(DD(), static_cast<double>(n)), hn::Set(DI(), n), i0, i1);
}

// Where texel (c, r) of the grid lies in the texture's view: its byte offset
// from the view's first pixel, or kNoTexel where the view does not reach
// (transparent black).
HWY_INLINE VI TexelOffsets(const LaneLookup& L, VI c, VI r) {
    const DI di;
    if (L.col_lo >= L.col_hi || L.row_lo >= L.row_hi) return hn::Set(di, kNoTexel);
    const MI inside = hn::And(hn::AndNot(hn::Lt(c, hn::Set(di, L.col_lo)), hn::Lt(c, hn::Set(di, L.col_hi))),
                              hn::AndNot(hn::Lt(r, hn::Set(di, L.row_lo)), hn::Lt(r, hn::Set(di, L.row_hi))));
    const VI off = hn::Add(hn::Mul(hn::Sub(r, hn::Set(di, L.origin_y)), hn::Set(di, L.row_bytes)),
                           hn::Mul(hn::Sub(c, hn::Set(di, L.origin_x)), hn::Set(di, L.pixel_bytes)));
    return hn::IfThenElse(inside, off, hn::Set(di, kNoTexel));
}

// ---- supersamples from the cells around a run ----------------------------

// The row of sample row j of n x n in a run's cells (pass rows y - 1 to
// y + 1): the same for the whole run.
struct SampleRow {
    int64_t row;  // 0 or 1: the first of the two cell rows the sample reads
    double fy;    // the sample's place between them
    const float* u0;
    const float* v0;
    const float* m0;
};

// False when the sample row would read outside the cells.
HWY_INLINE bool FindSampleRow(const LaneCells& C, int32_t j, SampleRow& out) {
    const double Y = (C.y + (j + 0.5) / C.n) * C.step_y - 0.5;
    const double fl_y = floor_exact(Y);
    out.fy = Y - fl_y;
    out.row = static_cast<int64_t>(saturate_index(fl_y)) - (int64_t{C.y} - 1);
    if (out.row < 0 || out.row > 1) return false;
    out.u0 = C.u + out.row * C.stride;
    out.v0 = C.v + out.row * C.stride;
    out.m0 = C.m + out.row * C.stride;
    return true;
}

// The cells of a run in double precision, rows kWideStride apart: the
// products of the interpolation take every cell as a double, and each cell
// serves several samples.
constexpr int32_t kWideStride = kLaneSpan + 16;
struct WideCells {
    HWY_ALIGN double u[3 * kWideStride], v[3 * kWideStride], m[3 * kWideStride];
};

// Widens the cells the samples of a run of `padded` pixels read.
HWY_INLINE void WidenCells(const LaneCells& C, int32_t padded, WideCells& out) {
    const DD dd;
    const DF df;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    const int32_t width = std::min(C.width, padded + 2);
    for (int32_t r = 0; r < 3; ++r) {
        const float* planes[3] = {C.u + r * C.stride, C.v + r * C.stride, C.m + r * C.stride};
        double* wide[3] = {out.u + r * kWideStride, out.v + r * kWideStride, out.m + r * kWideStride};
        for (int k = 0; k < 3; ++k) {
            int32_t c = 0;
            for (; c + N <= width; c += N) hn::Store(hn::PromoteTo(dd, hn::LoadU(df, planes[k] + c)), dd, wide[k] + c);
            for (; c < width; ++c) wide[k][c] = static_cast<double>(planes[k][c]);
        }
    }
}

// Where sample column i of n falls for each pixel of a run: the cell its
// left neighbours start at (from the run's first cell) and the fraction
// towards the right ones. The same for every row of samples, so found once
// per run.
struct SampleColumn {
    HWY_ALIGN double fx[kLaneSpan];
    HWY_ALIGN int32_t col[kLaneSpan];
    // Per vector of pixels: the cell of its first lane where the lanes read
    // neighbouring cells, else -1.
    int32_t run[kLaneSpan];
};

// False when a sample of the first `count` pixels would read outside the
// cells widened for the run; the lanes past them read the first cells.
HWY_INLINE bool FindColumn(const LaneCells& C, int32_t i, int32_t count, int32_t padded, SampleColumn& out) {
    const DD dd;
    const DI di;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    const double kx = (i + 0.5) / C.n;
    const int32_t base = static_cast<int32_t>(C.x_first - 1);
    // The lane numbers, made once: a vector built from a run of scalar
    // stores on every pass would stall on the stores.
    const VI lane = hn::Iota(di, 0);
    const VI count_v = hn::Set(di, count);
    // The cells widened (WidenCells) bound the samples' reach.
    const VI last_cell = hn::Set(di, std::min(C.width, padded + 2) - 2);
    for (int32_t p = 0; p < padded; p += N) {
        const VI xs = hn::Add(hn::Set(di, static_cast<int32_t>(C.x_first + p)), lane);
        const VD X =
            hn::Sub(hn::Mul(hn::Add(hn::PromoteTo(dd, xs), hn::Set(dd, kx)), hn::Set(dd, C.step_x)), hn::Set(dd, 0.5));
        const VD fl = hn::Floor(X);
        const MI meant = hn::Lt(hn::Add(hn::Set(di, p), lane), count_v);
        const VI col = hn::IfThenElseZero(meant, hn::Sub(hn::DemoteTo(di, fl), hn::Set(di, base)));
        if (!hn::AllFalse(di, hn::Or(hn::Lt(col, hn::Zero(di)), hn::Gt(col, last_cell)))) return false;
        hn::Store(hn::Sub(X, fl), dd, out.fx + p);
        hn::Store(col, di, out.col + p);
        const int32_t first_col = hn::GetLane(col);
        out.run[p / N] = hn::AllTrue(di, hn::Eq(col, hn::Add(hn::Set(di, first_col), lane))) ? first_col : -1;
    }
    return true;
}

// The four cells around a vector of samples, for U, V and the mask: 00 and
// 10 on the sample row, 01 and 11 on the next, 10 and 11 one column on.
struct CornerCells {
    VD u00, u10, u01, u11;
    VD v00, v10, v01, v11;
    VD m00, m10, m01, m11;
};

// The UVs of a vector of samples at pixels p .. p + N - 1, fx and fy their
// places between the cells: U and V interpolated bilinearly, divided by the
// weighted mask and bounded; the centre UV where the cells hold no
// coverage.
HWY_INLINE void StoreSampleUVs(const CornerCells& c, VD fx, double fy, const Centres& centres, int32_t p,
                               float* HWY_RESTRICT su, float* HWY_RESTRICT sv) {
    const DD dd;
    const DF df;
    const VD one = hn::Set(dd, 1.0);
    const VD gy = hn::Set(dd, 1.0 - fy), fyv = hn::Set(dd, fy);
    const VF lo = hn::Set(df, kUVClampLow), hi = hn::Set(df, kUVClampHigh);
    const VD gx = hn::Sub(one, fx);
    const VD w00 = hn::Mul(gx, gy), w10 = hn::Mul(fx, gy);
    const VD w01 = hn::Mul(gx, fyv), w11 = hn::Mul(fx, fyv);
    const auto mix = [&](VD a, VD b, VD e, VD d) {
        return hn::Add(hn::Add(hn::Add(hn::Mul(w00, a), hn::Mul(w10, b)), hn::Mul(w01, e)), hn::Mul(w11, d));
    };
    const VD W = mix(c.m00, c.m10, c.m01, c.m11);
    const VD U = hn::Div(mix(c.u00, c.u10, c.u01, c.u11), W);
    const VD V = hn::Div(mix(c.v00, c.v10, c.v01, c.v11), W);
    const MD covered_d = hn::Gt(W, hn::Set(dd, kSampleCoverageMin));
    const MF covered = ToFloatMask(covered_d);
    const VF uu = ClampAsStd(hn::DemoteTo(df, hn::IfThenElseZero(covered_d, U)), lo, hi);
    const VF vv = ClampAsStd(hn::DemoteTo(df, hn::IfThenElseZero(covered_d, V)), lo, hi);
    hn::Store(hn::IfThenElse(covered, uu, hn::LoadU(df, centres.u + p)), df, su + p);
    hn::Store(hn::IfThenElse(covered, vv, hn::LoadU(df, centres.v + p)), df, sv + p);
}

// The UVs of sample (i, j) of n x n of a run of pixels, S being column i:
// the pass interpolated bilinearly at the sample from the run's cells,
// divided by the weighted mask; the centre UV where the cells around the
// sample hold no coverage. False when a sample reads outside the cells.
HWY_INLINE bool SampleUVs(const LaneCells& C, const WideCells& D, const SampleColumn& S, int32_t j,
                          const Centres& centres, int32_t padded, float* HWY_RESTRICT su, float* HWY_RESTRICT sv) {
    const DD dd;
    const DF df;
    const DI di;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    SampleRow R;
    if (!FindSampleRow(C, j, R)) return false;
    const int64_t row = R.row;
    for (int32_t p = 0; p < padded; p += N) {
        const VD fx = hn::Load(dd, S.fx + p);
        // Neighbouring pixels read neighbouring cells: one load per corner.
        // Float cells widen exactly, so either way the mix is the same.
        CornerCells k;
        const int32_t first_col = S.run[p / N];
        if (first_col >= 0) {
            const int64_t c = first_col;
            const double* wu = D.u + row * kWideStride + c;
            const double* wv = D.v + row * kWideStride + c;
            const double* wm = D.m + row * kWideStride + c;
            k.u00 = hn::LoadU(dd, wu), k.u10 = hn::LoadU(dd, wu + 1);
            k.u01 = hn::LoadU(dd, wu + kWideStride), k.u11 = hn::LoadU(dd, wu + kWideStride + 1);
            k.v00 = hn::LoadU(dd, wv), k.v10 = hn::LoadU(dd, wv + 1);
            k.v01 = hn::LoadU(dd, wv + kWideStride), k.v11 = hn::LoadU(dd, wv + kWideStride + 1);
            k.m00 = hn::LoadU(dd, wm), k.m10 = hn::LoadU(dd, wm + 1);
            k.m01 = hn::LoadU(dd, wm + kWideStride), k.m11 = hn::LoadU(dd, wm + kWideStride + 1);
        } else {
            const VI col = hn::Load(di, S.col + p);
            const VI c1 = hn::Add(col, hn::Set(di, 1));
            const VI d0 = hn::Add(col, hn::Set(di, C.stride)), d1 = hn::Add(c1, hn::Set(di, C.stride));
            const auto at = [&](const float* plane, VI idx) {
                return hn::PromoteTo(dd, hn::GatherIndex(df, plane, idx));
            };
            k.u00 = at(R.u0, col), k.u10 = at(R.u0, c1), k.u01 = at(R.u0, d0), k.u11 = at(R.u0, d1);
            k.v00 = at(R.v0, col), k.v10 = at(R.v0, c1), k.v01 = at(R.v0, d0), k.v11 = at(R.v0, d1);
            k.m00 = at(R.m0, col), k.m10 = at(R.m0, c1), k.m01 = at(R.m0, d0), k.m11 = at(R.m0, d1);
        }
        StoreSampleUVs(k, fx, R.fy, centres, p, su, sv);
    }
    return true;
}

// Calls look(su, sv) with the straight UVs of every sample (i, j) of the
// C.n x C.n (2 to 8) of a run's pixels, rows of samples outer, as SampleUVs
// finds them. False, at once, where a sample of the first `count` pixels
// reads outside the cells.
template <class Look>
HWY_INLINE bool ForEachSample(const LaneCells& C, const Centres& centres, int32_t count, int32_t padded,
                              const Look& look) {
    constexpr int32_t kMaxSamples = 8;
    if (C.n < 2 || C.n > kMaxSamples) return false;
    WideCells wide;
    WidenCells(C, padded, wide);
    SampleColumn columns[kMaxSamples];
    for (int32_t i = 0; i < C.n; ++i)
        if (!FindColumn(C, i, count, padded, columns[i])) return false;
    HWY_ALIGN float su[kLaneSpan], sv[kLaneSpan];
    for (int32_t j = 0; j < C.n; ++j)
        for (int32_t i = 0; i < C.n; ++i) {
            if (!SampleUVs(C, wide, columns[i], j, centres, padded, su, sv)) return false;
            look(su, sv);
        }
    return true;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#endif  // VELORA_LANES_LANES_INL_H_
