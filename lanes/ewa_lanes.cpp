// The elliptical lane shader, compiled once for each instruction set (SSE4,
// AVX2, AVX-512) and dispatched at run time. One pixel a lane: the footprint
// of each pixel of a run is found as the mipmapped lanes find it, and each
// lane's sample is planned by the scalar sampler's own plan (the
// covariance, the blend between the tent sum and the elliptical average, the
// tent's centres, the levels and ellipses), lane by lane. The texel sums,
// nearly all of the work, then run across the lanes: every lane walks its
// own taps, rows and spans in the scalar order, the lanes of a vector
// masked to the longest of them, with the same products and sums as the
// scalar sums; the scalar combination (ewa_combine) makes each lane's colour
// of its sums, so the colours are bit for bit those of the scalar sampler.
// Samples the lanes do not take (a NaN or infinite footprint, a centre
// beyond the lanes' reach) go to the scalar sampler itself. Below SSE4 it
// declines, as the other lane shaders do, and the scalar shader runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lanes/ewa_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/lane_dispatch.h"
#include "base/shading_rules.h"
#include "lanes/lane_shaders.h"
#include "lanes/lanes.h"
#include "sampling/ewa_lookup.h"
#include "sampling/mip_chain.h"
#include "sampling/texture_lookup.h"

// The helpers shared with the other lane shaders, for this target.
#include "lanes/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if VELORA_LANES_DECLINE(HWY_TARGET, VELORA_SHADING_LANES_NEED)

bool EwaRun(const LaneLookup&, const LaneRun&, float*, float*, float*, float*) { return false; }

#else

// ---- each lane's filter, set up by the scalar sampler's rules ---------------

// The texel positions the lanes take, in level-0 texels: their texel
// indices, folded in double lanes, stay exact well within this; a sample
// centred farther out goes to the scalar sampler.
constexpr double kEwaLaneReach = 2147483648.0;

// Plans one sample as the scalar sampler plans it; false where the scalar
// sampler must take it: a sample it gives as nothing or as the bilinear
// lookup (a centre beyond the border under Black, a NaN footprint), a
// centre beyond the lanes' reach, a footprint or split that is not finite.
template <Decode D>
HWY_INLINE bool PlanSample(const EwaSampler<D>& ewa, double u, double v, double ddx_x, double ddx_y, double ddy_x,
                           double ddy_y, int32_t part, EwaPlan& P) {
    bool whole = false;
    using Begin = typename EwaSampler<D>::Begin;
    return ewa.plan(u, v, false, 0.0, 0.0, ddx_x, ddx_y, ddy_x, ddy_y, kEwaLaneReach, P, whole, part) ==
               Begin::Planned &&
           whole;
}

// ---- the texel sums across the lanes ----------------------------------------

// The four channels of a vector of texels, premultiplied.
struct TexelVec {
    VF r, g, b, a;
};

// 8-bit texels from their words (alpha in the low byte), premultiplied as
// premultiplied_lanes does it for one texel.
HWY_INLINE TexelVec Texels8(hn::Vec<DU> w) {
    const DF df;
    const DI di;
    const DU du;
    const auto byte = hn::Set(du, 0xFFu);
    const VF s = hn::Set(df, kScale8);
    const auto ch = [&](hn::Vec<DU> v) { return hn::Mul(hn::ConvertTo(df, hn::BitCast(di, v)), s); };
    TexelVec t;
    t.a = ch(hn::And(w, byte));
    t.r = hn::Mul(ch(hn::And(hn::ShiftRight<8>(w), byte)), t.a);
    t.g = hn::Mul(ch(hn::And(hn::ShiftRight<16>(w), byte)), t.a);
    t.b = hn::Mul(ch(hn::ShiftRight<24>(w)), t.a);
    return t;
}

// The 64-bit words at byte offsets `at` (+ plus) of the view, split into
// their low and high 32 bits, zero where `valid` is not set.
HWY_INLINE void GatherWords(const unsigned char* data, VI at, int32_t plus, MI valid, hn::Vec<DU>& lo,
                            hn::Vec<DU>& hi) {
    const DI di;
    const DU du;
    const DL dl;
    const hn::Rebind<uint64_t, DD> dq;
    const auto w = hn::BitCast(dq, hn::GatherOffset(dl, reinterpret_cast<const int64_t*>(data),
                                                    hn::PromoteTo(dl, hn::Add(at, hn::Set(di, plus)))));
    const auto m = hn::RebindMask(du, valid);
    lo = hn::IfThenElseZero(m, hn::TruncateTo(du, w));
    hi = hn::IfThenElseZero(m, hn::TruncateTo(du, hn::ShiftRight<32>(w)));
}

