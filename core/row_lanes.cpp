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
#include "core/row_lanes_mip.h"
#include "sampling/texture_lookup.h"

// The helpers shared with the mipmapped lanes, for this target.
#include "core/row_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3

bool ShadeRun(const LaneLookup&, const LaneCells*, const float*, const float*, const float*, int32_t, float*, float*,
              float*, float*) {
    return false;
}
bool CanonicalRun(const Settings&, float*, float*, float*, int32_t) { return false; }
bool EncodeRun(const float*, const float*, const float*, const float*, int32_t, PixelDepth, unsigned char*) {
    return false;
}

#else

// Where a texel's pixel lies: its byte offset from the view's first pixel,
// or kNoTexel where the view does not reach (transparent black).
HWY_INLINE VI TexelOffsets(const LaneLookup& L, VI c, VI r) {
    const DI di;
    if (L.col_lo >= L.col_hi || L.row_lo >= L.row_hi) return hn::Set(di, kNoTexel);
    const MI inside = hn::And(hn::AndNot(hn::Lt(c, hn::Set(di, L.col_lo)), hn::Lt(c, hn::Set(di, L.col_hi))),
                              hn::AndNot(hn::Lt(r, hn::Set(di, L.row_lo)), hn::Lt(r, hn::Set(di, L.row_hi))));
    const int32_t pixel = L.decode == Decode::Float32 ? 16 : (L.decode == Decode::Bits16 ? 8 : 4);
    const VI off = hn::Add(hn::Mul(hn::Sub(r, hn::Set(di, L.origin_y)), hn::Set(di, L.row_bytes)),
                           hn::Mul(hn::Sub(c, hn::Set(di, L.origin_x)), hn::Set(di, pixel)));
    return hn::IfThenElse(inside, off, hn::Set(di, kNoTexel));
}

