// The lane helpers that the direct and the mipmapped lane shaders share,
// compiled into each instruction set's namespace of the file including it:
// include after <hwy/highway.h> and foreach_target.h, once per target (the
// guard toggles with HWY_TARGET_TOGGLE, as Highway's own -inl.h headers do).
#if defined(VELORA_CORE_ROW_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELORA_CORE_ROW_LANES_INL_H_
#undef VELORA_CORE_ROW_LANES_INL_H_
#else
#define VELORA_CORE_ROW_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>
#include <limits>

#include "base/numeric.h"
#include "base/shading_rules.h"
#include "core/row_lanes.h"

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
    const VD one = hn::Set(dd, 1.0), half = hn::Set(dd, 0.5);
    VD su = hn::PromoteTo(dd, u_f), sv = hn::PromoteTo(dd, v_f);
    if (!L.unit_u) su = hn::Div(hn::Sub(su, hn::Set(dd, L.u_min)), hn::Set(dd, L.du));
    if (!L.unit_v) sv = hn::Div(hn::Sub(sv, hn::Set(dd, L.v_min)), hn::Set(dd, L.dv));
    if (L.flip_u) su = hn::Sub(one, su);
    if (L.v_up) sv = hn::Sub(one, sv);
    if (L.fine_tune) {
        const VD ex = hn::Set(dd, L.extent_x), ey = hn::Set(dd, L.extent_y);
        const VD a = hn::Mul(hn::Sub(hn::Sub(su, half), hn::Set(dd, L.move_x)), ex);
        const VD b = hn::Mul(hn::Sub(hn::Sub(sv, half), hn::Set(dd, L.move_y)), ey);
        const VD cs = hn::Set(dd, L.rot_cos), sn = hn::Set(dd, L.rot_sin);
        su = hn::Add(hn::Div(hn::Mul(hn::Set(dd, L.scale_x), hn::Add(hn::Mul(a, cs), hn::Mul(b, sn))), ex), half);
        sv = hn::Add(hn::Div(hn::Mul(hn::Set(dd, L.scale_y), hn::Sub(hn::Mul(b, cs), hn::Mul(a, sn))), ey), half);
    }
    t_u = su;
    t_v = sv;
}

// Per pixel of a run padded to whole vectors: the straight centre UV
// (uc, vc), the coverage and whether the pixel shows at all (act, 1 or 0).
HWY_INLINE void CentreRun(const LaneLookup& L, const float* HWY_RESTRICT u, const float* HWY_RESTRICT v,
                          const float* HWY_RESTRICT m, int32_t padded, float* HWY_RESTRICT uc, float* HWY_RESTRICT vc,
                          float* HWY_RESTRICT cover, float* HWY_RESTRICT act) {
    const DF df;
    const int32_t N = static_cast<int32_t>(hn::Lanes(DD()));
    const VF zero_f = hn::Zero(df), one_f = hn::Set(df, 1.0f);
    for (int32_t i = 0; i < padded; i += N) {
        const VF vm = hn::LoadU(df, m + i);
        // The floor on the mask bounds the division.
        const VF inv_m = hn::Div(one_f, hn::Max(vm, hn::Set(df, kMaskFloor)));
        const VF lo = hn::Set(df, kUVClampLow), hi = hn::Set(df, kUVClampHigh);
        hn::Store(ClampAsStd(hn::Mul(hn::LoadU(df, u + i), inv_m), lo, hi), df, uc + i);
        hn::Store(ClampAsStd(hn::Mul(hn::LoadU(df, v + i), inv_m), lo, hi), df, vc + i);
        const VF ratio = hn::Div(vm, hn::Set(df, L.level));
        hn::Store(hn::IfThenElse(hn::Lt(ratio, one_f), ratio, one_f), df, cover + i);
        hn::Store(hn::IfThenElseZero(hn::Gt(vm, zero_f), one_f), df, act + i);
    }
}

// The straight colour of a run from its premultiplied sums over n x n
// samples (sr, sg, sb, sa), in full float vectors: colour over the summed
// alpha where that shows, alpha the mean, scaled by the coverage when the
// mask goes to alpha; zero where the pixel does not show.
HWY_INLINE void ResolveRun(const LaneLookup& L, int32_t n, int32_t padded, const float* HWY_RESTRICT sr,
                           const float* HWY_RESTRICT sg, const float* HWY_RESTRICT sb, const float* HWY_RESTRICT sa,
                           const float* HWY_RESTRICT act, const float* HWY_RESTRICT cover, float* HWY_RESTRICT out_r,
                           float* HWY_RESTRICT out_g, float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    const hn::ScalableTag<float> dv;
    const int32_t NV = static_cast<int32_t>(hn::Lanes(dv));
    const auto zero_v = hn::Zero(dv), one_v = hn::Set(dv, 1.0f);
    const auto samples = hn::Set(dv, static_cast<float>(n * n));
    for (int32_t i = 0; i < padded; i += NV) {
        const auto r = hn::Load(dv, sr + i), g = hn::Load(dv, sg + i), b = hn::Load(dv, sb + i);
        const auto s_a = hn::Load(dv, sa + i);
        const auto active = hn::Gt(hn::Load(dv, act + i), zero_v);
        const auto shown = hn::And(active, hn::Gt(s_a, hn::Set(dv, kAlphaSumMin)));
        const auto inv_a = hn::Div(one_v, s_a);
        auto a = ClampAsStd(hn::Div(s_a, samples), zero_v, one_v);
        if (L.mask_to_alpha) a = hn::Mul(a, hn::Load(dv, cover + i));
        hn::StoreU(hn::IfThenElseZero(shown, hn::Mul(r, inv_a)), dv, out_r + i);
        hn::StoreU(hn::IfThenElseZero(shown, hn::Mul(g, inv_a)), dv, out_g + i);
        hn::StoreU(hn::IfThenElseZero(shown, hn::Mul(b, inv_a)), dv, out_b + i);
        hn::StoreU(hn::IfThenElseZero(active, a), dv, out_a + i);
    }
}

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

// The four cells around a vector of samples, for U, V and the mask: 00 and
// 10 on the sample row, 01 and 11 on the next, 10 and 11 one column on.
struct CornerCells {
    VD u00, u10, u01, u11;
    VD v00, v10, v01, v11;
    VD m00, m10, m01, m11;
};

// The UVs of a vector of samples at pixels p .. p + N - 1, fx and fy their
// places between the cells: U and V interpolated bilinearly, divided by the
// weighted mask and bounded; the centre UV (uc, vc) where the cells hold no
// coverage.
HWY_INLINE void StoreSampleUVs(const CornerCells& c, VD fx, double fy, const float* HWY_RESTRICT uc,
                               const float* HWY_RESTRICT vc, int32_t p, float* HWY_RESTRICT su,
                               float* HWY_RESTRICT sv) {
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
    const MF covered = ToFloatMask(hn::Gt(W, hn::Set(dd, kSampleCoverageMin)));
    const VF uu =
        ClampAsStd(hn::DemoteTo(df, hn::IfThenElseZero(hn::Gt(W, hn::Set(dd, kSampleCoverageMin)), U)), lo, hi);
    const VF vv =
        ClampAsStd(hn::DemoteTo(df, hn::IfThenElseZero(hn::Gt(W, hn::Set(dd, kSampleCoverageMin)), V)), lo, hi);
    hn::Store(hn::IfThenElse(covered, uu, hn::LoadU(df, uc + p)), df, su + p);
    hn::Store(hn::IfThenElse(covered, vv, hn::LoadU(df, vc + p)), df, sv + p);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#endif  // VELORA_CORE_ROW_LANES_INL_H_