// Level-0 texels at byte offsets into the view (kNoTexel: transparent
// black), decoded and premultiplied as premultiplied_lanes does it for one
// texel: a gathered 32-bit word per 8-bit texel, a 64-bit one per 16-bit
// texel, two per float texel.
template <Decode D>
HWY_INLINE TexelVec ViewTexels(const unsigned char* data, VI o) {
    const DF df;
    const DI di;
    const DU du;
    const VI none = hn::Set(di, kNoTexel);
    const MI valid = hn::Ne(o, none);
    TexelVec t;
    if (hn::AllFalse(di, valid)) {
        t.r = t.g = t.b = t.a = hn::Zero(df);
        return t;
    }
    const VI at = hn::IfThenElseZero(valid, o);
    if constexpr (D == Decode::Bits8) {
        return Texels8(hn::BitCast(
            du, hn::IfThenElseZero(valid, hn::GatherOffset(di, reinterpret_cast<const int32_t*>(data), at))));
    } else if constexpr (D == Decode::Bits16) {
        hn::Vec<DU> lo, hi;
        GatherWords(data, at, 0, valid, lo, hi);
        const auto half = hn::Set(du, 0xFFFFu);
        const VF s = hn::Set(df, kScale16);
        const auto ch = [&](hn::Vec<DU> v) { return hn::Mul(hn::ConvertTo(df, hn::BitCast(di, v)), s); };
        t.a = ch(hn::And(lo, half));
        t.r = hn::Mul(ch(hn::ShiftRight<16>(lo)), t.a);
        t.g = hn::Mul(ch(hn::And(hi, half)), t.a);
        t.b = hn::Mul(ch(hn::ShiftRight<16>(hi)), t.a);
    } else {
        hn::Vec<DU> a, r, g, b;
        GatherWords(data, at, 0, valid, a, r);
        GatherWords(data, at, 8, valid, g, b);
        t.a = hn::BitCast(df, a);
        t.r = hn::Mul(hn::BitCast(df, r), t.a);
        t.g = hn::Mul(hn::BitCast(df, g), t.a);
        t.b = hn::Mul(hn::BitCast(df, b), t.a);
    }
    return t;
}

// Two 8-bit texels side by side in the view, texel o and the next, where
// every lane reads both (o1 = o + 4) or neither: one gathered 64-bit word
// a lane. False, reading nothing, where some lane reads one alone.
HWY_INLINE bool ViewTexelPairs8(const unsigned char* data, VI o, VI o1, TexelVec& t0, TexelVec& t1) {
    const DI di;
    const VI none = hn::Set(di, kNoTexel);
    const MI valid = hn::Ne(o, none);
    const MI both = hn::And(valid, hn::Eq(o1, hn::Add(o, hn::Set(di, 4))));
    const MI neither = hn::And(hn::Not(valid), hn::Eq(o1, none));
    if (!hn::AllTrue(di, hn::Or(both, neither))) return false;
    hn::Vec<DU> lo, hi;
    GatherWords(data, hn::IfThenElseZero(valid, o), 0, valid, lo, hi);
    t0 = Texels8(lo);
    t1 = Texels8(hi);
    return true;
}

// Stored texels (premultiplied floats, r, g, b, a) at float indices `idx`
// of `pixels`, where `on` is set; zero elsewhere.
HWY_INLINE TexelVec StoredTexels(const float* pixels, MI on, VI idx) {
    const DF df;
    const DI di;
    const VI at = hn::IfThenElseZero(on, idx);
    const MF m = hn::RebindMask(df, on);
    TexelVec t;
    t.r = hn::IfThenElseZero(m, hn::GatherIndex(df, pixels, at));
    t.g = hn::IfThenElseZero(m, hn::GatherIndex(df, pixels, hn::Add(at, hn::Set(di, 1))));
    t.b = hn::IfThenElseZero(m, hn::GatherIndex(df, pixels, hn::Add(at, hn::Set(di, 2))));
    t.a = hn::IfThenElseZero(m, hn::GatherIndex(df, pixels, hn::Add(at, hn::Set(di, 3))));
    return t;
}

// sum + w * t, channel by channel. The lanes need no mask: a texel a lane's
// scalar sum skips (a zero weight, a tap or row under Black beyond the grid)
// is read as transparent black, and adding w * 0 = +0 leaves a sum as it is:
// a sum that starts at +0 is never -0 in round-to-nearest.
HWY_INLINE void AddWeighted(VF w, const TexelVec& t, TexelVec& sum) {
    sum.r = hn::Add(sum.r, hn::Mul(w, t.r));
    sum.g = hn::Add(sum.g, hn::Mul(w, t.g));
    sum.b = hn::Add(sum.b, hn::Mul(w, t.b));
    sum.a = hn::Add(sum.a, hn::Mul(w, t.a));
}

// The byte part of grid columns or rows in the view, kNoTexel where the
// view does not reach them.
HWY_INLINE VI ColumnParts(const LaneLookup& L, VI c) {
    const DI di;
    const MI in = hn::AndNot(hn::Lt(c, hn::Set(di, L.col_lo)), hn::Lt(c, hn::Set(di, L.col_hi)));
    return hn::IfThenElse(in, hn::Mul(hn::Sub(c, hn::Set(di, L.origin_x)), hn::Set(di, L.pixel_bytes)),
                          hn::Set(di, kNoTexel));
}
HWY_INLINE VI RowParts(const LaneLookup& L, VI r) {
    const DI di;
    const MI in = hn::AndNot(hn::Lt(r, hn::Set(di, L.row_lo)), hn::Lt(r, hn::Set(di, L.row_hi)));
    return hn::IfThenElse(in, hn::Mul(hn::Sub(r, hn::Set(di, L.origin_y)), hn::Set(di, L.row_bytes)),
                          hn::Set(di, kNoTexel));
}

