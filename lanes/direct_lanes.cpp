// The direct lane shader, compiled once for each instruction set (SSE4,
// AVX2, AVX-512) and dispatched at run time: a run of pixels through the
// nearest or bilinear lookup, at their centres or at n x n samples each.
// Below SSE4 there is no exact vector floor, so those targets decline and
// the scalar shader runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lanes/direct_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstring>

#include "base/lane_dispatch.h"
#include "lanes/lane_shaders.h"
#include "lanes/lanes.h"
#include "sampling/texture_lookup.h"

// The helpers shared with the mipmapped lanes, for this target.
#include "lanes/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if VELORA_LANES_DECLINE(HWY_TARGET, VELORA_SHADING_LANES_NEED)

bool ShadeRun(const LaneLookup&, const LaneRun&, float*, float*, float*, float*) { return false; }

#else

// The offsets of the four texels (c0, r0), (c1, r0), (c0, r1), (c1, r1)
// where `ok` is set, kNoTexel elsewhere, as TexelOffsets gives each: the
// column and row parts are found once for the pair they serve, over vectors
// of twice the lanes.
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
    const V ox = hn::Set(di, L.origin_x), oy = hn::Set(di, L.origin_y);
    const V px = hn::Set(di, L.pixel_bytes), rb = hn::Set(di, L.row_bytes);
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
                              const float (*w)[kLaneSpan], int32_t padded, ColourSums& S) {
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
        hn::Store(hn::Add(hn::Load(df, S.r + i), r), df, S.r + i);
        hn::Store(hn::Add(hn::Load(df, S.g + i), g), df, S.g + i);
        hn::Store(hn::Add(hn::Load(df, S.b + i), b), df, S.b + i);
        hn::Store(hn::Add(hn::Load(df, S.a + i), a), df, S.a + i);
    }
}

// The texel offsets and bilinear weights of a run of samples, four per
// sample (one with Nearest), and for float texels, which are mixed one sample
// at a time, whether each sample looks the texture up at all (integer
// texels give zero where it does not).
struct TexelReads {
    HWY_ALIGN int32_t off[4][kLaneSpan];
    HWY_ALIGN float w[4][kLaneSpan];
    HWY_ALIGN float looked[kLaneSpan];
};

// A vector of samples mapped: which look the texture up at all, and their
// texel positions.
struct MappedSamples {
    MD ok;
    VD x, y;
};

// The mapping and the lookup test of the samples at i.
HWY_INLINE MappedSamples MapSamples(const LaneLookup& L, const float* HWY_RESTRICT su_in,
                                    const float* HWY_RESTRICT sv_in, const float* HWY_RESTRICT want, int32_t i,
                                    TexelReads& R) {
    const DD dd;
    const DF df;
    const VD zero_d = hn::Zero(dd), one_d = hn::Set(dd, 1.0);
    // UV to texture coordinates.
    VD su, sv;
    MapUV(L, hn::LoadU(df, su_in + i), hn::LoadU(df, sv_in + i), su, sv);
    MD ok = hn::Gt(hn::PromoteTo(dd, hn::LoadU(df, want + i)), zero_d);
    if (L.grid_w < 1 || L.grid_h < 1) ok = hn::And(ok, hn::Lt(one_d, zero_d));
    if (L.black) {
        const MD beyond =
            hn::Or(hn::Or(hn::Lt(su, zero_d), hn::Gt(su, one_d)), hn::Or(hn::Lt(sv, zero_d), hn::Gt(sv, one_d)));
        ok = hn::AndNot(beyond, ok);
    }
    const VD x = hn::Mul(su, hn::Set(dd, L.mapping.extent_x));
    const VD y = hn::Mul(sv, hn::Set(dd, L.mapping.extent_y));
    ok = hn::And(ok, hn::And(hn::IsFinite(x), hn::IsFinite(y)));
    if (L.decode == Decode::Float32)
        hn::Store(hn::IfThenElseZero(ToFloatMask(ok), hn::Set(df, 1.0f)), df, R.looked + i);
    return {ok, x, y};
}