// The offsets of the four texels (c0, r0), (c1, r0), (c0, r1), (c1, r1)
// where `ok` is set, kNoTexel elsewhere, as TexelOffsets gives each: the
// column and row parts are found once for the pair they serve.
template <class DW>
HWY_INLINE void QuadOffsets(DW di, const LaneLookup& L, hn::Mask<DW> ok, hn::Vec<DW> c0, hn::Vec<DW> c1, hn::Vec<DW> r0,
                            hn::Vec<DW> r1, int32_t* HWY_RESTRICT o00, int32_t* HWY_RESTRICT o10,
                            int32_t* HWY_RESTRICT o01, int32_t* HWY_RESTRICT o11) {
    using V = hn::Vec<DW>;
    const V none = hn::Set(di, kNoTexel);
    if (L.col_lo >= L.col_hi || L.row_lo >= L.row_hi) {
        hn::Store(none, di, o00), hn::Store(none, di, o10), hn::Store(none, di, o01), hn::Store(none, di, o11);
        return;
    }
    const V col_lo = hn::Set(di, L.col_lo), col_hi = hn::Set(di, L.col_hi);
    const V row_lo = hn::Set(di, L.row_lo), row_hi = hn::Set(di, L.row_hi);
    const auto within = [](V v, V lo, V hi) { return hn::AndNot(hn::Lt(v, lo), hn::Lt(v, hi)); };
    const auto in_c0 = within(c0, col_lo, col_hi), in_c1 = within(c1, col_lo, col_hi);
    const auto in_r0 = hn::And(ok, within(r0, row_lo, row_hi)), in_r1 = hn::And(ok, within(r1, row_lo, row_hi));
    const int32_t pixel = L.decode == Decode::Float32 ? 16 : (L.decode == Decode::Bits16 ? 8 : 4);
    const V ox = hn::Set(di, L.origin_x), oy = hn::Set(di, L.origin_y);
    const V px = hn::Set(di, pixel), rb = hn::Set(di, L.row_bytes);
    const V x0 = hn::Mul(hn::Sub(c0, ox), px), x1 = hn::Mul(hn::Sub(c1, ox), px);
    const V y0 = hn::Mul(hn::Sub(r0, oy), rb), y1 = hn::Mul(hn::Sub(r1, oy), rb);
    hn::Store(hn::IfThenElse(hn::And(in_c0, in_r0), hn::Add(y0, x0), none), di, o00);
    hn::Store(hn::IfThenElse(hn::And(in_c1, in_r0), hn::Add(y0, x1), none), di, o10);
    hn::Store(hn::IfThenElse(hn::And(in_c0, in_r1), hn::Add(y1, x0), none), di, o01);
    hn::Store(hn::IfThenElse(hn::And(in_c1, in_r1), hn::Add(y1, x1), none), di, o11);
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

// The premultiplied texel at a byte offset, as lanes r, g, b, a.
template <Decode D>
HWY_INLINE Lanes TexelAt(const unsigned char* data, int32_t off) {
    if (off == kNoTexel) return Lanes{0.0f, 0.0f, 0.0f, 0.0f};
    return premultiplied_lanes<D>(data + off, static_cast<PixelDepth>(D));
}

// The texture samples of a run, one pixel at a time: the four channels of
// a texel are one load, so the mix works on channel lanes as the scalar
// bilinear lookup does, in the same order.
template <Decode D>
HWY_INLINE void MixTexels(const unsigned char* data, bool nearest, const int32_t (*off)[kLaneSpan],
                          const float (*w)[kLaneSpan], int32_t count, float* HWY_RESTRICT out) {
    for (int32_t k = 0; k < count; ++k) {
        Lanes t;
        if (nearest) {
            t = TexelAt<D>(data, off[0][k]);
        } else {
            t = w[0][k] * TexelAt<D>(data, off[0][k]) + w[1][k] * TexelAt<D>(data, off[1][k]) +
                w[2][k] * TexelAt<D>(data, off[2][k]) + w[3][k] * TexelAt<D>(data, off[3][k]);
        }
        std::memcpy(out + 4 * k, &t, sizeof t);
    }
}

// 8-bit texels from their words (alpha in the low byte) as channel lanes,
// premultiplied as premultiplied_lanes does it for one texel.
template <class DW>
HWY_INLINE void Texels8(DW dw, hn::Vec<DW> words, hn::Vec<hn::Rebind<float, DW>>& r, hn::Vec<hn::Rebind<float, DW>>& g,
                        hn::Vec<hn::Rebind<float, DW>>& b, hn::Vec<hn::Rebind<float, DW>>& a) {
    const hn::Rebind<float, DW> df;
    const hn::RebindToUnsigned<DW> du;
    const auto word = hn::BitCast(du, words);
    const auto byte = hn::Set(du, 0xFFu);
    const auto s = hn::Set(df, kScale8);
    const auto ch = [&](auto v) { return hn::Mul(hn::ConvertTo(df, hn::BitCast(dw, v)), s); };
    a = ch(hn::And(word, byte));
    const auto rr = ch(hn::And(hn::ShiftRight<8>(word), byte));
    const auto gg = ch(hn::And(hn::ShiftRight<16>(word), byte));
    const auto bb = ch(hn::ShiftRight<24>(word));
    r = hn::Mul(rr, a);
    g = hn::Mul(gg, a);
    b = hn::Mul(bb, a);
}

// The texels of a run of samples at their byte offsets as channel lanes,
// premultiplied: a whole vector of samples at once, one gathered word per
// 8-bit texel (two per 16-bit one), each channel decoded and multiplied by
// alpha as premultiplied_lanes does it for one texel. Offsets of kNoTexel
// give transparent black, as TexelAt does.
template <Decode D, class DW>
HWY_INLINE void TexelLanes(DW dw, const unsigned char* data, hn::Vec<DW> o, hn::Vec<hn::Rebind<float, DW>>& r,
                           hn::Vec<hn::Rebind<float, DW>>& g, hn::Vec<hn::Rebind<float, DW>>& b,
                           hn::Vec<hn::Rebind<float, DW>>& a) {
    const hn::Rebind<float, DW> df;
    const hn::RebindToUnsigned<DW> du;
    const auto none = hn::Set(dw, kNoTexel);
    const auto valid = hn::Ne(o, none);
    if (hn::AllFalse(dw, valid)) {
        r = g = b = a = hn::Zero(df);
        return;
    }
    const auto at = hn::IfThenElseZero(valid, o);
    const int32_t* base = reinterpret_cast<const int32_t*>(data);
    if constexpr (D == Decode::Bits8) {
        Texels8(dw, hn::IfThenElseZero(valid, hn::GatherOffset(dw, base, at)), r, g, b, a);
    } else {
        // Two words a texel: the low and high halves of each are channels.
        const auto lo = hn::BitCast(du, hn::IfThenElseZero(valid, hn::GatherOffset(dw, base, at)));
        const auto hi =
            hn::BitCast(du, hn::IfThenElseZero(valid, hn::GatherOffset(dw, base, hn::Add(at, hn::Set(dw, 4)))));
        const auto half = hn::Set(du, 0xFFFFu);
        const auto s = hn::Set(df, kScale16);
        const auto ch = [&](auto v) { return hn::Mul(hn::ConvertTo(df, hn::BitCast(dw, v)), s); };
        a = ch(hn::And(lo, half));
        const auto rr = ch(hn::ShiftRight<16>(lo));
        const auto gg = ch(hn::And(hi, half));
        const auto bb = ch(hn::ShiftRight<16>(hi));
        r = hn::Mul(rr, a);
        g = hn::Mul(gg, a);
        b = hn::Mul(bb, a);
    }
}

// The texture samples of a run of 8- or 16-bit texels, a vector of samples
// at a time, added to the colour sums: the same products and sums per
// channel, in the same order, as MixTexels and AddSamples make them one
// sample at a time.
template <Decode D>
HWY_INLINE void MixTexelLanes(const unsigned char* data, bool nearest, const int32_t (*off)[kLaneSpan],
                              const float (*w)[kLaneSpan], int32_t padded, float* HWY_RESTRICT sr,
                              float* HWY_RESTRICT sg, float* HWY_RESTRICT sb, float* HWY_RESTRICT sa) {
    const hn::ScalableTag<int32_t> dw;
    const hn::ScalableTag<float> df;
    const int32_t NW = static_cast<int32_t>(hn::Lanes(dw));
    using V = hn::Vec<decltype(df)>;
    const hn::Repartition<int64_t, decltype(dw)> dp;
    const hn::Half<decltype(dw)> dh;
    const auto none = hn::Set(dw, kNoTexel), next = hn::Set(dw, 4);
    for (int32_t i = 0; i < padded; i += NW) {
        V r, g, b, a;
        // Texel q weighed into the vector's colour in the scalar order:
        // w0 * t0 first, then + wq * tq.
        const auto weigh = [&](int q, V tr, V tg, V tb, V ta) {
            const V wq = hn::Load(df, w[q] + i);
            if (q == 0) {
                r = hn::Mul(wq, tr), g = hn::Mul(wq, tg), b = hn::Mul(wq, tb), a = hn::Mul(wq, ta);
            } else {
                r = hn::Add(r, hn::Mul(wq, tr));
                g = hn::Add(g, hn::Mul(wq, tg));
                b = hn::Add(b, hn::Mul(wq, tb));
                a = hn::Add(a, hn::Mul(wq, ta));
            }
        };
        bool read_as_pairs = false;
        if (D == Decode::Bits8 && !nearest) {
            // Where every sample reads a texel and its right neighbour in
            // the next word, both come with one gather of word pairs.
            const auto o00 = hn::Load(dw, off[0] + i), o10 = hn::Load(dw, off[1] + i);
            const auto o01 = hn::Load(dw, off[2] + i), o11 = hn::Load(dw, off[3] + i);
            if (hn::AllTrue(dw, hn::And(hn::Ne(o00, none), hn::Ne(o01, none))) &&
                hn::AllTrue(dw, hn::And(hn::Eq(o10, hn::Add(o00, next)), hn::Eq(o11, hn::Add(o01, next))))) {
                const int64_t* pairs = reinterpret_cast<const int64_t*>(data);
                const auto gather = [&](hn::Vec<decltype(dw)> o, hn::Vec<decltype(dw)>& left,
                                        hn::Vec<decltype(dw)>& right) {
                    const auto lo =
                        hn::BitCast(dw, hn::GatherOffset(dp, pairs, hn::PromoteTo(dp, hn::LowerHalf(dh, o))));
                    const auto hi =
                        hn::BitCast(dw, hn::GatherOffset(dp, pairs, hn::PromoteTo(dp, hn::UpperHalf(dh, o))));
                    left = hn::ConcatEven(dw, hi, lo);
                    right = hn::ConcatOdd(dw, hi, lo);
                };
                hn::Vec<decltype(dw)> w00, w10, w01, w11;
                gather(o00, w00, w10);
                gather(o01, w01, w11);
                const hn::Vec<decltype(dw)> words[4] = {w00, w10, w01, w11};
                for (int q = 0; q < 4; ++q) {
                    V tr, tg, tb, ta;
                    Texels8(dw, words[q], tr, tg, tb, ta);
                    weigh(q, tr, tg, tb, ta);
                }
                read_as_pairs = true;
            }
        }
        if (!read_as_pairs) {
            V tr, tg, tb, ta;
            TexelLanes<D>(dw, data, hn::Load(dw, off[0] + i), tr, tg, tb, ta);
            if (nearest) {
                r = tr, g = tg, b = tb, a = ta;
            } else {
                weigh(0, tr, tg, tb, ta);
                for (int q = 1; q < 4; ++q) {
                    TexelLanes<D>(dw, data, hn::Load(dw, off[q] + i), tr, tg, tb, ta);
                    weigh(q, tr, tg, tb, ta);
                }
            }
        }
        hn::Store(hn::Add(hn::Load(df, sr + i), r), df, sr + i);
        hn::Store(hn::Add(hn::Load(df, sg + i), g), df, sg + i);
        hn::Store(hn::Add(hn::Load(df, sb + i), b), df, sb + i);
        hn::Store(hn::Add(hn::Load(df, sa + i), a), df, sa + i);
    }
}

// Adds a run of looked-up samples to the colour sums, lane by lane.
HWY_INLINE void AddSamples(const float* HWY_RESTRICT tex, const float* HWY_RESTRICT looked, int32_t padded,
                           float* HWY_RESTRICT sr, float* HWY_RESTRICT sg, float* HWY_RESTRICT sb,
                           float* HWY_RESTRICT sa) {
    const hn::ScalableTag<float> dv;
    const int32_t NV = static_cast<int32_t>(hn::Lanes(dv));
    const auto zero = hn::Zero(dv);
    for (int32_t i = 0; i < padded; i += NV) {
        hn::Vec<decltype(dv)> tr, tg, tb, ta;
        hn::LoadInterleaved4(dv, tex + 4 * i, tr, tg, tb, ta);
        const auto ok = hn::Gt(hn::Load(dv, looked + i), zero);
        hn::Store(hn::Add(hn::Load(dv, sr + i), hn::IfThenElseZero(ok, tr)), dv, sr + i);
        hn::Store(hn::Add(hn::Load(dv, sg + i), hn::IfThenElseZero(ok, tg)), dv, sg + i);
        hn::Store(hn::Add(hn::Load(dv, sb + i), hn::IfThenElseZero(ok, tb)), dv, sb + i);
        hn::Store(hn::Add(hn::Load(dv, sa + i), hn::IfThenElseZero(ok, ta)), dv, sa + i);
    }
}

// The texture looked up at a run of samples' straight UVs (su, sv) where
// `want` is set, the premultiplied colours added to the sums sr, sg, sb, sa
// (a lookup that gives nothing adds zero).
HWY_INLINE void LookupSamples(const LaneLookup& L, const float* HWY_RESTRICT su_in, const float* HWY_RESTRICT sv_in,
                              const float* HWY_RESTRICT want, int32_t count, int32_t padded, float* HWY_RESTRICT sr,
                              float* HWY_RESTRICT sg, float* HWY_RESTRICT sb, float* HWY_RESTRICT sa) {
    const DD dd;
    const DF df;
    const DI di;
    const size_t N = hn::Lanes(dd);
    const bool empty_grid = L.grid_w < 1 || L.grid_h < 1;
    const VF zero_f = hn::Zero(df), one_f = hn::Set(df, 1.0f);
    const VD zero_d = hn::Zero(dd), one_d = hn::Set(dd, 1.0), half_d = hn::Set(dd, 0.5);
    const VI none = hn::Set(di, kNoTexel);

    // Per sample: the texels' offsets and bilinear weights, and (for float
    // texels, mixed one sample at a time) whether it looks the texture up at
    // all; integer texels give zero where it does not.
    HWY_ALIGN int32_t off[4][kLaneSpan];
    HWY_ALIGN float w[4][kLaneSpan];
    HWY_ALIGN float looked[kLaneSpan];
    const bool integer_texels = L.decode == Decode::Bits8 || L.decode == Decode::Bits16;
    // The mapping and the lookup test of the samples at i: which look the
    // texture up at all, and their texel positions.
    struct Mapped {
        MD ok;
        VD x, y;
    };
    const auto map = [&](int32_t i) -> Mapped {
        // UV to texture coordinates.
        VD su, sv;
        MapUV(L, hn::LoadU(df, su_in + i), hn::LoadU(df, sv_in + i), su, sv);
        MD ok = hn::Gt(hn::PromoteTo(dd, hn::LoadU(df, want + i)), zero_d);
        if (empty_grid) ok = hn::And(ok, hn::Lt(one_d, zero_d));
        if (L.black) {
            const MD beyond =
                hn::Or(hn::Or(hn::Lt(su, zero_d), hn::Gt(su, one_d)), hn::Or(hn::Lt(sv, zero_d), hn::Gt(sv, one_d)));
            ok = hn::AndNot(beyond, ok);
        }
        const VD x = hn::Mul(su, hn::Set(dd, L.extent_x));
        const VD y = hn::Mul(sv, hn::Set(dd, L.extent_y));
        ok = hn::And(ok, hn::And(hn::IsFinite(x), hn::IsFinite(y)));
        if (!integer_texels) hn::Store(hn::IfThenElseZero(ToFloatMask(ok), one_f), df, looked + i);
        return {ok, x, y};
    };

    // Two vectors of samples at a time: the geometry in double lanes, the
    // texel indices, offsets and weights of both in one vector of 32-bit
    // lanes.
    const hn::ScalableTag<int32_t> diw;
    const hn::ScalableTag<float> dfw;
    const int32_t NW = static_cast<int32_t>(hn::Lanes(diw));
    static_assert(kLaneSpan % 16 == 0);
    for (int32_t i = 0; i < padded; i += NW) {
        const Mapped half[2] = {map(i), map(i + static_cast<int32_t>(N))};
        if (hn::AllFalse(dd, half[0].ok) && hn::AllFalse(dd, half[1].ok)) {
            for (int q = 0; q < 4; ++q) {
                hn::Store(hn::Set(diw, kNoTexel), diw, off[q] + i);
                hn::Store(hn::Zero(dfw), dfw, w[q] + i);
            }
        } else if (L.nearest) {
            for (int k = 0; k < 2; ++k) {
                // Lanes that look nothing up fold texel (0, 0) and read none.
                const MD ok = half[k].ok;
                const VD x = hn::IfThenElseZero(ok, half[k].x), y = hn::IfThenElseZero(ok, half[k].y);
                const VI o = TexelOffsets(L, FoldOne(L, hn::Floor(x), L.grid_w), FoldOne(L, hn::Floor(y), L.grid_h));
                hn::Store(hn::IfThenElse(hn::RebindMask(di, ToFloatMask(ok)), o, none), di, off[0] + i + k * N);
            }
        } else {
            VI c0[2], c1[2], r0[2], r1[2], ok[2];
            VF fx[2], fy[2];
            for (int k = 0; k < 2; ++k) {
                const VD x = hn::IfThenElse(half[k].ok, half[k].x, one_d);
                const VD y = hn::IfThenElse(half[k].ok, half[k].y, one_d);
                const VD xs = hn::Sub(x, half_d), ys = hn::Sub(y, half_d);
                const VD i0 = hn::Floor(xs), j0 = hn::Floor(ys);
                fx[k] = hn::DemoteTo(df, hn::Sub(xs, i0));
                fy[k] = hn::DemoteTo(df, hn::Sub(ys, j0));
                FoldPair(L, i0, L.grid_w, c0[k], c1[k]);
                FoldPair(L, j0, L.grid_h, r0[k], r1[k]);
                ok[k] = hn::VecFromMask(di, hn::RebindMask(di, ToFloatMask(half[k].ok)));
            }
            const auto both = [&](const VI* v) { return hn::Combine(diw, v[1], v[0]); };
            QuadOffsets(diw, L, hn::MaskFromVec(both(ok)), both(c0), both(c1), both(r0), both(r1), off[0] + i,
                        off[1] + i, off[2] + i, off[3] + i);
            const auto one_w = hn::Set(dfw, 1.0f);
            const auto fxw = hn::Combine(dfw, fx[1], fx[0]), fyw = hn::Combine(dfw, fy[1], fy[0]);
            hn::Store(hn::Mul(hn::Sub(one_w, fxw), hn::Sub(one_w, fyw)), dfw, w[0] + i);
            hn::Store(hn::Mul(fxw, hn::Sub(one_w, fyw)), dfw, w[1] + i);
            hn::Store(hn::Mul(hn::Sub(one_w, fxw), fyw), dfw, w[2] + i);
            hn::Store(hn::Mul(fxw, fyw), dfw, w[3] + i);
        }
        {
            // The texels are fetched ahead as their offsets are found, while
            // the rest of the run's offsets are worked out: along a row the
            // lookups wander across texture rows, which the processor's own
            // prefetching does not follow. Neighbouring samples mostly read
            // the same cache lines (16 or 8 integer texels a line, 4 float
            // ones), so every fourth or every second sample is asked for.
            const int32_t every = integer_texels ? 4 : 2;
            for (int q = 0; q < (L.nearest ? 1 : 4); q += 2)
                for (int32_t k = i; k < i + NW; k += every)
                    if (off[q][k] != kNoTexel) __builtin_prefetch(L.data + off[q][k]);
        }
    }

    // Integer texels are decoded a vector of samples at a time; a float
    // texel is one load of its four channels, mixed one sample at a time.
    if (L.decode == Decode::Bits8)
        return MixTexelLanes<Decode::Bits8>(L.data, L.nearest, off, w, padded, sr, sg, sb, sa);
    if (L.decode == Decode::Bits16)
        return MixTexelLanes<Decode::Bits16>(L.data, L.nearest, off, w, padded, sr, sg, sb, sa);
    HWY_ALIGN float tex[4 * kLaneSpan];
    MixTexels<Decode::Float32>(L.data, L.nearest, off, w, count, tex);
    std::memset(tex + 4 * count, 0, 4 * sizeof(float) * static_cast<size_t>(padded - count));
    AddSamples(tex, looked, padded, sr, sg, sb, sa);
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

// False when a sample would read outside the cells widened for the run.
HWY_INLINE bool FindColumn(const LaneCells& C, int32_t i, int32_t padded, SampleColumn& out) {
    const DD dd;
    const DI di;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    const double kx = (i + 0.5) / C.n;
    const int32_t base = static_cast<int32_t>(C.x_first - 1);
    // The lane numbers, made once: a vector built from a run of scalar
    // stores on every pass would stall on the stores.
    const VI lane = hn::Iota(di, 0);
    // The cells widened (WidenCells) bound the samples' reach.
    const VI last_cell = hn::Set(di, std::min(C.width, padded + 2) - 2);
    for (int32_t p = 0; p < padded; p += N) {
        const VI xs = hn::Add(hn::Set(di, static_cast<int32_t>(C.x_first + p)), lane);
        const VD X =
            hn::Sub(hn::Mul(hn::Add(hn::PromoteTo(dd, xs), hn::Set(dd, kx)), hn::Set(dd, C.step_x)), hn::Set(dd, 0.5));
        const VD fl = hn::Floor(X);
        const VI col = hn::Sub(hn::DemoteTo(di, fl), hn::Set(di, base));
        if (!hn::AllFalse(di, hn::Or(hn::Lt(col, hn::Zero(di)), hn::Gt(col, last_cell)))) return false;
        hn::Store(hn::Sub(X, fl), dd, out.fx + p);
        hn::Store(col, di, out.col + p);
        const int32_t first_col = hn::GetLane(col);
        out.run[p / N] = hn::AllTrue(di, hn::Eq(col, hn::Add(hn::Set(di, first_col), lane))) ? first_col : -1;
    }
    return true;
}

// The UVs of sample (i, j) of n x n of a run of pixels, S being column i:
// the pass interpolated bilinearly at the sample from the run's cells,
// divided by the weighted mask; the centre UV where the cells around the
// sample hold no coverage. False when a sample reads outside the cells.
HWY_INLINE bool SampleUVs(const LaneCells& C, const WideCells& D, const SampleColumn& S, int32_t j,
                          const float* HWY_RESTRICT uc, const float* HWY_RESTRICT vc, int32_t padded,
                          float* HWY_RESTRICT su, float* HWY_RESTRICT sv) {
    const DD dd;
    const DF df;
    const DI di;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    SampleRow R;
    if (!FindSampleRow(C, j, R)) return false;
    const int64_t row = R.row;
    const float* u0 = R.u0;
    const float* v0 = R.v0;
    const float* m0 = R.m0;
    for (int32_t p = 0; p < padded; p += N) {
        const VD fx = hn::Load(dd, S.fx + p);
        // Neighbouring pixels read neighbouring cells: one load per corner.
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
            k.u00 = at(u0, col), k.u10 = at(u0, c1), k.u01 = at(u0, d0), k.u11 = at(u0, d1);
            k.v00 = at(v0, col), k.v10 = at(v0, c1), k.v01 = at(v0, d0), k.v11 = at(v0, d1);
            k.m00 = at(m0, col), k.m10 = at(m0, c1), k.m01 = at(m0, d0), k.m11 = at(m0, d1);
        }
        StoreSampleUVs(k, fx, R.fy, uc, vc, p, su, sv);
    }
    return true;
}

bool ShadeRun(const LaneLookup& L, const LaneCells* cells, const float* HWY_RESTRICT u, const float* HWY_RESTRICT v,
              const float* HWY_RESTRICT m, int32_t count, float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g,
              float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    // Every stage runs over whole vectors: the run is padded to 16 pixels,
    // which the arrays hold.
    const int32_t padded = (count + 15) / 16 * 16;

    // Per pixel: the straight centre UV, the coverage and whether the pixel
    // shows at all.
    HWY_ALIGN float uc[kLaneSpan], vc[kLaneSpan], cover[kLaneSpan], act[kLaneSpan];
    CentreRun(L, u, v, m, padded, uc, vc, cover, act);

    // The colour sums over the pixel's samples, rows of samples outer.
    HWY_ALIGN float sr[kLaneSpan], sg[kLaneSpan], sb[kLaneSpan], sa[kLaneSpan];
    std::fill(sr, sr + padded, 0.0f);
    std::fill(sg, sg + padded, 0.0f);
    std::fill(sb, sb + padded, 0.0f);
    std::fill(sa, sa + padded, 0.0f);
    const int32_t n = cells != nullptr ? cells->n : 1;
    if (cells == nullptr) {
        LookupSamples(L, uc, vc, act, count, padded, sr, sg, sb, sa);
    } else {
        HWY_ALIGN float su[kLaneSpan], sv[kLaneSpan];
        WideCells wide;
        WidenCells(*cells, padded, wide);
        SampleColumn columns[8];
        for (int32_t i = 0; i < n; ++i)
            if (!FindColumn(*cells, i, padded, columns[i])) return false;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                if (!SampleUVs(*cells, wide, columns[i], j, uc, vc, padded, su, sv)) return false;
                LookupSamples(L, su, sv, act, count, padded, sr, sg, sb, sa);
            }
    }

    // The straight colour.
    ResolveRun(L, n, padded, sr, sg, sb, sa, act, cover, out_r, out_g, out_b, out_a);
    return true;
}