// The offsets of texels from their column and row parts.
HWY_INLINE VI PartsOffset(VI col, VI row) {
    const DI di;
    const VI none = hn::Set(di, kNoTexel);
    const MI in = hn::And(hn::Ne(col, none), hn::Ne(row, none));
    return hn::IfThenElse(in, hn::Add(col, row), none);
}

// A texel index on an axis of n texels, folded by the outside mode
// (fold_index64) in double lanes: exact for every index within 2^52.
HWY_INLINE VD FoldIndex(const LaneLookup& L, VD i, int32_t n) {
    const DD dd;
    const VD zero = hn::Zero(dd), nd = hn::Set(dd, static_cast<double>(n));
    if (!L.folds) return hn::Min(hn::Max(i, zero), hn::Set(dd, n - 1.0));
    const MD in = hn::And(hn::Ge(i, zero), hn::Lt(i, nd));
    if (hn::AllTrue(dd, in)) return i;
    const bool mirror = L.outside == Outside::Mirror;
    const VD p = mirror ? hn::Add(nd, nd) : nd;
    // i - p floor(i / p): the quotient's floor is exact at these sizes, the
    // product and difference are integers below 2^53; the two corrections
    // only guard the bounds.
    VD m = hn::Sub(i, hn::Mul(p, hn::Floor(hn::Div(i, p))));
    m = hn::IfThenElse(hn::Lt(m, zero), hn::Add(m, p), m);
    m = hn::IfThenElse(hn::Ge(m, p), hn::Sub(m, p), m);
    if (mirror) m = hn::IfThenElse(hn::Lt(m, nd), m, hn::Sub(hn::Sub(p, hn::Set(dd, 1.0)), m));
    return hn::IfThenElse(in, i, m);
}

// The taps of one tent sum of every lane, laid out across the lanes: the
// weights and the byte parts of the folded columns and rows, kNoTexel for
// the taps the lane's scalar sum skips or lacks (a zero weight, beyond the
// grid under Black, past its count) and where the view does not reach.
struct TentLanes {
    HWY_ALIGN float wx[kEwaMaxTaps][kMaxLanes], wy[kEwaMaxTaps][kMaxLanes];
    HWY_ALIGN int32_t col[kEwaMaxTaps][kMaxLanes], row[kEwaMaxTaps][kMaxLanes];
    int32_t cols = 0, rows = 0;  // the most taps of any lane
};

// gauss_ramp in double lanes: the same table, steps and interpolation.
HWY_INLINE VD GaussRamp(VD y) {
    const DD dd;
    const DI di;
    const DL dl;
    const VD reach = hn::Set(dd, kRampReach);
    const MD below = hn::Not(hn::Gt(y, hn::Neg(reach)));
    const MD above = hn::Ge(y, reach);
    const MD table = hn::Not(hn::Or(below, above));
    const VD t = hn::Mul(hn::Add(hn::IfThenElseZero(table, y), reach), hn::Set(dd, kRampSteps / (2.0 * kRampReach)));
    const VI i = hn::Min(hn::DemoteTo(di, t), hn::Set(di, kRampSteps - 1));
    const VD f = hn::Sub(t, hn::PromoteTo(dd, i));
    const auto at = hn::PromoteTo(dl, i);
    const VD lo = hn::GatherIndex(dd, kGaussRamp.data(), at);
    const VD hi = hn::GatherIndex(dd, kGaussRamp.data() + 1, at);
    const VD r = hn::Add(lo, hn::Mul(hn::Sub(hi, lo), f));
    return hn::IfThenElse(above, y, hn::IfThenElseZero(table, r));
}

// max(0.0, x) as std::max has it: NaN and -0 give +0.
HWY_INLINE VD ZeroFloor(VD x) { return hn::IfThenElseZero(hn::Lt(hn::Zero(DD()), x), x); }

