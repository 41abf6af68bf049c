// The lane helpers that the direct, the mipmapped and the elliptical lane
// shaders share,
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
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/lane_dispatch.h"
#include "base/numeric.h"
#include "base/shading_rules.h"
#include "lanes/lanes.h"
#include "sampling/footprint.h"
#include "sampling/mip_chain.h"
#include "sampling/texture_lookup.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The targets where the shading lanes decline (no exact vector floor below
// SSE4) get no helpers.
#if !VELORA_LANES_DECLINE(HWY_TARGET, VELORA_SHADING_LANES_NEED)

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

// ---- the levels and the footprint, for the filtered lookups ---------------

// The levels as the lanes read them: level 0 is the texture's view.
struct LevelTable {
    const float* pixels[kMaxLaneLevels];
    int32_t width[kMaxLaneLevels];
    int32_t height[kMaxLaneLevels];
    int32_t count;  // stored levels
};

// False when the chain holds more levels than the table.
HWY_INLINE bool MakeLevelTable(const MipChain& chain, LevelTable& T) {
    T.count = static_cast<int32_t>(chain.levels.size());
    if (T.count + 1 > kMaxLaneLevels) return false;
    T.pixels[0] = nullptr;
    T.width[0] = chain.width;
    T.height[0] = chain.height;
    for (int32_t k = 1; k <= T.count; ++k) {
        const MipChain::Level& l = chain.levels[static_cast<size_t>(k - 1)];
        T.pixels[k] = l.pixels.data();
        T.width[k] = l.width;
        T.height[k] = l.height;
    }
    return true;
}

// The footprint's probe of a pass pixel from its canonical sample: whether
// its mask reaches its share of the mask level, and its unwrapped texel
// position (the straight UV bounded as the shader bounds the centre, then
// mapped).
HWY_INLINE MD Probe(const LaneLookup& L, float inv_level, VF u, VF v, VF m, VD& tx, VD& ty) {
    const DD dd;
    const DF df;
    const MF covered = hn::Not(hn::Lt(hn::Mul(hn::Set(df, inv_level), m), hn::Set(df, kFootprintMaskShare)));
    VF su, sv;
    StraightUV(u, v, m, su, sv);
    VD t_u, t_v;
    MapUV(L, su, sv, t_u, t_v);
    tx = hn::Mul(hn::Set(dd, L.mapping.extent_x), t_u);
    ty = hn::Mul(t_v, hn::Set(dd, L.mapping.extent_y));
    return ToDoubleMask(covered);
}

// Loads `N` floats from p + i where only [0, valid) may be read; the rest
// are zero.
HWY_INLINE VF LoadCells(const float* HWY_RESTRICT p, int32_t i, int32_t valid) {
    const DF df;
    const int32_t N = static_cast<int32_t>(hn::Lanes(df));
    if (i >= 0 && i + N <= valid) return hn::LoadU(df, p + i);
    HWY_ALIGN float tmp[kMaxLanes] = {};
    for (int32_t k = 0; k < N; ++k)
        if (i + k >= 0 && i + k < valid) tmp[k] = p[i + k];
    return hn::Load(df, tmp);
}

