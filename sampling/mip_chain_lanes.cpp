// The mip chain's lanes, compiled once for each instruction set and
// dispatched at run time. The scalar and emulated targets decline, so the
// scalar rule runs there.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sampling/mip_chain_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>

#include "base/lane_dispatch.h"
#include "base/views.h"
#include "sampling/mip_chain_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace velora::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if VELORA_LANES_DECLINE(HWY_TARGET, VELORA_MIP_CHAIN_LANES_NEED)

int32_t MipRow(MipSource, const void*, const void*, int32_t, float*) { return 0; }

#else

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VF = hn::Vec<DF>;

// Codes below 2^31 as floats, exactly as a scalar conversion gives them.
HWY_INLINE VF Float(hn::Vec<DU> codes) { return hn::ConvertTo(DF(), hn::BitCast(DI(), codes)); }

// Four channel vectors of consecutive texels: r, g, b, a, premultiplied.
struct Texels {
    VF r, g, b, a;
};

// `lanes` consecutive source texels starting at texel `i` of a row,
// decoded and premultiplied as the scalar read does: each channel decoded
// on its own (code times the depth's scale), then colour times alpha.
template <MipSource S>
HWY_INLINE Texels Read(const void* row, int64_t i) {
    const DF d;
    const size_t n = hn::Lanes(d);
    Texels t;
    if constexpr (S == MipSource::RgbaLevel) {
        hn::LoadInterleaved4(d, static_cast<const float*>(row) + i * 4, t.r, t.g, t.b, t.a);
        return t;
    } else {
        VF a, r, g, b;
        if constexpr (S == MipSource::ArgbFloat) {
            hn::LoadInterleaved4(d, static_cast<const float*>(row) + i * 4, a, r, g, b);
        } else if constexpr (S == MipSource::Argb16) {
            // Two words a 32-bit lane: A and R of a texel in the even lanes,
            // G and B in the odd ones, low word first.
            const DU du;
            const auto lo = hn::LoadU(du, reinterpret_cast<const uint32_t*>(static_cast<const uint16_t*>(row) + i * 4));
            const auto hi =
                hn::LoadU(du, reinterpret_cast<const uint32_t*>(static_cast<const uint16_t*>(row) + i * 4) + n);
            const auto ar = hn::ConcatEven(du, hi, lo), gb = hn::ConcatOdd(du, hi, lo);
            const auto word = hn::Set(du, 0xFFFFu);
            const VF scale = hn::Set(d, kScale16);
            a = hn::Mul(Float(hn::And(ar, word)), scale);
            r = hn::Mul(Float(hn::ShiftRight<16>(ar)), scale);
            g = hn::Mul(Float(hn::And(gb, word)), scale);
            b = hn::Mul(Float(hn::ShiftRight<16>(gb)), scale);
        } else {
            // One texel a 32-bit lane, A in the low byte.
            const DU du;
            const auto v = hn::LoadU(du, reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(row) + i * 4));
            const auto byte = hn::Set(du, 0xFFu);
            const VF scale = hn::Set(d, kScale8);
            a = hn::Mul(Float(hn::And(v, byte)), scale);
            r = hn::Mul(Float(hn::And(hn::ShiftRight<8>(v), byte)), scale);
            g = hn::Mul(Float(hn::And(hn::ShiftRight<16>(v), byte)), scale);
            b = hn::Mul(Float(hn::ShiftRight<24>(v)), scale);
        }
        t.r = hn::Mul(r, a);
        t.g = hn::Mul(g, a);
        t.b = hn::Mul(b, a);
        t.a = a;
        return t;
    }
}

// 0.25 * (((a + b) + c) + d), the scalar sum's order, on one channel.
HWY_INLINE VF Box(VF a, VF b, VF c, VF d) {
    const DF df;
    return hn::Mul(hn::Set(df, 0.25f), hn::Add(hn::Add(hn::Add(a, b), c), d));
}

template <MipSource S>
int32_t Rows(const void* row0, const void* row1, int32_t count, float* HWY_RESTRICT out) {
    const DF d;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    int32_t x = 0;
    for (; x + n <= count; x += n) {
        // Source texels 2x .. 2x + 2n - 1 of each row, as two runs of n;
        // the even ones are the left of each pair, the odd ones the right.
        const int64_t s = int64_t{2} * x;
        const Texels t0 = Read<S>(row0, s), t1 = Read<S>(row0, s + n);
        const Texels b0 = Read<S>(row1, s), b1 = Read<S>(row1, s + n);
        const auto box = [&](VF Texels::*c) {
            return Box(hn::ConcatEven(d, t1.*c, t0.*c), hn::ConcatOdd(d, t1.*c, t0.*c), hn::ConcatEven(d, b1.*c, b0.*c),
                       hn::ConcatOdd(d, b1.*c, b0.*c));
        };
        hn::StoreInterleaved4(box(&Texels::r), box(&Texels::g), box(&Texels::b), box(&Texels::a), d,
                              out + int64_t{4} * x);
    }
    return x;
}

int32_t MipRow(MipSource source, const void* row0, const void* row1, int32_t count, float* out) {
    switch (source) {
        case MipSource::Argb8: return Rows<MipSource::Argb8>(row0, row1, count, out);
        case MipSource::Argb16: return Rows<MipSource::Argb16>(row0, row1, count, out);
        case MipSource::ArgbFloat: return Rows<MipSource::ArgbFloat>(row0, row1, count, out);
        case MipSource::RgbaLevel: return Rows<MipSource::RgbaLevel>(row0, row1, count, out);
    }
    return 0;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace velora::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velora::detail {

HWY_EXPORT(MipRow);

int32_t mip_row_in_lanes(MipSource source, const void* row0, const void* row1, int32_t count, float* out) {
    if (count <= 0) return 0;
    const auto entry = VELORA_LANE_ENTRY(LaneFamily::MipChain, MipRow);
    return entry != nullptr ? entry(source, row0, row1, count, out) : 0;
}

}  // namespace velora::detail
#endif
