// The lane shader, compiled once for each instruction set (SSE4, AVX2,
// AVX-512) and dispatched at run time. Below SSE4 there is no exact vector
// floor, so those targets decline and the scalar shader runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/row_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/row_lanes.h"
#include "sampling/texture_lookup.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3

bool ShadeCentres(const LaneLookup&, const float*, const float*, const float*, int32_t, float*, float*, float*,
                  float*) {
    return false;
}

#else

// One lane per pixel: doubles fill a vector, floats and 32-bit integers use
// as many lanes in a narrower one.
using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;
using DI = hn::Rebind<int32_t, DD>;
using DU = hn::Rebind<uint32_t, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MD = hn::Mask<DD>;
using MF = hn::Mask<DF>;
using MI = hn::Mask<DI>;

constexpr size_t kMaxLanes = 16;

// Masks of one lane type as another (the lane counts agree, the sizes not).
HWY_INLINE MF ToFloatMask(MD m) {
    return hn::Gt(hn::DemoteTo(DF(), hn::IfThenElseZero(m, hn::Set(DD(), 1.0))), hn::Zero(DF()));
}
HWY_INLINE MD ToDoubleMask(MF m) {
    return hn::Gt(hn::PromoteTo(DD(), hn::IfThenElseZero(m, hn::Set(DF(), 1.0f))), hn::Zero(DD()));
}
HWY_INLINE MI ToIntMask(MD m) {
    return hn::RebindMask(DI(), ToFloatMask(m));
}

// std::clamp(v, lo, hi): v < lo ? lo : (hi < v ? hi : v).
template <class V>
HWY_INLINE V ClampAsStd(V v, V lo, V hi) {
    return hn::IfThenElse(hn::Lt(v, lo), lo, hn::IfThenElse(hn::Lt(hi, v), hi, v));
}

// The premultiplied texels at grid columns c and rows r, transparent black
// where the view does not reach.
struct Texels {
    VF r, g, b, a;
};

HWY_INLINE Texels ReadTexels(const LaneLookup& L, VI c, VI r) {
    const DI di;
    const DF df;
    const DU du;
    if (L.col_lo >= L.col_hi || L.row_lo >= L.row_hi) return {hn::Zero(df), hn::Zero(df), hn::Zero(df), hn::Zero(df)};
    const MI inside = hn::And(hn::AndNot(hn::Lt(c, hn::Set(di, L.col_lo)), hn::Lt(c, hn::Set(di, L.col_hi))),
                              hn::AndNot(hn::Lt(r, hn::Set(di, L.row_lo)), hn::Lt(r, hn::Set(di, L.row_hi))));
    const int32_t pixel = L.decode == Decode::Float32 ? 16 : (L.decode == Decode::Bits16 ? 8 : 4);
    // Lanes outside the view read the view's first pixel and are cleared.
    const VI off = hn::IfThenElseZero(
        inside, hn::Add(hn::Mul(hn::Sub(r, hn::Set(di, L.origin_y)), hn::Set(di, L.row_bytes)),
                        hn::Mul(hn::Sub(c, hn::Set(di, L.origin_x)), hn::Set(di, pixel))));
    VF a, red, green, blue;
    if (L.decode == Decode::Float32) {
        const float* base = reinterpret_cast<const float*>(L.data);
        a = hn::GatherOffset(df, base, off);
        red = hn::GatherOffset(df, base, hn::Add(off, hn::Set(di, 4)));
        green = hn::GatherOffset(df, base, hn::Add(off, hn::Set(di, 8)));
        blue = hn::GatherOffset(df, base, hn::Add(off, hn::Set(di, 12)));
    } else if (L.decode == Decode::Bits16) {
        const uint32_t* base = reinterpret_cast<const uint32_t*>(L.data);
        const auto ar = hn::GatherOffset(du, base, off);
        const auto gb = hn::GatherOffset(du, base, hn::Add(off, hn::Set(di, 4)));
        const auto low = hn::Set(du, 0xFFFFu);
        const VF s = hn::Set(df, kScale16);
        a = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::And(ar, low))), s);
        red = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<16>(ar))), s);
        green = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::And(gb, low))), s);
        blue = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<16>(gb))), s);
    } else {
        const uint32_t* base = reinterpret_cast<const uint32_t*>(L.data);
        const auto argb = hn::GatherOffset(du, base, off);
        const auto low = hn::Set(du, 0xFFu);
        const VF s = hn::Set(df, kScale8);
        a = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::And(argb, low))), s);
        red = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<8>(argb), low))), s);
        green = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<16>(argb), low))), s);
        blue = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<24>(argb))), s);
    }
    const MF in = hn::RebindMask(df, inside);
    a = hn::IfThenElseZero(in, a);
    red = hn::IfThenElseZero(in, red);
    green = hn::IfThenElseZero(in, green);
    blue = hn::IfThenElseZero(in, blue);
    return {hn::Mul(red, a), hn::Mul(green, a), hn::Mul(blue, a), a};
}

