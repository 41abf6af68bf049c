// The mipmapped lane shader, compiled once for each instruction set (SSE4,
// AVX2, AVX-512) and dispatched at run time: the footprint of each pixel of
// a run (the texel differences to its neighbours in the UV pass), the level
// of detail and probe count it gives, and the bilinear reads of one or two
// mip levels per probe with their blend, worked out across the pixels of the
// run. hypot and log2, which have no vector form with the library's exact
// results, are called lane by lane. Below SSE4 it declines, as the direct
// lane shader does, and the scalar shader runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lanes/mip_lanes.cpp"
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
#include "sampling/mip_chain.h"
#include "sampling/texture_lookup.h"

// The helpers shared with the other lane shaders, for this target.
#include "lanes/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if VELORA_LANES_DECLINE(HWY_TARGET, VELORA_SHADING_LANES_NEED)

bool MipRun(const LaneLookup&, const LaneRun&, float*, float*, float*, float*) { return false; }

#else

// The texels and weights of one bilinear read per lane, of level `lev` at
// (x, y) in that level's texels (bilinear_level): four texel locations and
// four weights. A non-finite position reads nothing.
struct Read {
    HWY_ALIGN int32_t off[4][kMaxLanes];
    HWY_ALIGN float w[4][kMaxLanes];
};

HWY_INLINE void BilinearRead(const LaneLookup& L, const LevelTable& T, VI lev, VD x, VD y, Read& out) {
    const DD dd;
    const DF df;
    const DI di;
    const size_t N = hn::Lanes(dd);
    const VD half = hn::Set(dd, 0.5);
    const VF one_f = hn::Set(df, 1.0f);
    const MD finite = hn::And(hn::IsFinite(x), hn::IsFinite(y));
    const VD xs = hn::Sub(x, half), ys = hn::Sub(y, half);
    // Non-finite lanes are given a harmless position; they read nothing.
    const VD i0 = hn::IfThenElseZero(finite, hn::Floor(xs)), j0 = hn::IfThenElseZero(finite, hn::Floor(ys));
    const VF fx = hn::DemoteTo(df, hn::IfThenElseZero(finite, hn::Sub(xs, i0)));
    const VF fy = hn::DemoteTo(df, hn::IfThenElseZero(finite, hn::Sub(ys, j0)));

    // The level's size, lane by lane.
    HWY_ALIGN int32_t lv[kMaxLanes], nw[kMaxLanes], nh[kMaxLanes];
    hn::Store(lev, di, lv);
    for (size_t k = 0; k < N; ++k) {
        nw[k] = T.width[lv[k]];
        nh[k] = T.height[lv[k]];
    }
    const VI nx = hn::Load(di, nw), ny = hn::Load(di, nh);
    VI c0, c1, r0, r1;
    FoldPair(L, i0, hn::PromoteTo(dd, nx), nx, c0, c1);
    FoldPair(L, j0, hn::PromoteTo(dd, ny), ny, r0, r1);

    // Level 0: byte offsets into the view, kNoTexel where it does not reach;
    // stored levels: float indices, always inside the level.
    const MI base = hn::Eq(lev, hn::Zero(di));
    const VI none = hn::Set(di, kNoTexel);
    const MI ok = ToIntMask(finite);
    const auto at = [&](VI c, VI r) {
        const VI stored = hn::ShiftLeft<2>(hn::Add(hn::Mul(r, nx), c));
        return hn::IfThenElse(ok, hn::IfThenElse(base, TexelOffsets(L, c, r), stored), none);
    };
    hn::Store(at(c0, r0), di, out.off[0]);
    hn::Store(at(c1, r0), di, out.off[1]);
    hn::Store(at(c0, r1), di, out.off[2]);
    hn::Store(at(c1, r1), di, out.off[3]);
    hn::Store(hn::Mul(hn::Sub(one_f, fx), hn::Sub(one_f, fy)), df, out.w[0]);
    hn::Store(hn::Mul(fx, hn::Sub(one_f, fy)), df, out.w[1]);
    hn::Store(hn::Mul(hn::Sub(one_f, fx), fy), df, out.w[2]);
    hn::Store(hn::Mul(fx, fy), df, out.w[3]);
}