// One axis of the footprint (choose_difference) from the forward and
// backward differences f and b: the one takes_backward picks, the only
// one counted, or zero; scaled by `factor`. The lengths are hypot(f) and
// hypot(b), taken here lane by lane where both count and the pixel shows,
// or handed in (lf, lb) already taken of the same differences. Unless `len`
// and `known` are null, the length of the one chosen goes to `len` where
// both count, and `known` is set there and cleared elsewhere.
HWY_INLINE void Difference(MD centre, MD has_f, VD f0, VD f1, MD has_b, VD b0, VD b1, const double* lf_in,
                           const double* lb_in, double factor, const float* HWY_RESTRICT want, VD& out0, VD& out1,
                           double* HWY_RESTRICT len, double* HWY_RESTRICT known) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    const MD both = hn::And(centre, hn::And(has_f, has_b));
    MD backward = hn::Lt(hn::Zero(dd), hn::Zero(dd));
    if (known != nullptr) hn::Store(hn::Zero(dd), dd, known);
    if (!hn::AllFalse(dd, both)) {
        HWY_ALIGN double a0[kMaxLanes], a1[kMaxLanes], e0[kMaxLanes], e1[kMaxLanes], back[kMaxLanes];
        HWY_ALIGN double on[kMaxLanes];
        hn::Store(f0, dd, a0);
        hn::Store(f1, dd, a1);
        hn::Store(b0, dd, e0);
        hn::Store(b1, dd, e1);
        hn::Store(hn::IfThenElseZero(both, hn::Set(dd, 1.0)), dd, on);
        for (size_t k = 0; k < N; ++k) {
            back[k] = 0.0;
            if (on[k] == 0.0 || !(want[k] > 0.0f)) continue;
            const double lf = lf_in != nullptr ? lf_in[k] : std::hypot(a0[k], a1[k]);
            const double lb = lb_in != nullptr ? lb_in[k] : std::hypot(e0[k], e1[k]);
            const bool b = takes_backward(lf, lb);
            back[k] = b ? 1.0 : 0.0;
            if (len != nullptr) {
                len[k] = b ? lb : lf;
                known[k] = 1.0;
            }
        }
        backward = hn::Gt(hn::Load(dd, back), hn::Zero(dd));
    }
    // Both: the shorter; only one: that one.
    const MD take_b = hn::Or(hn::And(both, backward), hn::AndNot(has_f, has_b));
    const MD any = hn::And(centre, hn::Or(has_f, has_b));
    const VD fac = hn::Set(dd, factor);
    out0 = hn::IfThenElseZero(any, hn::Mul(hn::IfThenElse(take_b, b0, f0), fac));
    out1 = hn::IfThenElseZero(any, hn::Mul(hn::IfThenElse(take_b, b1, f1), fac));
}

// The footprint of every pixel of a run, divided by the samples per axis:
// the texel steps between its samples along output x (ddx) and y (ddy).
struct Footprint {
    HWY_ALIGN double ddx_x[kLaneSpan], ddx_y[kLaneSpan], ddy_x[kLaneSpan], ddy_y[kLaneSpan];
};

// For a sampler that takes the footprint's lengths: where known_x or
// known_y is set, len_x or len_y holds hypot(ddx) or hypot(ddy) already
// taken in choosing the difference.
struct FootprintLengths {
    HWY_ALIGN double len_x[kLaneSpan], len_y[kLaneSpan], known_x[kLaneSpan], known_y[kLaneSpan];
};

// How the footprint of a run is scaled: the factors of the neighbour offsets
// along x and y, the samples per axis, and whether the lengths the
// differences are chosen by are the footprint's own (nothing changes a
// difference on its way there).
struct FootprintScale {
    double factor_x, factor_y;
    int32_t n;
    float inv_level;
    bool reuse;

    FootprintScale(const LaneLookup& L, double step_x, double step_y, int32_t samples)
        : factor_x(neighbour_offset(step_x).factor), factor_y(neighbour_offset(step_y).factor), n(samples),
          inv_level(1.0f / L.level), reuse(n == 1 && factor_x == 1.0 && factor_y == 1.0) {}
};

// Where the lengths are not the footprint's own (a factor or the samples
// change the differences on their way), none of them is known.
HWY_INLINE void ForgetLengths(const FootprintScale& K, int32_t padded, FootprintLengths* lengths) {
    if (lengths == nullptr || K.reuse) return;
    std::fill(lengths->known_x, lengths->known_x + padded, 0.0);
    std::fill(lengths->known_y, lengths->known_y + padded, 0.0);
}