// The taps along one axis of every lane (ewa_tent_taps) where `active` is
// set, at centres c with standard deviations sd, laid out across the lanes:
// their weights (zero past a lane's count), the byte parts of their folded
// columns or rows (kNoTexel for a zero weight, beyond the grid under Black,
// past the count, or beyond the view), and the weights' sums. Returns the
// most taps of any lane. `rows` chooses the view's rows over its columns.
HWY_INLINE int32_t TentAxis(const LaneLookup& L, int32_t n, bool rows, MD active, VD c, VD sd, float (*w)[kMaxLanes],
                            int32_t (*part)[kMaxLanes], VF& sum) {
    const DD dd;
    const DF df;
    const DI di;
    const size_t N = hn::Lanes(dd);
    const VD zero = hn::Zero(dd), one = hn::Set(dd, 1.0), half = hn::Set(dd, 0.5);
    const VD reach = hn::Add(one, hn::Mul(hn::Set(dd, kEwaTentTail), sd));
    const VD first = hn::IfThenElseZero(active, hn::Ceil(hn::Sub(hn::Sub(c, half), reach)));
    const VD last = hn::IfThenElseZero(active, hn::Floor(hn::Add(hn::Sub(c, half), reach)));
    const VD count = hn::IfThenElseZero(
        active, ClampAsStd(hn::Add(hn::Sub(last, first), one), zero, hn::Set(dd, static_cast<double>(kEwaMaxTaps))));
    HWY_ALIGN double counts[kMaxLanes];
    hn::Store(count, dd, counts);
    double most_d = 0.0;
    for (size_t k = 0; k < N; ++k) most_d = std::max(most_d, counts[k]);
    const int32_t most = static_cast<int32_t>(most_d);
    const VD d0 = hn::Sub(hn::Add(first, half), c);
    const MD gauss = hn::Gt(sd, hn::Set(dd, 1e-9));
    const VD inv = hn::Div(one, hn::IfThenElse(gauss, sd, one));
    VD prev = GaussRamp(hn::Mul(hn::Sub(d0, one), inv)), here = GaussRamp(hn::Mul(d0, inv));
    const VD nd = hn::Set(dd, static_cast<double>(n));
    const VI none = hn::Set(di, kNoTexel);
    sum = hn::Zero(df);
    VD kd = zero, index = first;
    for (int32_t k = 0; k < most; ++k, kd = hn::Add(kd, one), index = hn::Add(index, one)) {
        const VD dk = hn::Add(d0, kd);
        const VD next = GaussRamp(hn::Mul(hn::Add(dk, one), inv));
        const VD wg = ZeroFloor(hn::Mul(sd, hn::Sub(hn::Sub(next, here), hn::Sub(here, prev))));
        const VD wt = ZeroFloor(hn::Sub(one, hn::Abs(dk)));
        prev = here;
        here = next;
        const MD tap = hn::Lt(kd, count);
        const VF wk = hn::DemoteTo(df, hn::IfThenElseZero(tap, hn::IfThenElse(gauss, wg, wt)));
        hn::Store(wk, df, w[k]);
        sum = hn::Add(sum, wk);
        MD read = hn::And(tap, ToDoubleMask(hn::Ne(wk, hn::Zero(df))));
        if (L.black) read = hn::AndNot(hn::Or(hn::Lt(index, zero), hn::Ge(index, nd)), read);
        const VI folded = hn::DemoteTo(di, hn::IfThenElseZero(read, FoldIndex(L, index, n)));
        const VI parts = rows ? RowParts(L, folded) : ColumnParts(L, folded);
        hn::Store(hn::IfThenElse(ToIntMask(read), parts, none), di, part[k]);
    }
    return most;
}

// The taps of tent centre `n` of every lane that has it (EwaSampler::tent's
// order: the centre, then the nodes below and above it), and their norms
// (ewa_tent_sum's product of the two axes' sums).
HWY_INLINE void LayTaps(const LaneLookup& L, const LevelTable& T, const EwaPlan* plan, const bool* planned, int32_t n,
                        TentLanes& out, float* norm) {
    const DD dd;
    const DF df;
    const size_t N = hn::Lanes(dd);
    HWY_ALIGN double on[kMaxLanes], cx[kMaxLanes], cy[kMaxLanes], sx[kMaxLanes], sy[kMaxLanes];
    for (size_t k = 0; k < N; ++k) {
        const bool has = planned[k] && plan[k].centres > n;
        on[k] = has ? 1.0 : 0.0;
        cx[k] = has ? plan[k].tx[n] : 0.0;
        cy[k] = has ? plan[k].ty[n] : 0.0;
        sx[k] = has ? plan[k].sd_x : 0.0;
        sy[k] = has ? plan[k].sd_y : 0.0;
    }
    const MD active = hn::Gt(hn::Load(dd, on), hn::Zero(dd));
    VF sum_x, sum_y;
    out.cols = TentAxis(L, T.width[0], false, active, hn::Load(dd, cx), hn::Load(dd, sx), out.wx, out.col, sum_x);
    out.rows = TentAxis(L, T.height[0], true, active, hn::Load(dd, cy), hn::Load(dd, sy), out.wy, out.row, sum_y);
    hn::Store(hn::Mul(sum_x, sum_y), df, norm);
}

// The tent sums of the lanes laid out in `in` (ewa_tent_sum before its
// normalisation): rows of taps outer, each row's weighted texels summed
// before the row is weighed in.
template <Decode D>
HWY_INLINE TexelVec TentSums(const LaneLookup& L, const TentLanes& in) {
    const DF df;
    const DI di;
    const VF zero = hn::Zero(df);
    const VI none = hn::Set(di, kNoTexel);
    TexelVec acc{zero, zero, zero, zero};
    for (int32_t r = 0; r < in.rows; ++r) {
        const VI row = hn::Load(di, in.row[r]);
        if (hn::AllTrue(di, hn::Eq(row, none))) continue;
        TexelVec sum{zero, zero, zero, zero};
        int32_t q = 0;
        if constexpr (D == Decode::Bits8) {
            // Neighbouring taps of a row are neighbouring texels: a pair a
            // gather where every lane has both.
            for (; q + 1 < in.cols; q += 2) {
                const VI o0 = PartsOffset(hn::Load(di, in.col[q]), row);
                const VI o1 = PartsOffset(hn::Load(di, in.col[q + 1]), row);
                TexelVec t0, t1;
                if (!ViewTexelPairs8(L.data, o0, o1, t0, t1)) {
                    t0 = ViewTexels<D>(L.data, o0);
                    t1 = ViewTexels<D>(L.data, o1);
                }
                AddWeighted(hn::Load(df, in.wx[q]), t0, sum);
                AddWeighted(hn::Load(df, in.wx[q + 1]), t1, sum);
            }
        }
        for (; q < in.cols; ++q)
            AddWeighted(hn::Load(df, in.wx[q]), ViewTexels<D>(L.data, PartsOffset(hn::Load(di, in.col[q]), row)), sum);
        AddWeighted(hn::Load(df, in.wy[r]), sum, acc);
    }
    return acc;
}