// A texel as lanes r, g, b, a, premultiplied: level 0 decoded from the view,
// stored levels as they are.
template <Decode D>
HWY_INLINE Lanes Texel(const LaneLookup& L, const float* level, int32_t off) {
    if (off == kNoTexel) return Lanes{0.0f, 0.0f, 0.0f, 0.0f};
    if (level == nullptr) return premultiplied_lanes<D>(L.data + off, static_cast<PixelDepth>(D));
    Lanes t;
    std::memcpy(&t, level + off, sizeof t);
    return t;
}

template <Decode D>
HWY_INLINE Lanes Mix(const LaneLookup& L, const float* level, const Read& r, size_t k) {
    return r.w[0][k] * Texel<D>(L, level, r.off[0][k]) + r.w[1][k] * Texel<D>(L, level, r.off[1][k]) +
           r.w[2][k] * Texel<D>(L, level, r.off[2][k]) + r.w[3][k] * Texel<D>(L, level, r.off[3][k]);
}

// What the mip sampler derives from a pixel's footprint alone, the same for
// every sample of the pixel: the probe count, the two levels and their
// blend, the major axis, or that the direct lookup serves.
struct PixelLevels {
    HWY_ALIGN double n[kLaneSpan], ax[kLaneSpan], ay[kLaneSpan], scale0[kLaneSpan], scale1[kLaneSpan];
    HWY_ALIGN int32_t probes[kLaneSpan], l0[kLaneSpan], l1[kLaneSpan];
    HWY_ALIGN float f[kLaneSpan], blend[kLaneSpan], direct[kLaneSpan];
};

// The texel reads of one block of pixels' probes.
struct Block {
    Read first[kMaxProbes], second[kMaxProbes];
    HWY_ALIGN float skip[kMaxProbes][kMaxLanes];
};

// The colours of the block of pixels from `at` on, interleaved r, g, b, a
// into `tex`: the mip sampler's sum of probes times 1 / N, or the direct
// bilinear lookup where the footprint is a texel or less.
template <Decode D>
HWY_INLINE void MixBlock(const LaneLookup& L, const LevelTable& T, const PixelLevels& P, const Block& B,
                         const float* HWY_RESTRICT want, int32_t at, size_t lanes, float* HWY_RESTRICT tex) {
    for (size_t k = 0; k < lanes; ++k) {
        const size_t i = static_cast<size_t>(at) + k;
        Lanes t{0.0f, 0.0f, 0.0f, 0.0f};
        if (want[i] > 0.0f) {
            if (P.direct[i] > 0.0f) {
                // Under Black, outside the texture: nothing.
                if (!(B.skip[0][k] > 0.0f)) t = Mix<D>(L, nullptr, B.first[0], k);
            } else {
                const float* p0 = T.pixels[P.l0[i]];
                const float* p1 = T.pixels[P.l1[i]];
                const bool blend = P.blend[i] > 0.0f;
                const float f = P.f[i];
                for (int32_t q = 0; q < P.probes[i]; ++q) {
                    if (B.skip[q][k] > 0.0f) continue;
                    const Lanes s0 = Mix<D>(L, p0, B.first[q], k);
                    if (!blend) {
                        t = t + s0;
                        continue;
                    }
                    const Lanes s1 = Mix<D>(L, p1, B.second[q], k);
                    t = t + (s0 + (s1 - s0) * f);
                }
                t = t * (1.0f / static_cast<float>(P.probes[i]));
            }
        }
        std::memcpy(tex + 4 * i, &t, sizeof t);
    }
}

