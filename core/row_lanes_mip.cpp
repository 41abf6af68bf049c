// The mipmapped lane shader, compiled once for each instruction set (SSE4,
// AVX2, AVX-512) and dispatched at run time; below SSE4 it declines, as the
// direct lane shader does, and the scalar shader runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/row_lanes_mip.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/shading_rules.h"
#include "core/row_lanes_mip.h"
#include "sampling/mip_chain.h"
#include "sampling/texture_lookup.h"

// The helpers shared with the direct lanes, for this target.
#include "core/row_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3

bool MipRun(const LaneLookup&, const LaneCells*, const LaneNeighbours*, const float*, const float*, const float*,
            int32_t, float*, float*, float*, float*) {
    return false;
}

#else

// The levels as the lanes read them: level 0 is the texture's view.
struct LevelTable {
    const float* pixels[kMaxLaneLevels];
    int32_t width[kMaxLaneLevels];
    int32_t height[kMaxLaneLevels];
    int32_t count;  // stored levels
};

// The footprint's probe of a pass pixel from its canonical sample: whether
// its mask reaches half the mask level, and its unwrapped texel position
// (the straight UV bounded as the shader bounds the centre, then mapped).
HWY_INLINE MD Probe(const LaneLookup& L, float inv_level, VF u, VF v, VF m, VD& tx, VD& ty) {
    const DD dd;
    const DF df;
    const MF covered = hn::Not(hn::Lt(hn::Mul(hn::Set(df, inv_level), m), hn::Set(df, kFootprintMaskShare)));
    const VF inv_m = hn::Div(hn::Set(df, 1.0f), hn::Max(m, hn::Set(df, kMaskFloor)));
    const VF lo = hn::Set(df, kUVClampLow), hi = hn::Set(df, kUVClampHigh);
    VD t_u, t_v;
    MapUV(L, ClampAsStd(hn::Mul(u, inv_m), lo, hi), ClampAsStd(hn::Mul(v, inv_m), lo, hi), t_u, t_v);
    tx = hn::Mul(hn::Set(dd, L.extent_x), t_u);
    ty = hn::Mul(t_v, hn::Set(dd, L.extent_y));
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
// backward differences f and b: the shorter (a tie goes forward), the only
// one counted, or zero; scaled by `factor`. The lengths are hypot(f) and
// hypot(b), taken here lane by lane where both count, or handed in (lf, lb)
// already taken of the same differences. Where both count, the length of
// the one chosen goes to `len` and `known` is set.
HWY_INLINE void Difference(MD centre, MD has_f, VD f0, VD f1, MD has_b, VD b0, VD b1, const double* lf_in,
                           const double* lb_in, double factor, const float* HWY_RESTRICT want, VD& out0, VD& out1,
                           double* HWY_RESTRICT len, double* HWY_RESTRICT known) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    const MD both = hn::And(centre, hn::And(has_f, has_b));
    MD backward = hn::Lt(hn::Zero(dd), hn::Zero(dd));
    hn::Store(hn::Zero(dd), dd, known);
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
            const bool b = lf > lb;
            back[k] = b ? 1.0 : 0.0;
            len[k] = b ? lb : lf;
            known[k] = 1.0;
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
    const bool view = L.col_lo < L.col_hi && L.row_lo < L.row_hi;
    const int32_t pixel = L.decode == Decode::Float32 ? 16 : (L.decode == Decode::Bits16 ? 8 : 4);
    const auto at = [&](VI c, VI r) {
        VI o0 = none;
        if (view) {
            const MI inside = hn::And(hn::AndNot(hn::Lt(c, hn::Set(di, L.col_lo)), hn::Lt(c, hn::Set(di, L.col_hi))),
                                      hn::AndNot(hn::Lt(r, hn::Set(di, L.row_lo)), hn::Lt(r, hn::Set(di, L.row_hi))));
            const VI off = hn::Add(hn::Mul(hn::Sub(r, hn::Set(di, L.origin_y)), hn::Set(di, L.row_bytes)),
                                   hn::Mul(hn::Sub(c, hn::Set(di, L.origin_x)), hn::Set(di, pixel)));
            o0 = hn::IfThenElse(inside, off, none);
        }
        const VI stored = hn::ShiftLeft<2>(hn::Add(hn::Mul(r, nx), c));
        return hn::IfThenElse(ok, hn::IfThenElse(base, o0, stored), none);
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

// The UVs of sample (i, j) of n x n of a run of pixels: the pass
// interpolated bilinearly at the sample from the run's cells, divided by the
// weighted mask; the centre UV where the cells around the sample hold no
// coverage. False when a sample of the first `count` pixels reads outside
// the cells; the lanes past them read the first cells.
HWY_INLINE bool SampleUVs(const LaneCells& C, int32_t i, int32_t j, const float* HWY_RESTRICT uc,
                          const float* HWY_RESTRICT vc, int32_t count, int32_t padded, float* HWY_RESTRICT su,
                          float* HWY_RESTRICT sv) {
    const DD dd;
    const DF df;
    const DI di;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    SampleRow R;
    if (!FindSampleRow(C, j, R)) return false;
    const float* u0 = R.u0;
    const float* v0 = R.v0;
    const float* m0 = R.m0;
    const double kx = (i + 0.5) / C.n;
    const int32_t base = static_cast<int32_t>(C.x_first - 1);
    // The lane numbers, made once: a vector built from a run of scalar
    // stores on every pass would stall on the stores.
    const VI lane = hn::Iota(di, 0);
    const VI count_v = hn::Set(di, count);
    for (int32_t p = 0; p < padded; p += N) {
        const VI xs = hn::Add(hn::Set(di, static_cast<int32_t>(C.x_first + p)), lane);
        const VD X =
            hn::Sub(hn::Mul(hn::Add(hn::PromoteTo(dd, xs), hn::Set(dd, kx)), hn::Set(dd, C.step_x)), hn::Set(dd, 0.5));
        const VD fl = hn::Floor(X);
        const VD fx = hn::Sub(X, fl);
        const MI meant = hn::Lt(hn::Add(hn::Set(di, p), lane), count_v);
        const VI col = hn::IfThenElseZero(meant, hn::Sub(hn::DemoteTo(di, fl), hn::Set(di, base)));
        HWY_ALIGN int32_t cols[kMaxLanes];
        hn::Store(col, di, cols);
        for (int32_t k = 0; k < N; ++k)
            if (cols[k] < 0 || cols[k] > C.width - 2) return false;
        // Neighbouring pixels read neighbouring cells: one load per corner.
        VF c00u, c10u, c01u, c11u, c00v, c10v, c01v, c11v, c00m, c10m, c01m, c11m;
        if (cols[0] + N + 1 <= C.width && hn::AllTrue(di, hn::Eq(col, hn::Add(hn::Set(di, cols[0]), lane)))) {
            const int32_t c = cols[0];
            c00u = hn::LoadU(df, u0 + c), c10u = hn::LoadU(df, u0 + c + 1);
            c01u = hn::LoadU(df, u0 + C.stride + c), c11u = hn::LoadU(df, u0 + C.stride + c + 1);
            c00v = hn::LoadU(df, v0 + c), c10v = hn::LoadU(df, v0 + c + 1);
            c01v = hn::LoadU(df, v0 + C.stride + c), c11v = hn::LoadU(df, v0 + C.stride + c + 1);
            c00m = hn::LoadU(df, m0 + c), c10m = hn::LoadU(df, m0 + c + 1);
            c01m = hn::LoadU(df, m0 + C.stride + c), c11m = hn::LoadU(df, m0 + C.stride + c + 1);
        } else {
            const VI c1 = hn::Add(col, hn::Set(di, 1));
            const VI d0 = hn::Add(col, hn::Set(di, C.stride)), d1 = hn::Add(c1, hn::Set(di, C.stride));
            c00u = hn::GatherIndex(df, u0, col), c10u = hn::GatherIndex(df, u0, c1);
            c01u = hn::GatherIndex(df, u0, d0), c11u = hn::GatherIndex(df, u0, d1);
            c00v = hn::GatherIndex(df, v0, col), c10v = hn::GatherIndex(df, v0, c1);
            c01v = hn::GatherIndex(df, v0, d0), c11v = hn::GatherIndex(df, v0, d1);
            c00m = hn::GatherIndex(df, m0, col), c10m = hn::GatherIndex(df, m0, c1);
            c01m = hn::GatherIndex(df, m0, d0), c11m = hn::GatherIndex(df, m0, d1);
        }
        // Float cells widen exactly, so the mix is the same in doubles.
        CornerCells k;
        k.u00 = hn::PromoteTo(dd, c00u), k.u10 = hn::PromoteTo(dd, c10u);
        k.u01 = hn::PromoteTo(dd, c01u), k.u11 = hn::PromoteTo(dd, c11u);
        k.v00 = hn::PromoteTo(dd, c00v), k.v10 = hn::PromoteTo(dd, c10v);
        k.v01 = hn::PromoteTo(dd, c01v), k.v11 = hn::PromoteTo(dd, c11v);
        k.m00 = hn::PromoteTo(dd, c00m), k.m10 = hn::PromoteTo(dd, c10m);
        k.m01 = hn::PromoteTo(dd, c01m), k.m11 = hn::PromoteTo(dd, c11m);
        StoreSampleUVs(k, fx, R.fy, uc, vc, p, su, sv);
    }
    return true;
}

// The mip sampler's setup of a run of pixels from their texel steps between
// samples (ddx, ddy), where `want` is set. `known_x` and `known_y` hold,
// where set, hypot(ddx) and hypot(ddy) already taken.
HWY_INLINE void MipLevels(const LevelTable& T, const float* HWY_RESTRICT want, const double* ddx_x, const double* ddx_y,
                          const double* ddy_x, const double* ddy_y, const double* len_x, const double* known_x,
                          const double* len_y, const double* known_y, int32_t padded, PixelLevels& P) {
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
            lx[k] = known_x[p] != 0.0 ? len_x[p] : std::hypot(ddx_x[p], ddx_y[p]);
            ly[k] = known_y[p] != 0.0 ? len_y[p] : std::hypot(ddy_x[p], ddy_y[p]);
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
    const VD ex = hn::Set(dd, L.extent_x), ey = hn::Set(dd, L.extent_y);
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

bool MipRun(const LaneLookup& L, const LaneCells* cells, const LaneNeighbours* near, const float* HWY_RESTRICT u,
            const float* HWY_RESTRICT v, const float* HWY_RESTRICT m, int32_t count, float* HWY_RESTRICT out_r,
            float* HWY_RESTRICT out_g, float* HWY_RESTRICT out_b, float* HWY_RESTRICT out_a) {
    if (L.mips == nullptr || (cells == nullptr) == (near == nullptr)) return false;
    if (cells != nullptr && (cells->n < 1 || cells->n > 8)) return false;
    const DD dd;
    const DF df;
    const int32_t N = static_cast<int32_t>(hn::Lanes(dd));
    const int32_t padded = (count + 15) / 16 * 16;

    const MipChain& chain = *L.mips;
    LevelTable T;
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

    // Per pixel: the straight centre UV, the coverage and whether the pixel
    // shows at all.
    HWY_ALIGN float uc[kLaneSpan], vc[kLaneSpan], cover[kLaneSpan], act[kLaneSpan];
    CentreRun(L, u, v, m, padded, uc, vc, cover, act);

    // The footprint of every pixel from its centre and the four neighbours
    // (pass rows y - 1 to y + 1 in the cells, pixel i at cell i + 1), divided
    // by the samples per axis.
    const int32_t n = cells != nullptr ? cells->n : 1;
    const float inv_level = 1.0f / L.level;
    const double step_x = cells != nullptr ? cells->step_x : near->step_x;
    const double step_y = cells != nullptr ? cells->step_y : near->step_y;
    const double factor_x = neighbour_offset(step_x).factor, factor_y = neighbour_offset(step_y).factor;
    // hypot of a chosen difference is the sampler's length when nothing
    // changes the difference on its way there.
    const bool reuse = n == 1 && factor_x == 1.0 && factor_y == 1.0;
    HWY_ALIGN double ddx_x[kLaneSpan], ddx_y[kLaneSpan], ddy_x[kLaneSpan], ddy_y[kLaneSpan];
    HWY_ALIGN double len_x[kLaneSpan], len_y[kLaneSpan], known_x[kLaneSpan], known_y[kLaneSpan];
    const VD nd = hn::Set(dd, static_cast<double>(n));
    // The differences per output pixel divided by n: the steps between samples.
    const auto keep = [&](int32_t i, VD dx0, VD dx1, VD dy0, VD dy1) {
        if (!reuse) {
            hn::Store(hn::Zero(dd), dd, known_x + i);
            hn::Store(hn::Zero(dd), dd, known_y + i);
        }
        hn::Store(hn::Div(dx0, nd), dd, ddx_x + i);
        hn::Store(hn::Div(dx1, nd), dd, ddx_y + i);
        hn::Store(hn::Div(dy0, nd), dd, ddy_x + i);
        hn::Store(hn::Div(dy1, nd), dd, ddy_y + i);
    };
    if (near != nullptr) {
        // Each pixel's own neighbours, handed in.
        const LaneNeighbours& B = *near;
        for (int32_t i = 0; i < padded; i += N) {
            VD c0, c1, f0, f1, b0, b1;
            const MD centre =
                Probe(L, inv_level, hn::LoadU(df, u + i), hn::LoadU(df, v + i), hn::LoadU(df, m + i), c0, c1);
            const auto probe = [&](int k, VD& t0, VD& t1) {
                return Probe(L, inv_level, hn::LoadU(df, B.u[k] + i), hn::LoadU(df, B.v[k] + i),
                             hn::LoadU(df, B.m[k] + i), t0, t1);
            };
            VD dx0, dx1, dy0, dy1;
            MD has_f = probe(0, f0, f1), has_b = probe(1, b0, b1);
            Difference(centre, has_f, hn::Sub(f0, c0), hn::Sub(f1, c1), has_b, hn::Sub(c0, b0), hn::Sub(c1, b1),
                       nullptr, nullptr, factor_x, act + i, dx0, dx1, len_x + i, known_x + i);
            has_f = probe(2, f0, f1);
            has_b = probe(3, b0, b1);
            Difference(centre, has_f, hn::Sub(f0, c0), hn::Sub(f1, c1), has_b, hn::Sub(c0, b0), hn::Sub(c1, b1),
                       nullptr, nullptr, factor_y, act + i, dy0, dy1, len_y + i, known_y + i);
            keep(i, dx0, dx1, dy0, dy1);
        }
    } else {
        const LaneCells& C = *cells;
        const float* row0_u = C.u;
        const float* row0_v = C.v;
        const float* row0_m = C.m;
        const float* row1_u = C.u + C.stride;
        const float* row1_v = C.v + C.stride;
        const float* row1_m = C.m + C.stride;
        const float* row2_u = C.u + 2 * C.stride;
        const float* row2_v = C.v + 2 * C.stride;
        const float* row2_m = C.m + 2 * C.stride;
        // Row y: each cell probed once (pixel i's centre is cell i + 1, its
        // neighbours cells i and i + 2), and the difference between neighbouring
        // cells c and c + 1 formed once: it is the forward difference of pixel
        // c - 1 and the backward one of pixel c, with one length for both.
        const int32_t cells = padded + N;  // cells 0 .. padded + 1, in whole vectors
        constexpr int32_t kCells = kLaneSpan + 2 * kMaxLanes;
        HWY_ALIGN double tx[kCells], ty[kCells], cov[kCells], d0[kCells], d1[kCells], h[kCells];
        for (int32_t c = 0; c < cells + N; c += N) {
            VD t0, t1;
            const MD on = Probe(L, inv_level, LoadCells(row1_u, c, C.width), LoadCells(row1_v, c, C.width),
                                LoadCells(row1_m, c, C.width), t0, t1);
            hn::Store(t0, dd, tx + c);
            hn::Store(t1, dd, ty + c);
            hn::Store(hn::IfThenElseZero(on, hn::Set(dd, 1.0)), dd, cov + c);
        }
        for (int32_t c = 0; c + N <= cells; c += N) {
            hn::Store(hn::Sub(hn::LoadU(dd, tx + c + 1), hn::Load(dd, tx + c)), dd, d0 + c);
            hn::Store(hn::Sub(hn::LoadU(dd, ty + c + 1), hn::Load(dd, ty + c)), dd, d1 + c);
        }
        // Lengths where both cells count and a pixel beside them shows.
        for (int32_t c = 0; c + 1 < cells; ++c) {
            h[c] = 0.0;
            const bool shows = (c < padded && act[c] > 0.0f) || (c > 0 && c <= padded && act[c - 1] > 0.0f);
            if (shows && cov[c] != 0.0 && cov[c + 1] != 0.0) h[c] = std::hypot(d0[c], d1[c]);
        }
        for (int32_t i = 0; i < padded; i += N) {
            const VD one_d = hn::Set(dd, 1.0);
            const MD centre = hn::Eq(hn::LoadU(dd, cov + i + 1), one_d);
            const VD c0 = hn::LoadU(dd, tx + i + 1), c1 = hn::LoadU(dd, ty + i + 1);
            VD dx0, dx1, dy0, dy1;
            Difference(centre, hn::Eq(hn::LoadU(dd, cov + i + 2), one_d), hn::LoadU(dd, d0 + i + 1),
                       hn::LoadU(dd, d1 + i + 1), hn::Eq(hn::Load(dd, cov + i), one_d), hn::Load(dd, d0 + i),
                       hn::Load(dd, d1 + i), h + i + 1, h + i, factor_x, act + i, dx0, dx1, len_x + i, known_x + i);
            VD g0, g1, h0, h1;
            const MD has_g = Probe(L, inv_level, LoadCells(row2_u, i + 1, C.width), LoadCells(row2_v, i + 1, C.width),
                                   LoadCells(row2_m, i + 1, C.width), g0, g1);
            const MD has_h = Probe(L, inv_level, LoadCells(row0_u, i + 1, C.width), LoadCells(row0_v, i + 1, C.width),
                                   LoadCells(row0_m, i + 1, C.width), h0, h1);
            Difference(centre, has_g, hn::Sub(g0, c0), hn::Sub(g1, c1), has_h, hn::Sub(c0, h0), hn::Sub(c1, h1),
                       nullptr, nullptr, factor_y, act + i, dy0, dy1, len_y + i, known_y + i);
            keep(i, dx0, dx1, dy0, dy1);
        }
    }

    // The colour sums over the pixel's samples.
    HWY_ALIGN float sr[kLaneSpan], sg[kLaneSpan], sb[kLaneSpan], sa[kLaneSpan];
    HWY_ALIGN float tex[4 * kLaneSpan];
    std::fill(sr, sr + padded, 0.0f);
    std::fill(sg, sg + padded, 0.0f);
    std::fill(sb, sb + padded, 0.0f);
    std::fill(sa, sa + padded, 0.0f);
    const auto add = [&]() {
        const hn::ScalableTag<float> dv;
        const int32_t NV = static_cast<int32_t>(hn::Lanes(dv));
        for (int32_t i = 0; i < padded; i += NV) {
            hn::Vec<decltype(dv)> tr, tg, tb, ta;
            hn::LoadInterleaved4(dv, tex + 4 * i, tr, tg, tb, ta);
            hn::Store(hn::Add(hn::Load(dv, sr + i), tr), dv, sr + i);
            hn::Store(hn::Add(hn::Load(dv, sg + i), tg), dv, sg + i);
            hn::Store(hn::Add(hn::Load(dv, sb + i), tb), dv, sb + i);
            hn::Store(hn::Add(hn::Load(dv, sa + i), ta), dv, sa + i);
        }
    };
    // Every sample of a pixel shares its footprint, and with it the levels.
    PixelLevels P;
    MipLevels(T, act, ddx_x, ddx_y, ddy_x, ddy_y, len_x, known_x, len_y, known_y, padded, P);
    if (n == 1) {
        // One sample at the centre UV.
        MipSamples(L, T, P, uc, vc, act, padded, tex);
        add();
    } else {
        // n x n samples, rows outer, each at the pass interpolated there.
        HWY_ALIGN float su[kLaneSpan], sv[kLaneSpan];
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                if (!SampleUVs(*cells, i, j, uc, vc, count, padded, su, sv)) return false;
                MipSamples(L, T, P, su, sv, act, padded, tex);
                add();
            }
    }

    // The straight colour.
    ResolveRun(L, n, padded, sr, sg, sb, sa, act, cover, out_r, out_g, out_b, out_a);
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

bool shade_mip_in_lanes(const LaneLookup& lookup, const LaneCells& cells, const float* u, const float* v,
                        const float* m, int32_t count, float* r, float* g, float* b, float* a) {
    if (count > kLaneSpan || cells.width < count + 2) return false;
    return HWY_DYNAMIC_DISPATCH(MipRun)(lookup, &cells, nullptr, u, v, m, count, r, g, b, a);
}

bool shade_mip_neighbours_in_lanes(const LaneLookup& lookup, const LaneNeighbours& near, const float* u, const float* v,
                                   const float* m, int32_t count, float* r, float* g, float* b, float* a) {
    if (count > kLaneSpan) return false;
    return HWY_DYNAMIC_DISPATCH(MipRun)(lookup, nullptr, &near, u, v, m, count, r, g, b, a);
}

}  // namespace velora::detail
#endif