// One level's ellipse of every lane, laid out across the lanes, and which
// lanes read the level.
struct LevelLanes {
    HWY_ALIGN double a[kMaxLanes], b[kMaxLanes], c[kMaxLanes], cx[kMaxLanes], cy[kMaxLanes];
    HWY_ALIGN double x0[kMaxLanes], x1[kMaxLanes], y0[kMaxLanes], y1[kMaxLanes], on[kMaxLanes];
    int32_t rows = 0;  // the most rows of any lane's box
};

// The table's last step lies beyond the cutoff: its weight is zero, and a
// texel outside the ellipse reads it.
static_assert(kEwaWeights[kEwaWeightSteps] == 0.0f);

// The sums of one level under each lane's ellipse (ewa_level_sum): rows of
// its box outer, the columns of each row's span inner, the weight counted
// for every texel in the span and the colour for those that have one. A row
// whose span lies in the grid (and at level 0 the view) for every lane is
// read texel after texel by address, without folding.
template <Decode D>
HWY_INLINE void LevelSums(const LaneLookup& L, const LevelTable& T, int32_t level, const LevelLanes& in, VF& w_sum,
                          TexelVec& c_sum) {
    const DD dd;
    const DF df;
    const DI di;
    const size_t N = hn::Lanes(dd);
    constexpr double kR2 = kEwaCutoff * kEwaCutoff;
    const VD r2 = hn::Set(dd, kR2), step = hn::Set(dd, kEwaWeightSteps / kR2);
    const VD beyond = hn::Set(dd, static_cast<double>(kEwaWeightSteps));
    const VD zero = hn::Zero(dd), half = hn::Set(dd, 0.5), one = hn::Set(dd, 1.0);
    const VD four = hn::Set(dd, 4.0), two = hn::Set(dd, 2.0);
    const VI none = hn::Set(di, kNoTexel);
    const VF zero_f = hn::Zero(df);
    const int32_t nx = T.width[level], ny = T.height[level];
    const VD nx_d = hn::Set(dd, static_cast<double>(nx)), ny_d = hn::Set(dd, static_cast<double>(ny));
    const float* stored = T.pixels[level];
    // The columns read by address: the grid's, at level 0 those in the view.
    const VD first_col = hn::Set(dd, stored != nullptr ? 0.0 : static_cast<double>(L.col_lo));
    const VD end_col = hn::Set(dd, stored != nullptr ? static_cast<double>(nx) : static_cast<double>(L.col_hi));
    const VI texel_step = hn::Set(di, stored != nullptr ? 4 : L.pixel_bytes);
    const VD a = hn::Load(dd, in.a), b = hn::Load(dd, in.b), c = hn::Load(dd, in.c);
    const VD cx = hn::Load(dd, in.cx), cy = hn::Load(dd, in.cy);
    const VD x0 = hn::Load(dd, in.x0), x1 = hn::Load(dd, in.x1), y0 = hn::Load(dd, in.y0), y1 = hn::Load(dd, in.y1);
    const MD active = hn::Gt(hn::Load(dd, in.on), zero);
    w_sum = zero_f;
    c_sum = {zero_f, zero_f, zero_f, zero_f};
    // The weight of the texels at squared distances qq where `in_span` is
    // set (ewa_weight), zero elsewhere.
    const auto weigh = [&](MD in_span, VD qq) {
        const MD inside = hn::And(in_span, hn::Lt(qq, r2));
        const VD t = hn::Mul(qq, step);
        const VI idx = hn::DemoteTo(di, hn::IfThenElse(inside, hn::IfThenElseZero(hn::Gt(t, zero), t), beyond));
        return hn::GatherIndex(df, kEwaWeights.data(), idx);
    };
    VD j = y0;
    for (int32_t r = 0; r < in.rows; ++r, j = hn::Add(j, one)) {
        MD on = hn::And(active, hn::Le(j, y1));
        const VD dv = hn::Sub(hn::Add(j, half), cy);
        // ewa_row_span.
        const VD bd = hn::Mul(b, dv);
        const VD disc = hn::Sub(hn::Mul(bd, bd), hn::Mul(hn::Mul(four, a), hn::Sub(hn::Mul(hn::Mul(c, dv), dv), r2)));
        on = hn::And(on, hn::Gt(disc, zero));
        if (hn::AllFalse(dd, on)) continue;
        const VD root = hn::Sqrt(hn::IfThenElseZero(on, disc));
        const VD two_a = hn::Mul(two, a);
        const VD lo = hn::Div(hn::Sub(hn::Neg(bd), root), two_a);
        const VD hi = hn::Div(hn::Add(hn::Neg(bd), root), two_a);
        const VD i0 = hn::IfThenElse(on, hn::Max(x0, hn::Ceil(hn::Sub(hn::Add(cx, lo), half))), zero);
        const VD i1 = hn::IfThenElse(on, hn::Min(x1, hn::Floor(hn::Sub(hn::Add(cx, hi), half))), zero);
        on = hn::And(on, hn::Ge(i1, i0));
        if (hn::AllFalse(dd, on)) continue;
        HWY_ALIGN double span[kMaxLanes];
        hn::Store(hn::IfThenElseZero(on, hn::Add(hn::Sub(i1, i0), one)), dd, span);
        double most = 0.0;
        for (size_t k = 0; k < N; ++k) most = std::max(most, span[k]);
        const int32_t cols = static_cast<int32_t>(most);
        const VD qb = hn::Mul(b, dv), qc = hn::Mul(hn::Mul(c, dv), dv);
        // The row: under Black beyond the grid its texels weigh in with no
        // colour; else folded, and its part of every texel's place.
        MD row_colour = on;
        if (L.black) row_colour = hn::AndNot(hn::Or(hn::Lt(j, zero), hn::Ge(j, ny_d)), row_colour);
        const VI jj = hn::DemoteTo(di, hn::IfThenElseZero(on, FoldIndex(L, j, ny)));
        VI row_part = stored != nullptr ? hn::Mul(jj, hn::Set(di, nx)) : RowParts(L, jj);
        MI row_ok = ToIntMask(row_colour);
        if (stored == nullptr) row_ok = hn::And(row_ok, hn::Ne(row_part, none));
        const MD by_address = hn::Or(hn::Not(on), hn::And(hn::Ge(i0, first_col), hn::Lt(i1, end_col)));
        VD i = i0;
        if (hn::AllTrue(dd, by_address)) {
            const VI i0_i = hn::DemoteTo(di, i0);
            VI at =
                stored != nullptr
                    ? hn::ShiftLeft<2>(hn::Add(row_part, i0_i))
                    : hn::Add(row_part, hn::Mul(hn::Sub(i0_i, hn::Set(di, L.origin_x)), hn::Set(di, L.pixel_bytes)));
            for (int32_t q = 0; q < cols; ++q, i = hn::Add(i, one), at = hn::Add(at, texel_step)) {
                const VD du = hn::Sub(hn::Add(i, half), cx);
                const VF w = weigh(hn::And(on, hn::Le(i, i1)), hn::Add(hn::Mul(hn::Add(hn::Mul(a, du), qb), du), qc));
                w_sum = hn::Add(w_sum, w);
                const MI ok = hn::And(row_ok, hn::RebindMask(di, hn::Ne(w, zero_f)));
                if (hn::AllFalse(di, ok)) continue;
                AddWeighted(w,
                            stored != nullptr ? StoredTexels(stored, ok, at)
                                              : ViewTexels<D>(L.data, hn::IfThenElse(ok, at, none)),
                            c_sum);
            }
            continue;
        }
        for (int32_t q = 0; q < cols; ++q, i = hn::Add(i, one)) {
            const MD in_span = hn::And(on, hn::Le(i, i1));
            const VD du = hn::Sub(hn::Add(i, half), cx);
            const VF w = weigh(in_span, hn::Add(hn::Mul(hn::Add(hn::Mul(a, du), qb), du), qc));
            w_sum = hn::Add(w_sum, w);
            MI ok = hn::And(row_ok, hn::RebindMask(di, hn::Ne(w, zero_f)));
            if (L.black) ok = hn::AndNot(ToIntMask(hn::Or(hn::Lt(i, zero), hn::Ge(i, nx_d))), ok);
            if (hn::AllFalse(di, ok)) continue;
            const VI ii = hn::DemoteTo(di, hn::IfThenElseZero(in_span, FoldIndex(L, i, nx)));
            AddWeighted(
                w,
                stored != nullptr
                    ? StoredTexels(stored, ok, hn::ShiftLeft<2>(hn::Add(row_part, ii)))
                    : ViewTexels<D>(L.data, hn::IfThenElse(ok, PartsOffset(ColumnParts(L, ii), row_part), none)),
                c_sum);
        }
    }
}