// The mip sampler's setup of a run of pixels from their footprints and the
// lengths already taken of them, where `want` is set.
HWY_INLINE void MipLevels(const LevelTable& T, const float* HWY_RESTRICT want, const Footprint& F,
                          const FootprintLengths& G, int32_t padded, PixelLevels& P) {
    const double* ddx_x = F.ddx_x;
    const double* ddx_y = F.ddx_y;
    const double* ddy_x = F.ddy_x;
    const double* ddy_y = F.ddy_y;
    const DD dd;
    const DF df;
    const DI di;
    const DL dl;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    const VD zero_d = hn::Zero(dd), one_d = hn::Set(dd, 1.0);
    const VD count_d = hn::Set(dd, static_cast<double>(T.count));
    const VI count_i = hn::Set(di, T.count);
    for (int32_t i = 0; i < padded; i += N) {
        // The footprint's lengths; hypot lane by lane unless already taken.
        HWY_ALIGN double lx[kMaxLanes], ly[kMaxLanes];
        for (int32_t k = 0; k < N; ++k) {
            const int32_t p = i + k;
            if (!(want[p] > 0.0f)) {
                lx[k] = ly[k] = 0.0;
                continue;
            }
            lx[k] = G.known_x[p] != 0.0 ? G.len_x[p] : std::hypot(ddx_x[p], ddx_y[p]);
            ly[k] = G.known_y[p] != 0.0 ? G.len_y[p] : std::hypot(ddy_x[p], ddy_y[p]);
        }
        const VD vlx = hn::Load(dd, lx), vly = hn::Load(dd, ly);
        const MD major_y = hn::Gt(vly, vlx);  // a tie takes ddx
        const VD lmax = hn::IfThenElse(major_y, vly, vlx);
        const VD lmin = hn::IfThenElse(major_y, vlx, vly);
        const MD active = ToDoubleMask(hn::Gt(hn::LoadU(df, want + i), hn::Zero(df)));
        // About one texel or less (and NaN): the direct bilinear lookup.
        const MD direct = hn::Or(hn::Not(active), hn::Not(hn::Gt(lmax, hn::Set(dd, kFilterFootprintMin))));

        // Probes: one per minor-axis length along the major axis, 1 to kMaxProbes.
        const VD floor_min = hn::Set(dd, kMinorAxisFloor);
        const VD ratio = hn::Ceil(hn::Div(lmax, hn::IfThenElse(hn::Lt(lmin, floor_min), floor_min, lmin)));
        const VD most = hn::Set(dd, static_cast<double>(kMaxProbes));
        VD n_d = hn::IfThenElse(hn::Ge(ratio, most), most, hn::IfThenElse(hn::Ge(ratio, one_d), ratio, one_d));
        n_d = hn::IfThenElse(direct, one_d, n_d);

        // Level of detail of the distance between probes, clamped to the chain.
        HWY_ALIGN double q[kMaxLanes], lam[kMaxLanes], dir[kMaxLanes];
        hn::Store(hn::Div(lmax, n_d), dd, q);
        hn::Store(hn::IfThenElseZero(direct, one_d), dd, dir);
        for (int32_t k = 0; k < N; ++k) lam[k] = dir[k] != 0.0 ? 0.0 : std::log2(q[k]);
        VD lambda = hn::Load(dd, lam);
        lambda = hn::IfThenElse(hn::Lt(lambda, zero_d), zero_d, lambda);
        lambda = hn::IfThenElse(hn::Lt(count_d, lambda), count_d, lambda);
        const VD l0_d = hn::Floor(lambda);
        const VI l0 = hn::DemoteTo(di, l0_d);
        const VI l1 = hn::Min(hn::Add(l0, hn::Set(di, 1)), count_i);
        const VF f = hn::DemoteTo(df, hn::Sub(lambda, l0_d));
        const MF blend = hn::AndNot(hn::RebindMask(df, hn::Eq(l0, count_i)), hn::Gt(f, hn::Zero(df)));
        // 2^-level, exactly: the exponent field of a double.
        const auto pow2 = [&](VI l) {
            return hn::BitCast(dd, hn::ShiftLeft<52>(hn::Sub(hn::Set(dl, 1023), hn::PromoteTo(dl, l))));
        };
        hn::Store(pow2(l0), dd, P.scale0 + i);
        hn::Store(pow2(l1), dd, P.scale1 + i);
        hn::Store(n_d, dd, P.n + i);
        hn::Store(hn::IfThenElse(major_y, hn::LoadU(dd, ddy_x + i), hn::LoadU(dd, ddx_x + i)), dd, P.ax + i);
        hn::Store(hn::IfThenElse(major_y, hn::LoadU(dd, ddy_y + i), hn::LoadU(dd, ddx_y + i)), dd, P.ay + i);
        hn::Store(hn::DemoteTo(di, n_d), di, P.probes + i);
        hn::Store(l0, di, P.l0 + i);
        hn::Store(l1, di, P.l1 + i);
        hn::Store(f, df, P.f + i);
        hn::Store(hn::IfThenElseZero(blend, hn::Set(df, 1.0f)), df, P.blend + i);
        hn::Store(hn::IfThenElseZero(ToFloatMask(direct), hn::Set(df, 1.0f)), df, P.direct + i);
    }
}