// `p + i`, or null where p is.
HWY_INLINE double* KeptAt(double* p, int32_t i) { return p != nullptr ? p + i : nullptr; }

// Stores the differences of the pixels at i divided by n: the steps between
// samples.
HWY_INLINE void KeepSteps(const FootprintScale& K, int32_t i, VD dx0, VD dx1, VD dy0, VD dy1, Footprint& F) {
    const DD dd;
    const VD nd = hn::Set(dd, static_cast<double>(K.n));
    hn::Store(hn::Div(dx0, nd), dd, F.ddx_x + i);
    hn::Store(hn::Div(dx1, nd), dd, F.ddx_y + i);
    hn::Store(hn::Div(dy0, nd), dd, F.ddy_x + i);
    hn::Store(hn::Div(dy1, nd), dd, F.ddy_y + i);
}

// The footprint from each pixel's own neighbours, handed in; the lengths
// too where `lengths` is given.
HWY_INLINE void FootprintFromNeighbours(const LaneLookup& L, const LaneRun& run, const LaneNeighbours& B,
                                        const FootprintScale& K, const Centres& c, int32_t padded, Footprint& F,
                                        FootprintLengths* lengths = nullptr) {
    const DF df;
    const int32_t N = static_cast<int32_t>(hn::Lanes(DD()));
    double* const len_x = lengths != nullptr ? lengths->len_x : nullptr;
    double* const len_y = lengths != nullptr ? lengths->len_y : nullptr;
    double* const known_x = lengths != nullptr ? lengths->known_x : nullptr;
    double* const known_y = lengths != nullptr ? lengths->known_y : nullptr;
    for (int32_t i = 0; i < padded; i += N) {
        VD c0, c1, f0, f1, b0, b1;
        const MD centre =
            Probe(L, K.inv_level, hn::LoadU(df, run.u + i), hn::LoadU(df, run.v + i), hn::LoadU(df, run.m + i), c0, c1);
        const auto probe = [&](int k, VD& t0, VD& t1) {
            return Probe(L, K.inv_level, hn::LoadU(df, B.u[k] + i), hn::LoadU(df, B.v[k] + i),
                         hn::LoadU(df, B.m[k] + i), t0, t1);
        };
        VD dx0, dx1, dy0, dy1;
        MD has_f = probe(0, f0, f1), has_b = probe(1, b0, b1);
        Difference(centre, has_f, hn::Sub(f0, c0), hn::Sub(f1, c1), has_b, hn::Sub(c0, b0), hn::Sub(c1, b1), nullptr,
                   nullptr, K.factor_x, c.act + i, dx0, dx1, KeptAt(len_x, i), KeptAt(known_x, i));
        has_f = probe(2, f0, f1);
        has_b = probe(3, b0, b1);
        Difference(centre, has_f, hn::Sub(f0, c0), hn::Sub(f1, c1), has_b, hn::Sub(c0, b0), hn::Sub(c1, b1), nullptr,
                   nullptr, K.factor_y, c.act + i, dy0, dy1, KeptAt(len_y, i), KeptAt(known_y, i));
        KeepSteps(K, i, dx0, dx1, dy0, dy1, F);
    }
    ForgetLengths(K, padded, lengths);
}