// The grid index of a floored coordinate on an axis of n texels, folded by
// the outside mode (fold_coord). Clamping modes clamp in the lanes; Repeat
// and Mirror fold lanes off the grid one by one.
HWY_INLINE VI FoldOne(const LaneLookup& L, VD fl, int32_t n) {
    const DD dd;
    const DI di;
    if (!L.folds) return hn::DemoteTo(di, hn::Min(hn::Max(fl, hn::Zero(dd)), hn::Set(dd, n - 1.0)));
    const MD on = hn::And(hn::Ge(fl, hn::Zero(dd)), hn::Lt(fl, hn::Set(dd, static_cast<double>(n))));
    VI i = hn::DemoteTo(di, hn::IfThenElseZero(on, fl));
    if (hn::AllTrue(dd, on)) return i;
    HWY_ALIGN double f[kMaxLanes];
    HWY_ALIGN int32_t out[kMaxLanes];
    hn::Store(fl, dd, f);
    hn::Store(i, di, out);
    for (size_t k = 0; k < hn::Lanes(dd); ++k)
        if (!(f[k] >= 0.0 && f[k] < n)) out[k] = fold_coord(f[k], n, L.outside);
    return hn::Load(di, out);
}

// The folded neighbours floor(p) and floor(p) + 1 (fold_pair).
HWY_INLINE void FoldPair(const LaneLookup& L, VD fl, int32_t n, VI& i0, VI& i1) {
    const DD dd;
    const DI di;
    if (!L.folds) {
        const VD hi = hn::Set(dd, n - 1.0);
        i0 = hn::DemoteTo(di, hn::Min(hn::Max(fl, hn::Zero(dd)), hi));
        i1 = hn::DemoteTo(di, hn::Min(hn::Max(hn::Add(fl, hn::Set(dd, 1.0)), hn::Zero(dd)), hi));
        return;
    }
    const MD on =
        hn::And(hn::Ge(fl, hn::Zero(dd)), hn::Lt(hn::Add(fl, hn::Set(dd, 1.0)), hn::Set(dd, static_cast<double>(n))));
    i0 = hn::DemoteTo(di, hn::IfThenElseZero(on, fl));
    i1 = hn::Add(i0, hn::Set(di, 1));
    if (hn::AllTrue(dd, on)) return;
    HWY_ALIGN double f[kMaxLanes];
    HWY_ALIGN int32_t o0[kMaxLanes], o1[kMaxLanes];
    hn::Store(fl, dd, f);
    hn::Store(i0, di, o0);
    hn::Store(i1, di, o1);
    for (size_t k = 0; k < hn::Lanes(dd); ++k)
        if (!(f[k] >= 0.0 && f[k] + 1.0 < n)) fold_pair(f[k], n, L.outside, o0[k], o1[k]);
    i0 = hn::Load(di, o0);
    i1 = hn::Load(di, o1);
}