// The mip sampler at a run of samples' straight UVs (su, sv) of pixels set
// up by MipLevels, where `want` is set: the premultiplied colours
// interleaved into `tex`.
HWY_INLINE void MipSamples(const LaneLookup& L, const LevelTable& T, const PixelLevels& P,
                           const float* HWY_RESTRICT su_in, const float* HWY_RESTRICT sv_in,
                           const float* HWY_RESTRICT want, int32_t padded, float* HWY_RESTRICT tex) {
    const DD dd;
    const DF df;
    const DI di;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    const VD zero_d = hn::Zero(dd), one_d = hn::Set(dd, 1.0), half_d = hn::Set(dd, 0.5);
    const VD ex = hn::Set(dd, L.mapping.extent_x), ey = hn::Set(dd, L.mapping.extent_y);
    Block B;
    for (int32_t i = 0; i < padded; i += N) {
        const MD active = ToDoubleMask(hn::Gt(hn::LoadU(df, want + i), hn::Zero(df)));
        const MD direct = ToDoubleMask(hn::Gt(hn::LoadU(df, P.direct + i), hn::Zero(df)));
        const MF blend = hn::Gt(hn::LoadU(df, P.blend + i), hn::Zero(df));
        const VD n_d = hn::Load(dd, P.n + i), ax = hn::Load(dd, P.ax + i), ay = hn::Load(dd, P.ay + i);
        const VD scale0 = hn::Load(dd, P.scale0 + i), scale1 = hn::Load(dd, P.scale1 + i);
        const VI l0 = hn::Load(di, P.l0 + i), l1 = hn::Load(di, P.l1 + i);

        // The centre in level-0 texels.
        VD t_u, t_v;
        MapUV(L, hn::LoadU(df, su_in + i), hn::LoadU(df, sv_in + i), t_u, t_v);
        const VD cx = hn::Mul(t_u, ex), cy = hn::Mul(t_v, ey);
        int32_t most = 1;
        for (int32_t k = 0; k < N; ++k)
            if (want[i + k] > 0.0f) most = std::max(most, P.probes[i + k]);

        for (int32_t p = 0; p < most; ++p) {
            // Probe p sits at the centre of the p-th of N equal segments of the
            // major axis; the direct lookup reads the centre itself.
            const VD o = hn::Sub(hn::Div(hn::Set(dd, p + 0.5), n_d), half_d);
            const VD x = hn::IfThenElse(direct, cx, hn::Add(cx, hn::Mul(o, ax)));
            const VD y = hn::IfThenElse(direct, cy, hn::Add(cy, hn::Mul(o, ay)));
            if (L.black) {
                // Beyond the texture a probe adds nothing; the direct lookup
                // tests the normalised coordinates instead.
                const MD probe_out =
                    hn::Or(hn::Or(hn::Lt(x, zero_d), hn::Lt(y, zero_d)), hn::Or(hn::Gt(x, ex), hn::Gt(y, ey)));
                const MD direct_out = hn::Or(hn::Or(hn::Lt(t_u, zero_d), hn::Gt(t_u, one_d)),
                                             hn::Or(hn::Lt(t_v, zero_d), hn::Gt(t_v, one_d)));
                const MD out = hn::Or(hn::And(direct, direct_out), hn::AndNot(direct, probe_out));
                hn::Store(hn::IfThenElseZero(ToFloatMask(out), hn::Set(df, 1.0f)), df, B.skip[p]);
            } else {
                hn::Store(hn::Zero(df), df, B.skip[p]);
            }
            // Direct lanes have level 0 and scale 1: x * 1 is x.
            BilinearRead(L, T, l0, hn::Mul(x, scale0), hn::Mul(y, scale0), B.first[p]);
            if (!hn::AllFalse(df, hn::And(blend, ToFloatMask(active))))
                BilinearRead(L, T, l1, hn::Mul(x, scale1), hn::Mul(y, scale1), B.second[p]);
        }

        switch (L.decode) {
            case Decode::Float32: MixBlock<Decode::Float32>(L, T, P, B, want, i, static_cast<size_t>(N), tex); break;
            case Decode::Bits16: MixBlock<Decode::Bits16>(L, T, P, B, want, i, static_cast<size_t>(N), tex); break;
            default: MixBlock<Decode::Bits8>(L, T, P, B, want, i, static_cast<size_t>(N), tex); break;
        }
    }
}