// Part `part` of the filter (EwaSampler::plan) of the samples of one vector
// of pixels from `at` on, at straight UVs (su, sv), for the lanes where
// `live` is set: their colours into `out`. A lane whose part the lanes cannot
// plan is cleared from `live`, for the scalar sampler to take whole.
template <Decode D>
HWY_INLINE void EwaPartVector(const LaneLookup& L, const LevelTable& T, const EwaSampler<D>& ewa, const Footprint& F,
                              const float* HWY_RESTRICT su, const float* HWY_RESTRICT sv, int32_t at, int32_t part,
                              bool* live, Rgba* out) {
    const DF df;
    const size_t N = hn::Lanes(DD());
    constexpr size_t kN = hn::MaxLanes(DD());
    EwaPlan plan[kN];
    bool planned[kN];
    int32_t centres = 0, lo_level = T.count + 1, hi_level = -1;
    for (size_t k = 0; k < N; ++k) {
        const size_t p = static_cast<size_t>(at) + k;
        planned[k] = false;
        if (!live[k]) continue;
        if (!PlanSample(ewa, su[p], sv[p], F.ddx_x[p], F.ddx_y[p], F.ddy_x[p], F.ddy_y[p], part, plan[k])) {
            live[k] = false;
            continue;
        }
        planned[k] = true;
        centres = std::max(centres, plan[k].centres);
        for (int32_t n = 0; n < plan[k].levels; ++n) {
            lo_level = std::min(lo_level, plan[k].level[n]);
            hi_level = std::max(hi_level, plan[k].level[n]);
        }
    }

    // The tent sums, one centre of every lane at a time.
    Rgba tent[kN][3];
    for (int32_t n = 0; n < centres; ++n) {
        TentLanes lanes;
        HWY_ALIGN float norm[kMaxLanes];
        LayTaps(L, T, plan, planned, n, lanes, norm);
        const TexelVec acc = TentSums<D>(L, lanes);
        HWY_ALIGN float r[kMaxLanes], g[kMaxLanes], b[kMaxLanes], a[kMaxLanes];
        hn::Store(acc.r, df, r);
        hn::Store(acc.g, df, g);
        hn::Store(acc.b, df, b);
        hn::Store(acc.a, df, a);
        for (size_t k = 0; k < N; ++k) {
            if (!planned[k] || plan[k].centres <= n) continue;
            if (!(norm[k] > 0.0f)) {
                tent[k][n] = Rgba{};
                continue;
            }
            const float inv = 1.0f / norm[k];
            tent[k][n] = Rgba{r[k] * inv, g[k] * inv, b[k] * inv, a[k] * inv};
        }
    }

    // The level sums, one level at a time for every lane that reads it.
    EwaSum sums[kN][2];
    for (int32_t level = lo_level; level <= hi_level; ++level) {
        LevelLanes lanes;
        int32_t slot[kN];
        bool any = false;
        for (size_t k = 0; k < N; ++k) {
            slot[k] = -1;
            lanes.on[k] = 0.0;
            lanes.a[k] = lanes.b[k] = lanes.c[k] = lanes.cx[k] = lanes.cy[k] = 0.0;
            lanes.x0[k] = lanes.y0[k] = 0.0;
            lanes.x1[k] = lanes.y1[k] = -1.0;
            if (!planned[k]) continue;
            for (int32_t n = 0; n < plan[k].levels; ++n)
                if (plan[k].level[n] == level) slot[k] = n;
            if (slot[k] < 0) continue;
            const int32_t n = slot[k];
            const EwaPlan& P = plan[k];
            // The ellipse fitted to the level as the scalar sum fits it;
            // the plan's box serves wherever the fit leaves it whole.
            const EwaEllipse planned = P.ellipse(n);
            const EwaEllipse e = ewa_fit_level(planned, T.width[level], T.height[level]);
            double x0 = P.x0[n], x1 = P.x1[n], y0 = P.y0[n], y1 = P.y1[n];
            if (e.hx != planned.hx || e.hy != planned.hy) {
                const EwaBox box = ewa_box(e, P.cx[n], P.cy[n]);
                x0 = static_cast<double>(box.x0);
                x1 = static_cast<double>(box.x1);
                y0 = static_cast<double>(box.y0);
                y1 = static_cast<double>(box.y1);
            }
            lanes.on[k] = 1.0;
            lanes.a[k] = e.a;
            lanes.b[k] = e.b;
            lanes.c[k] = e.c;
            lanes.cx[k] = P.cx[n];
            lanes.cy[k] = P.cy[n];
            lanes.x0[k] = x0;
            lanes.x1[k] = x1;
            lanes.y0[k] = y0;
            lanes.y1[k] = y1;
            lanes.rows = std::max(lanes.rows, static_cast<int32_t>(y1 - y0 + 1.0));
            any = true;
        }
        if (!any) continue;
        VF w;
        TexelVec c;
        LevelSums<D>(L, T, level, lanes, w, c);
        HWY_ALIGN float ws[kMaxLanes], r[kMaxLanes], g[kMaxLanes], b[kMaxLanes], a[kMaxLanes];
        hn::Store(w, df, ws);
        hn::Store(c.r, df, r);
        hn::Store(c.g, df, g);
        hn::Store(c.b, df, b);
        hn::Store(c.a, df, a);
        for (size_t k = 0; k < N; ++k) {
            if (slot[k] < 0) continue;
            EwaSum& s = sums[k][slot[k]];
            s.c = Lanes{r[k], g[k], b[k], a[k]};
            s.w = ws[k];
        }
    }

    for (size_t k = 0; k < N; ++k)
        if (planned[k]) out[k] = ewa_combine(plan[k], tent[k], sums[k]);
}