// The canonical form of a run of raw samples, in place (canonical_sample).
bool CanonicalRun(const Settings& s, float* HWY_RESTRICT u, float* HWY_RESTRICT v, float* HWY_RESTRICT m,
                  int32_t count) {
    const hn::ScalableTag<float> d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    const bool no_mask = s.mask_from == MaskFrom::None;
    const auto zero = hn::Zero(d);
    const auto big = hn::Set(d, 3.4028234663852886e38f);
    for (int32_t i = 0; i < count; i += n) {
        auto mv = hn::Set(d, 1.0f);
        if (!no_mask) {
            const auto raw = hn::LoadU(d, m + i);
            mv = hn::IfThenElseZero(hn::And(hn::Ge(raw, zero), hn::Le(raw, big)), raw);
        }
        auto uv = hn::LoadU(d, u + i), vv = hn::LoadU(d, v + i);
        if (!s.uv_premultiplied) {
            uv = hn::Mul(uv, mv);
            vv = hn::Mul(vv, mv);
        }
        const auto keep = hn::And(hn::IsFinite(uv), hn::IsFinite(vv));
        hn::StoreU(hn::IfThenElseZero(keep, uv), d, u + i);
        hn::StoreU(hn::IfThenElseZero(keep, vv), d, v + i);
        hn::StoreU(hn::IfThenElseZero(keep, mv), d, m + i);
    }
    return true;
}