// The sum over the samples of every pixel of the run: one at the centre UV,
// or n x n, each at the pass interpolated there (rows outer). Every sample
// of a pixel shares its footprint, and with it the levels. False where a
// sample reads outside the cells.
HWY_INLINE bool SumMipSamples(const LaneLookup& L, const LevelTable& T, const PixelLevels& P, const LaneRun& run,
                              const Centres& c, int32_t padded, ColourSums& sums) {
    HWY_ALIGN float tex[4 * kLaneSpan];
    const auto look = [&](const float* su, const float* sv) {
        MipSamples(L, T, P, su, sv, c.act, padded, tex);
        AddSamples(tex, c.act, padded, sums);
    };
    if (run.cells == nullptr || run.cells->n == 1) {
        look(c.u, c.v);
        return true;
    }
    return ForEachSample(*run.cells, c, run.count, padded, look);
}

bool MipRun(const LaneLookup& L, const LaneRun& run, float* HWY_RESTRICT out_r, float* HWY_RESTRICT out_g,
            float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    const LaneCells* cells = run.cells;
    if (L.mips == nullptr || (cells == nullptr) == (run.neighbours == nullptr)) return false;
    if (cells != nullptr && (cells->n < 1 || cells->n > 8)) return false;
    LevelTable T;
    if (!MakeLevelTable(*L.mips, T)) return false;
    const int32_t padded = PaddedRun(run.count);
    Centres centres;
    CentreRun(L, run, padded, centres);

    const int32_t n = cells != nullptr ? cells->n : 1;
    const FootprintScale scale(L, cells != nullptr ? cells->step_x : run.neighbours->step_x,
                               cells != nullptr ? cells->step_y : run.neighbours->step_y, n);
    Footprint F;
    FootprintLengths G;
    if (cells != nullptr) {
        FootprintFromCells(L, *cells, scale, centres, padded, F, &G);
    } else {
        FootprintFromNeighbours(L, run, *run.neighbours, scale, centres, padded, F, &G);
    }
    PixelLevels P;
    MipLevels(T, centres.act, F, G, padded, P);

    ColourSums sums;
    sums.Clear(padded);
    if (!SumMipSamples(L, T, P, run, centres, padded, sums)) return false;
    ResolveRun(L, n, padded, sums, centres, out_r, out_g, out_b, out_a);
    return true;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(MipRun);

bool mip_fits_lanes(const Texture& texture) {
    const MipChain* chain = texture.mips;
    if (chain == nullptr) return false;
    if (chain->width != grid_size(texture.extent_x) || chain->height != grid_size(texture.extent_y)) return false;
    if (chain->width < 1 || chain->height < 1) return false;
    if (chain->levels.size() + 1 > static_cast<size_t>(kMaxLaneLevels)) return false;
    for (size_t k = 0; k < chain->levels.size(); ++k) {
        const MipChain::Level& l = chain->levels[k];
        if (int64_t{l.width} * l.height * 4 > std::numeric_limits<int32_t>::max()) return false;
    }
    return true;
}

bool shade_mip_lanes(const LaneLookup& lookup, const LaneRun& run, float* r, float* g, float* b, float* a) {
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::Shading, MipRun);
    return entry != nullptr && entry(lookup, run, r, g, b, a);
}

}  // namespace velora::detail
#endif