// The samples of one vector of pixels from `at` on, at straight UVs (su,
// sv), where `want` is set: the premultiplied colours interleaved into `tex`.
// Each part of the filter is read across the lanes and weighed in as the
// scalar sampler weighs it; a sample the lanes cannot take (at any part)
// goes to the scalar sampler whole.
template <Decode D>
HWY_INLINE void EwaVector(const LaneLookup& L, const LevelTable& T, const EwaSampler<D>& ewa, const Footprint& F,
                          const float* HWY_RESTRICT su, const float* HWY_RESTRICT sv, const float* HWY_RESTRICT want,
                          int32_t at, float* HWY_RESTRICT tex) {
    const size_t N = hn::Lanes(DD());
    constexpr size_t kN = hn::MaxLanes(DD());
    bool live[kN];
    Rgba out[kN], part_out[kN];
    for (size_t k = 0; k < N; ++k) {
        live[k] = want[static_cast<size_t>(at) + k] > 0.0f;
        out[k] = Rgba{};
    }
    if (ewa.part_count == 1) {
        EwaPartVector<D>(L, T, ewa, F, su, sv, at, 0, live, out);
    } else {
        for (int32_t part = 0; part < ewa.part_count; ++part) {
            EwaPartVector<D>(L, T, ewa, F, su, sv, at, part, live, part_out);
            for (size_t k = 0; k < N; ++k)
                if (live[k]) ewa_add_part(ewa.parts, part, part_out[k], out[k]);
        }
    }
    for (size_t k = 0; k < N; ++k) {
        const size_t p = static_cast<size_t>(at) + k;
        if (!live[k] && want[p] > 0.0f)
            out[k] = ewa.sample(su[p], sv[p], F.ddx_x[p], F.ddx_y[p], F.ddy_x[p], F.ddy_y[p]);
        std::memcpy(tex + 4 * p, &out[k], sizeof out[k]);
    }
}