// Stores a run of straight colours as host pixels (A, R, G, B) at a depth:
// the integer depths round to nearest with halves up and saturate, negative
// values and NaN giving 0 and 1.0 and above white; floats pass unchanged.
bool EncodeRun(const float* HWY_RESTRICT r, const float* HWY_RESTRICT g, const float* HWY_RESTRICT b,
               const float* HWY_RESTRICT a, int32_t count, PixelDepth depth, unsigned char* HWY_RESTRICT dst) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    if (depth == PixelDepth::Float32) {
        int32_t i = 0;
        for (; i + n <= count; i += n)
            hn::StoreInterleaved4(hn::LoadU(d, a + i), hn::LoadU(d, r + i), hn::LoadU(d, g + i), hn::LoadU(d, b + i), d,
                                  reinterpret_cast<float*>(dst) + 4 * i);
        for (; i < count; ++i) {
            const float argb[4] = {a[i], r[i], g[i], b[i]};
            std::memcpy(dst + 16 * i, argb, sizeof argb);
        }
        return true;
    }
    const bool deep = depth == PixelDepth::Bits16;
    const auto white = hn::Set(d, deep ? static_cast<float>(kWhite16) : static_cast<float>(kWhite8));
    const auto one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), zero = hn::Zero(d);
    const auto code = [&](const float* p, int32_t i) {
        const auto x = hn::LoadU(d, p + i);
        const auto clipped = hn::IfThenElse(hn::Lt(one, x), one, x);
        return hn::IfThenElseZero(hn::RebindMask(di, hn::Ge(x, zero)),
                                  hn::ConvertTo(di, hn::Add(hn::Mul(clipped, white), half)));
    };
    HWY_ALIGN int32_t ca[kMaxLanes], cr[kMaxLanes], cg[kMaxLanes], cb[kMaxLanes];
    for (int32_t i = 0; i < count; i += n) {
        const int32_t len = std::min(n, count - i);
        if (!deep) {
            // One pixel is one 32-bit word, A in its low byte.
            const auto word = hn::Or(hn::Or(code(a, i), hn::ShiftLeft<8>(code(r, i))),
                                     hn::Or(hn::ShiftLeft<16>(code(g, i)), hn::ShiftLeft<24>(code(b, i))));
            if (len == n) {
                hn::StoreU(word, di, reinterpret_cast<int32_t*>(dst + 4 * i));
            } else {
                hn::Store(word, di, ca);
                std::memcpy(dst + 4 * i, ca, 4 * static_cast<size_t>(len));
            }
            continue;
        }
        hn::Store(code(a, i), di, ca);
        hn::Store(code(r, i), di, cr);
        hn::Store(code(g, i), di, cg);
        hn::Store(code(b, i), di, cb);
        for (int32_t k = 0; k < len; ++k) {
            const uint16_t px[4] = {static_cast<uint16_t>(ca[k]), static_cast<uint16_t>(cr[k]),
                                    static_cast<uint16_t>(cg[k]), static_cast<uint16_t>(cb[k])};
            std::memcpy(dst + 8 * (i + k), px, sizeof px);
        }
    }
    return true;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(ShadeRun);