bool ShadeCentres(const LaneLookup& L, const float* HWY_RESTRICT u, const float* HWY_RESTRICT v,
                  const float* HWY_RESTRICT m, int32_t count, float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g,
                  float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    const DD dd;
    const DF df;
    const size_t N = hn::Lanes(dd);
    const bool empty_grid = L.grid_w < 1 || L.grid_h < 1;
    const VF zero_f = hn::Zero(df), one_f = hn::Set(df, 1.0f);
    const VD zero_d = hn::Zero(dd), one_d = hn::Set(dd, 1.0), half_d = hn::Set(dd, 0.5);
    HWY_ALIGN float buf[4][kMaxLanes];

    for (int32_t i = 0; i < count; i += static_cast<int32_t>(N)) {
        const VF vm = hn::LoadU(df, m + i);
        const MF active = hn::Gt(vm, zero_f);

        // Straight centre UV; the floor on the mask bounds the division.
        const VF inv_m = hn::Div(one_f, hn::Max(vm, hn::Set(df, 0.0001f)));
        const VF lo = hn::Set(df, -0.25f), hi = hn::Set(df, 1.25f);
        const VF uc = ClampAsStd(hn::Mul(hn::LoadU(df, u + i), inv_m), lo, hi);
        const VF vc = ClampAsStd(hn::Mul(hn::LoadU(df, v + i), inv_m), lo, hi);
        const VF ratio = hn::Div(vm, hn::Set(df, L.level));
        const VF coverage = hn::IfThenElse(hn::Lt(ratio, one_f), ratio, one_f);

        // UV to texture coordinates.
        VD su = hn::PromoteTo(dd, uc), sv = hn::PromoteTo(dd, vc);
        if (!L.unit_u) su = hn::Div(hn::Sub(su, hn::Set(dd, L.u_min)), hn::Set(dd, L.du));
        if (!L.unit_v) sv = hn::Div(hn::Sub(sv, hn::Set(dd, L.v_min)), hn::Set(dd, L.dv));
        if (L.flip_u) su = hn::Sub(one_d, su);
        if (L.v_up) sv = hn::Sub(one_d, sv);
        if (L.fine_tune) {
            const VD ex = hn::Set(dd, L.extent_x), ey = hn::Set(dd, L.extent_y);
            const VD a = hn::Mul(hn::Sub(hn::Sub(su, half_d), hn::Set(dd, L.move_x)), ex);
            const VD b = hn::Mul(hn::Sub(hn::Sub(sv, half_d), hn::Set(dd, L.move_y)), ey);
            const VD cs = hn::Set(dd, L.rot_cos), sn = hn::Set(dd, L.rot_sin);
            su = hn::Add(hn::Div(hn::Mul(hn::Set(dd, L.scale_x), hn::Add(hn::Mul(a, cs), hn::Mul(b, sn))), ex), half_d);
            sv = hn::Add(hn::Div(hn::Mul(hn::Set(dd, L.scale_y), hn::Sub(hn::Mul(b, cs), hn::Mul(a, sn))), ey), half_d);
        }

        // Which lanes look the texture up at all.
        MD ok = ToDoubleMask(active);
        if (empty_grid) ok = hn::And(ok, hn::Lt(one_d, zero_d));
        if (L.black) {
            const MD beyond = hn::Or(hn::Or(hn::Lt(su, zero_d), hn::Gt(su, one_d)),
                                     hn::Or(hn::Lt(sv, zero_d), hn::Gt(sv, one_d)));
            ok = hn::AndNot(beyond, ok);
        }
        VD x = hn::Mul(su, hn::Set(dd, L.extent_x));
        VD y = hn::Mul(sv, hn::Set(dd, L.extent_y));
        ok = hn::And(ok, hn::And(hn::IsFinite(x), hn::IsFinite(y)));
        const MF ok_f = ToFloatMask(ok);

        Texels t;
        if (hn::AllFalse(dd, ok)) {
            t = {zero_f, zero_f, zero_f, zero_f};
        } else if (L.nearest) {
            // Lanes that look nothing up read texel (0, 0) and are cleared.
            x = hn::IfThenElseZero(ok, x);
            y = hn::IfThenElseZero(ok, y);
            t = ReadTexels(L, FoldOne(L, hn::Floor(x), L.grid_w), FoldOne(L, hn::Floor(y), L.grid_h));
        } else {
            x = hn::IfThenElse(ok, x, one_d);
            y = hn::IfThenElse(ok, y, one_d);
            const VD xs = hn::Sub(x, half_d), ys = hn::Sub(y, half_d);
            const VD i0 = hn::Floor(xs), j0 = hn::Floor(ys);
            const VF fx = hn::DemoteTo(df, hn::Sub(xs, i0));
            const VF fy = hn::DemoteTo(df, hn::Sub(ys, j0));
            VI c0, c1, r0, r1;
            FoldPair(L, i0, L.grid_w, c0, c1);
            FoldPair(L, j0, L.grid_h, r0, r1);
            const Texels t00 = ReadTexels(L, c0, r0), t10 = ReadTexels(L, c1, r0);
            const Texels t01 = ReadTexels(L, c0, r1), t11 = ReadTexels(L, c1, r1);
            const VF w00 = hn::Mul(hn::Sub(one_f, fx), hn::Sub(one_f, fy));
            const VF w10 = hn::Mul(fx, hn::Sub(one_f, fy));
            const VF w01 = hn::Mul(hn::Sub(one_f, fx), fy);
            const VF w11 = hn::Mul(fx, fy);
            const auto mix = [&](VF a, VF b, VF c, VF d) {
                return hn::Add(hn::Add(hn::Add(hn::Mul(w00, a), hn::Mul(w10, b)), hn::Mul(w01, c)), hn::Mul(w11, d));
            };
            t = {mix(t00.r, t10.r, t01.r, t11.r), mix(t00.g, t10.g, t01.g, t11.g), mix(t00.b, t10.b, t01.b, t11.b),
                 mix(t00.a, t10.a, t01.a, t11.a)};
        }

        // The sums of the one sample, and the straight colour.
        const VF sr = hn::Add(zero_f, hn::IfThenElseZero(ok_f, t.r));
        const VF sg = hn::Add(zero_f, hn::IfThenElseZero(ok_f, t.g));
        const VF sb = hn::Add(zero_f, hn::IfThenElseZero(ok_f, t.b));
        const VF sa = hn::Add(zero_f, hn::IfThenElseZero(ok_f, t.a));
        const MF opaque = hn::Gt(sa, hn::Set(df, 1e-8f));
        const VF inv_a = hn::Div(one_f, sa);
        VF a = ClampAsStd(hn::Div(sa, one_f), zero_f, one_f);
        if (L.mask_to_alpha) a = hn::Mul(a, coverage);
        const MF shown = hn::And(active, opaque);
        hn::Store(hn::IfThenElseZero(shown, hn::Mul(sr, inv_a)), df, buf[0]);
        hn::Store(hn::IfThenElseZero(shown, hn::Mul(sg, inv_a)), df, buf[1]);
        hn::Store(hn::IfThenElseZero(shown, hn::Mul(sb, inv_a)), df, buf[2]);
        hn::Store(hn::IfThenElseZero(active, a), df, buf[3]);
        const size_t n = std::min<size_t>(N, static_cast<size_t>(count - i));
        std::memcpy(out_r + i, buf[0], n * sizeof(float));
        std::memcpy(out_g + i, buf[1], n * sizeof(float));
        std::memcpy(out_b + i, buf[2], n * sizeof(float));
        std::memcpy(out_a + i, buf[3], n * sizeof(float));
    }
    return true;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(ShadeCentres);

namespace {
std::atomic<bool> g_scalar_only{false};
}

bool make_lane_lookup(const Texture& texture, const Settings& s, LaneLookup& L) {
    if (s.samples >= 2) return false;
    if (s.output == OutputMode::CleanUV || s.output == OutputMode::DiagnosticUV ||
        s.output == OutputMode::DiagnosticMask)
        return false;
    if (s.filter == Filter::Mipmap && texture.mips != nullptr) return false;

    const UVMapping map(texture, s);
    L.u_min = map.u_min;
    L.v_min = map.v_min;
    L.du = map.du;
    L.dv = map.dv;
    L.flip_u = map.flip_u;
    L.v_up = map.v_up;
    L.fine_tune = map.fine_tune;
    L.unit_u = map.unit_u;
    L.unit_v = map.unit_v;
    L.move_x = map.move_x;
    L.move_y = map.move_y;
    L.scale_x = map.scale_x;
    L.scale_y = map.scale_y;
    L.rot_cos = map.rot_cos;
    L.rot_sin = map.rot_sin;
    L.extent_x = map.extent_x;
    L.extent_y = map.extent_y;
    L.grid_w = grid_size(texture.extent_x);
    L.grid_h = grid_size(texture.extent_y);
    L.black = s.outside == Outside::Black;
    L.folds = s.outside == Outside::Repeat || s.outside == Outside::Mirror;
    L.outside = s.outside;
    L.nearest = s.filter == Filter::Nearest;
    L.level = s.mask_level > 0.000001f ? s.mask_level : 0.000001f;
    L.mask_to_alpha = s.mask_to_alpha;

    // The grid texels inside the view, and whether every byte offset of a
    // pixel in the view fits a 32-bit lane.
    L.data = texture.data;
    L.decode = decode_of(texture.depth);
    L.origin_x = texture.origin_x;
    L.origin_y = texture.origin_y;
    L.col_lo = L.col_hi = L.row_lo = L.row_hi = 0;
    L.row_bytes = 0;
    if (texture.data != nullptr && texture.width > 0 && texture.height > 0) {
        const int64_t pixel = 4 * channel_size(texture.depth);
        const int64_t rows = texture.row_bytes < 0 ? -texture.row_bytes : texture.row_bytes;
        const int64_t reach = rows * (texture.height - 1) + pixel * texture.width;
        if (reach > std::numeric_limits<int32_t>::max()) return false;
        L.row_bytes = static_cast<int32_t>(texture.row_bytes);
        const auto clip = [](int64_t v, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, n)); };
        L.col_lo = clip(texture.origin_x, L.grid_w);
        L.col_hi = clip(int64_t{texture.origin_x} + texture.width, L.grid_w);
        L.row_lo = clip(texture.origin_y, L.grid_h);
        L.row_hi = clip(int64_t{texture.origin_y} + texture.height, L.grid_h);
    }
    return true;
}

bool shade_centres_in_lanes(const LaneLookup& lookup, const float* u, const float* v, const float* m, int32_t count,
                            float* r, float* g, float* b, float* a) {
    if (g_scalar_only.load(std::memory_order_relaxed)) return false;
    return HWY_DYNAMIC_DISPATCH(ShadeCentres)(lookup, u, v, m, count, r, g, b, a);
}

std::vector<int64_t> lane_targets() {
    std::vector<int64_t> out;
    for (int64_t t : hwy::SupportedAndGeneratedTargets())
        if (t == HWY_SSE4 || t == HWY_AVX2 || t == HWY_AVX3 || t == HWY_AVX3_DL) out.push_back(t);
    // Highway lists the best first.
    std::sort(out.begin(), out.end(), [](int64_t x, int64_t y) { return x > y; });
    return out;
}

const char* lane_target_name(int64_t target) { return hwy::TargetName(target); }

void force_lane_target(int64_t target) {
    const std::vector<int64_t> known = lane_targets();
    const bool listed = std::find(known.begin(), known.end(), target) != known.end();
    g_scalar_only.store(target != 0 && !listed);
    hwy::SetSupportedTargetsForTest(listed ? target : 0);
}

}  // namespace velora::detail
#endif