// The elliptical lookup of a run of samples' straight UVs (su, sv), with
// each pixel's footprint, where `want` is set.
template <Decode D>
HWY_INLINE void EwaSamples(const LaneLookup& L, const LevelTable& T, const EwaSampler<D>& ewa, const Footprint& F,
                           const float* HWY_RESTRICT su, const float* HWY_RESTRICT sv, const float* HWY_RESTRICT want,
                           int32_t padded, float* HWY_RESTRICT tex) {
    const int32_t N = static_cast<int32_t>(hn::Lanes(DD()));
    for (int32_t i = 0; i < padded; i += N) EwaVector<D>(L, T, ewa, F, su, sv, want, i, tex);
}

template <Decode D>
HWY_INLINE bool EwaRunAs(const LaneLookup& L, const LaneRun& run, float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g,
                         float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    const LaneCells* cells = run.cells;
    LevelTable T;
    if (!MakeLevelTable(*L.mips, T)) return false;
    const EwaSampler<D> ewa(*L.texture, L.settings);
    const int32_t padded = PaddedRun(run.count);
    Centres centres;
    CentreRun(L, run, padded, centres);

    const int32_t n = cells != nullptr ? cells->n : 1;
    const FootprintScale scale(L, cells != nullptr ? cells->step_x : run.neighbours->step_x,
                               cells != nullptr ? cells->step_y : run.neighbours->step_y, n);
    Footprint F;
    if (cells != nullptr) {
        FootprintFromCells(L, *cells, scale, centres, padded, F);
    } else {
        FootprintFromNeighbours(L, run, *run.neighbours, scale, centres, padded, F);
    }

    ColourSums sums;
    sums.Clear(padded);
    HWY_ALIGN float tex[4 * kLaneSpan];
    const auto look = [&](const float* su, const float* sv) {
        EwaSamples<D>(L, T, ewa, F, su, sv, centres.act, padded, tex);
        AddSamples(tex, centres.act, padded, sums);
    };
    if (cells == nullptr || cells->n == 1) {
        look(centres.u, centres.v);
    } else if (!ForEachSample(*cells, centres, run.count, padded, look)) {
        return false;
    }
    ResolveRun(L, n, padded, sums, centres, out_r, out_g, out_b, out_a);
    return true;
}

bool EwaRun(const LaneLookup& lookup, const LaneRun& run, float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g,
            float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    if (lookup.mips == nullptr || lookup.texture == nullptr || (run.cells == nullptr) == (run.neighbours == nullptr))
        return false;
    if (run.cells != nullptr && (run.cells->n < 1 || run.cells->n > 8)) return false;
    // Under Black the elliptical sums read the texture's edge extended (its
    // indices clamp, as they do without folding); a centre beyond the border
    // is the scalar sampler's, which gives nothing there.
    LaneLookup L = lookup;
    L.black = false;
    switch (L.decode) {
        case Decode::Float32: return EwaRunAs<Decode::Float32>(L, run, out_r, out_g, out_b, out_a);
        case Decode::Bits16: return EwaRunAs<Decode::Bits16>(L, run, out_r, out_g, out_b, out_a);
        default: return EwaRunAs<Decode::Bits8>(L, run, out_r, out_g, out_b, out_a);
    }
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(EwaRun);

bool shade_ewa_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Shading, EwaRun);
    return entry != nullptr && entry(lookup, run, r, g, b, a);
}

}  // namespace velora::detail
#endif