// The texels of two vectors of samples from i on: the geometry in double
// lanes, the texel indices, offsets and weights of both in one vector of
// 32-bit lanes.
HWY_INLINE void FindTexels(const LaneLookup& L, const MappedSamples (&half)[2], int32_t i, TexelReads& R) {
    const DD dd;
    const DF df;
    const DI di;
    const size_t N = hn::Lanes(dd);
    const hn::ScalableTag<int32_t> diw;
    const hn::ScalableTag<float> dfw;
    if (hn::AllFalse(dd, half[0].ok) && hn::AllFalse(dd, half[1].ok)) {
        for (int q = 0; q < 4; ++q) {
            hn::Store(hn::Set(diw, kNoTexel), diw, R.off[q] + i);
            hn::Store(hn::Zero(dfw), dfw, R.w[q] + i);
        }
        return;
    }
    if (L.nearest) {
        for (int k = 0; k < 2; ++k) {
            // Lanes that look nothing up fold texel (0, 0) and read none.
            const MD ok = half[k].ok;
            const VD x = hn::IfThenElseZero(ok, half[k].x), y = hn::IfThenElseZero(ok, half[k].y);
            const VI o = TexelOffsets(L, FoldOne(L, hn::Floor(x), L.grid_w), FoldOne(L, hn::Floor(y), L.grid_h));
            hn::Store(hn::IfThenElse(hn::RebindMask(di, ToFloatMask(ok)), o, hn::Set(di, kNoTexel)), di,
                      R.off[0] + i + k * N);
        }
        return;
    }
    const VD one_d = hn::Set(dd, 1.0), half_d = hn::Set(dd, 0.5);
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
    QuadOffsets(diw, L, hn::MaskFromVec(both(ok)), both(c0), both(c1), both(r0), both(r1), R.off[0] + i, R.off[1] + i,
                R.off[2] + i, R.off[3] + i);
    const auto one_w = hn::Set(dfw, 1.0f);
    const auto fxw = hn::Combine(dfw, fx[1], fx[0]), fyw = hn::Combine(dfw, fy[1], fy[0]);
    hn::Store(hn::Mul(hn::Sub(one_w, fxw), hn::Sub(one_w, fyw)), dfw, R.w[0] + i);
    hn::Store(hn::Mul(fxw, hn::Sub(one_w, fyw)), dfw, R.w[1] + i);
    hn::Store(hn::Mul(hn::Sub(one_w, fxw), fyw), dfw, R.w[2] + i);
    hn::Store(hn::Mul(fxw, fyw), dfw, R.w[3] + i);
}

// The texels of the samples from i to i + lanes fetched ahead as their
// offsets are found, while the rest of the run's offsets are worked out:
// along a row the lookups wander across texture rows, which the processor's
// own prefetching does not follow. Neighbouring samples mostly read the same
// cache lines (16 or 8 integer texels a line, 4 float ones), so every fourth
// or every second sample is asked for.
HWY_INLINE void PrefetchTexels(const LaneLookup& L, const TexelReads& R, int32_t i, int32_t lanes) {
    const int32_t every = L.decode == Decode::Float32 ? 2 : 4;
    for (int q = 0; q < (L.nearest ? 1 : 4); q += 2)
        for (int32_t k = i; k < i + lanes; k += every)
            if (R.off[q][k] != kNoTexel) __builtin_prefetch(L.data + R.off[q][k]);
}

// The texture looked up at a run of samples' straight UVs (su, sv) where
// `want` is set, the premultiplied colours added to the sums (a lookup that
// gives nothing adds zero).
HWY_INLINE void LookupSamples(const LaneLookup& L, const float* HWY_RESTRICT su, const float* HWY_RESTRICT sv,
                              const float* HWY_RESTRICT want, int32_t count, int32_t padded, ColourSums& S) {
    const int32_t N = static_cast<int32_t>(hn::Lanes(DD()));
    const int32_t NW = static_cast<int32_t>(hn::Lanes(hn::ScalableTag<int32_t>()));
    static_assert(kLaneSpan % 16 == 0);
    TexelReads R;
    for (int32_t i = 0; i < padded; i += NW) {
        const MappedSamples half[2] = {MapSamples(L, su, sv, want, i, R), MapSamples(L, su, sv, want, i + N, R)};
        FindTexels(L, half, i, R);
        PrefetchTexels(L, R, i, NW);
    }

    // Integer texels are decoded a vector of samples at a time; a float
    // texel is one load of its four channels, mixed one sample at a time.
    if (L.decode == Decode::Bits8) return MixTexelLanes<Decode::Bits8>(L.data, L.nearest, R.off, R.w, padded, S);
    if (L.decode == Decode::Bits16) return MixTexelLanes<Decode::Bits16>(L.data, L.nearest, R.off, R.w, padded, S);
    HWY_ALIGN float tex[4 * kLaneSpan];
    MixTexels<Decode::Float32>(L.data, L.nearest, R.off, R.w, count, tex);
    std::memset(tex + 4 * count, 0, 4 * sizeof(float) * static_cast<size_t>(padded - count));
    AddSamples(tex, R.looked, padded, S);
}

bool ShadeRun(const LaneLookup& L, const LaneRun& run, float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g,
              float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    const int32_t padded = PaddedRun(run.count);
    Centres centres;
    CentreRun(L, run, padded, centres);

    // The colour sums over the pixel's samples, rows of samples outer.
    ColourSums sums;
    sums.Clear(padded);
    const LaneCells* cells = run.cells;
    if (cells == nullptr) {
        LookupSamples(L, centres.u, centres.v, centres.act, run.count, padded, sums);
    } else if (!ForEachSample(*cells, centres, run.count, padded, [&](const float* su, const float* sv) {
                   LookupSamples(L, su, sv, centres.act, run.count, padded, sums);
               })) {
        return false;
    }
    ResolveRun(L, cells != nullptr ? cells->n : 1, padded, sums, centres, out_r, out_g, out_b, out_a);
    return true;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(ShadeRun);

bool shade_direct_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Shading, ShadeRun);
    return entry != nullptr && entry(lookup, run, r, g, b, a);
}

}  // namespace velora::detail
#endif