// The footprint from the cells of pass rows y - 1 to y + 1 around the run,
// pixel i's centre at cell i + 1; the lengths too where `lengths` is given.
// Row y: each cell probed once (pixel i's neighbours are cells i and
// i + 2), and the difference between neighbouring cells c and c + 1 formed
// once: it is the forward difference of pixel c - 1 and the backward one of
// pixel c, with one length for both.
HWY_INLINE void FootprintFromCells(const LaneLookup& L, const LaneCells& C, const FootprintScale& K, const Centres& c,
                                   int32_t padded, Footprint& F, FootprintLengths* lengths = nullptr) {
    const DD dd;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    double* const len_x = lengths != nullptr ? lengths->len_x : nullptr;
    double* const len_y = lengths != nullptr ? lengths->len_y : nullptr;
    double* const known_x = lengths != nullptr ? lengths->known_x : nullptr;
    double* const known_y = lengths != nullptr ? lengths->known_y : nullptr;
    const float* act = c.act;
    const float* rows_u[3] = {C.u, C.u + C.stride, C.u + 2 * C.stride};
    const float* rows_v[3] = {C.v, C.v + C.stride, C.v + 2 * C.stride};
    const float* rows_m[3] = {C.m, C.m + C.stride, C.m + 2 * C.stride};
    const auto probe_row = [&](int r, int32_t at, VD& t0, VD& t1) {
        return Probe(L, K.inv_level, LoadCells(rows_u[r], at, C.width), LoadCells(rows_v[r], at, C.width),
                     LoadCells(rows_m[r], at, C.width), t0, t1);
    };
    const int32_t cells = padded + N;  // cells 0 .. padded + 1, in whole vectors
    constexpr int32_t kCells = kLaneSpan + 2 * kMaxLanes;
    HWY_ALIGN double tx[kCells], ty[kCells], cov[kCells], d0[kCells], d1[kCells], h[kCells];
    for (int32_t k = 0; k < cells + N; k += N) {
        VD t0, t1;
        const MD on = probe_row(1, k, t0, t1);
        hn::Store(t0, dd, tx + k);
        hn::Store(t1, dd, ty + k);
        hn::Store(hn::IfThenElseZero(on, hn::Set(dd, 1.0)), dd, cov + k);
    }
    for (int32_t k = 0; k + N <= cells; k += N) {
        hn::Store(hn::Sub(hn::LoadU(dd, tx + k + 1), hn::Load(dd, tx + k)), dd, d0 + k);
        hn::Store(hn::Sub(hn::LoadU(dd, ty + k + 1), hn::Load(dd, ty + k)), dd, d1 + k);
    }
    // Lengths where both cells count and a pixel beside them shows.
    for (int32_t k = 0; k + 1 < cells; ++k) {
        h[k] = 0.0;
        const bool shows = (k < padded && act[k] > 0.0f) || (k > 0 && k <= padded && act[k - 1] > 0.0f);
        if (shows && cov[k] != 0.0 && cov[k + 1] != 0.0) h[k] = std::hypot(d0[k], d1[k]);
    }
    const VD one_d = hn::Set(dd, 1.0);
    for (int32_t i = 0; i < padded; i += N) {
        const MD centre = hn::Eq(hn::LoadU(dd, cov + i + 1), one_d);
        const VD c0 = hn::LoadU(dd, tx + i + 1), c1 = hn::LoadU(dd, ty + i + 1);
        VD dx0, dx1, dy0, dy1;
        Difference(centre, hn::Eq(hn::LoadU(dd, cov + i + 2), one_d), hn::LoadU(dd, d0 + i + 1),
                   hn::LoadU(dd, d1 + i + 1), hn::Eq(hn::Load(dd, cov + i), one_d), hn::Load(dd, d0 + i),
                   hn::Load(dd, d1 + i), h + i + 1, h + i, K.factor_x, act + i, dx0, dx1, KeptAt(len_x, i),
                   KeptAt(known_x, i));
        VD g0, g1, h0, h1;
        const MD has_g = probe_row(2, i + 1, g0, g1);
        const MD has_h = probe_row(0, i + 1, h0, h1);
        Difference(centre, has_g, hn::Sub(g0, c0), hn::Sub(g1, c1), has_h, hn::Sub(c0, h0), hn::Sub(c1, h1), nullptr,
                   nullptr, K.factor_y, act + i, dy0, dy1, KeptAt(len_y, i), KeptAt(known_y, i));
        KeepSteps(K, i, dx0, dx1, dy0, dy1, F);
    }
    ForgetLengths(K, padded, lengths);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#endif  // VELORA_LANES_LANES_INL_H_