HWY_EXPORT(CanonicalRun);
HWY_EXPORT(EncodeRun);

namespace {
std::atomic<bool> g_scalar_only{false};
}

bool make_lane_lookup(const Texture& texture, const Settings& s, LaneLookup& L) {
    // Up to 8 x 8 samples a pixel; beyond, the shader finds sample positions
    // one by one.
    if (s.samples > 8) return false;
    L.samples = s.samples >= 2 ? s.samples : 1;
    if (s.output == OutputMode::CleanUV || s.output == OutputMode::DiagnosticUV ||
        s.output == OutputMode::DiagnosticMask)
        return false;
    // The elliptical filter shades on the scalar path.
    if (s.filter == Filter::Elliptical && texture.mips != nullptr) return false;
    L.mips = s.filter == Filter::Mipmap ? texture.mips : nullptr;
    if (L.mips != nullptr && !mip_fits_lanes(texture)) return false;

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
    L.level = s.mask_level > kMaskLevelFloor ? s.mask_level : kMaskLevelFloor;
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
    if (g_scalar_only.load(std::memory_order_relaxed) || lookup.mips != nullptr) return false;
    return HWY_DYNAMIC_DISPATCH(ShadeRun)(lookup, nullptr, u, v, m, count, r, g, b, a);
}

bool shade_samples_in_lanes(const LaneLookup& lookup, const LaneCells& cells, const float* u, const float* v,
                            const float* m, int32_t count, float* r, float* g, float* b, float* a) {
    if (g_scalar_only.load(std::memory_order_relaxed)) return false;
    if (lookup.mips != nullptr) return shade_mip_in_lanes(lookup, cells, u, v, m, count, r, g, b, a);
    if (cells.n < 2 || cells.n > 8 || count > kLaneSpan || cells.width < count + 2) return false;
    return HWY_DYNAMIC_DISPATCH(ShadeRun)(lookup, &cells, u, v, m, count, r, g, b, a);
}

bool canonical_in_lanes(const Settings& settings, float* u, float* v, float* m, int32_t count) {
    if (g_scalar_only.load(std::memory_order_relaxed)) return false;
    return HWY_DYNAMIC_DISPATCH(CanonicalRun)(settings, u, v, m, count);
}

bool encode_in_lanes(const float* r, const float* g, const float* b, const float* a, int32_t count, PixelDepth depth,
                     unsigned char* dst) {
    if (g_scalar_only.load(std::memory_order_relaxed)) return false;
    return HWY_DYNAMIC_DISPATCH(EncodeRun)(r, g, b, a, count, depth, dst);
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
