// The median and fit passes run in vector lanes where they can. At every
// instruction set the machine has, and with the lanes off, for every radius
// from 1 to 8, over passes with holes in the mask, NaN, infinite, huge and
// tiny coordinates, 8-bit, 16-bit and mixed-depth planes, and regions from one
// pixel to rows longer than the lanes' chunks, every grid of the cleaner must
// hold exactly what the plain reference computes, bit for bit.
// Narrow a failure with --gtest_filter='*GrainLanes*<target>*<case>*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/lane_targets.h"
#include "grain/grain_cleaner.h"
#include "grain/grain_lanes.h"
#include "grain/grain_reference.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// Every instruction set the lanes run on here, then -1: the lanes off.
std::vector<int64_t> targets_and_scalar() {
    std::vector<int64_t> t = detail::lane_targets(detail::LaneFamily::Grain);
    t.push_back(-1);
    return t;
}

std::string target_label(int64_t t) { return t == -1 ? std::string("scalar") : detail::lane_target_name(t); }

struct ForcedTarget {
    explicit ForcedTarget(int64_t t) { detail::force_lane_target(detail::LaneFamily::Grain, t); }
    ~ForcedTarget() { detail::force_lane_target(detail::LaneFamily::Grain, 0); }
};

// What a pass holds besides a grainy ramp under a full mask.
enum class Content {
    Holes,      // unseeded pixels scattered, a square hole and soft pixels
    Strays,     // also NaN, infinite, huge and tiny U and V, odd masks
    InfSeeds,   // tiny masks under a zero level: straight seeds overflow to infinity
    FullCover,  // every pixel seeded: the lanes' nine-value runs throughout
    Cancel,     // bands of +1e20 and -1e20 among ordinary values: the fit's
                // sums come out different in any order but the window's own
};

struct LaneCase {
    const char* name;
    int32_t pass_w, pass_h;            // the pass, at origin (-3, 2)
    int32_t left, top, right, bottom;  // the region
    Content content;
    PixelDepth uv_depth, mask_depth;
    bool v_as_16_bit;  // V read from a 16-bit image: U and V of different depths
    int mask_channel;  // 3 blue, 0 alpha
    bool own_mask;     // the mask in an image of its own, not beside U and V
    bool premultiplied;
    MaskFrom mask_from;
    float mask_level;
};

void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

// Stores a raw float, or at the integer depths the code of a value held to
// [0, 1] (NaN as 0), in a channel at the image's depth.
void put(TestImage& im, int32_t col, int32_t row, int channel, float v) {
    const float unit = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
    if (im.depth == PixelDepth::Float32) im.set_raw(col, row, channel, v);
    else if (im.depth == PixelDepth::Bits16) im.set_raw(col, row, channel, unit * 32768.0f);
    else im.set_raw(col, row, channel, unit * 255.0f);
}

// The pass of a case: U in red, V in green of `uv` (V of `v16` instead when
// asked), the mask in blue or alpha of `uv`, or of `mask` when it has an image
// of its own or another depth; planes view them from origin (-3, 2).
struct LanePass {
    TestImage uv, v16, mask;
    UVSource source;

    explicit LanePass(const LaneCase& c)
        : uv(c.pass_w, c.pass_h, c.uv_depth, -3, 2), v16(c.pass_w, c.pass_h, PixelDepth::Bits16, -3, 2),
          mask(c.pass_w, c.pass_h, c.mask_depth, -3, 2) {
        std::mt19937 rng(static_cast<uint32_t>(c.pass_w * 131 + c.pass_h * 7 + static_cast<int>(c.content)));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              3e38f,
                              1e-40f,
                              -0.0f};
        const float kOddMask[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -1.0f,
                                  1.5f,
                                  0.9995f,
                                  0.9989f,
                                  1e-40f};
        for (int32_t row = 0; row < c.pass_h; ++row) {
            for (int32_t col = 0; col < c.pass_w; ++col) {
                float m = 1.0f;
                const bool square =
                    col >= c.pass_w / 3 && col < c.pass_w / 3 + 4 && row >= c.pass_h / 3 && row < c.pass_h / 3 + 3;
                if (c.content == Content::Holes || c.content == Content::Strays) {
                    const float p = unit(rng);
                    m = square || p < 0.08f ? 0.0f : (p < 0.12f ? 0.5f : 1.0f);
                } else if (c.content == Content::InfSeeds) {
                    m = unit(rng) < 0.5f ? 1e-5f : 1.0f;
                }
                float u =
                    0.02f + 0.9f * static_cast<float>(col) / static_cast<float>(c.pass_w) + 0.01f * (unit(rng) - 0.5f);
                float v =
                    0.95f - 0.9f * static_cast<float>(row) / static_cast<float>(c.pass_h) + 0.01f * (unit(rng) - 0.5f);
                if (c.content == Content::Strays) {
                    if (unit(rng) < 0.06f) u = kOdd[rng() % std::size(kOdd)];
                    if (unit(rng) < 0.06f) v = kOdd[rng() % std::size(kOdd)];
                    if (unit(rng) < 0.04f) m = kOddMask[rng() % std::size(kOddMask)];
                } else if (c.content == Content::InfSeeds && unit(rng) < 0.3f) {
                    u = 3e38f;
                    v = -3e38f;
                } else if (c.content == Content::Cancel) {
                    const float kBand[3] = {1e20f, 0.0f, -1e20f};
                    u += kBand[(col / 3) % 3];
                    v += kBand[(row / 2) % 3];
                    if (unit(rng) < 0.05f) m = 0.0f;
                }
                if (c.premultiplied && std::isfinite(m)) {
                    u *= m;
                    v *= m;
                }
                put(uv, col, row, 1, u);
                put(uv, col, row, 2, v);
                put(v16, col, row, 2, v);
                put(beside(c) ? uv : mask, col, row, c.mask_channel, m);
            }
        }
        source.u = plane(uv, 1);
        source.v = c.v_as_16_bit ? plane(v16, 2) : plane(uv, 2);
        source.mask = plane(beside(c) ? uv : mask, c.mask_channel);
    }

    static bool beside(const LaneCase& c) { return !c.own_mask && c.mask_depth == c.uv_depth; }

    static PlaneView plane(const TestImage& im, int channel) { return channel_plane(im.view(), channel); }
};

constexpr PixelDepth F32 = PixelDepth::Float32;
constexpr PixelDepth B16 = PixelDepth::Bits16;
constexpr PixelDepth B8 = PixelDepth::Bits8;

const LaneCase kLaneCases[] = {
    // Rows of several vector runs and chunks, with a tail shorter than a run.
    {"HolesLongRows", 300, 24, -3, 4, 296, 22, Content::Holes, F32, F32, false, 3, false, true, MaskFrom::BlueChannel,
     1.0f},
    {"StraysPremultiplied", 90, 20, -3, 2, 87, 22, Content::Strays, F32, F32, false, 3, false, true,
     MaskFrom::BlueChannel, 1.0f},
    {"StraysStraight", 77, 19, 0, 3, 70, 18, Content::Strays, F32, F32, false, 3, false, false, MaskFrom::BlueChannel,
     1.0f},
    {"InfiniteSeeds", 70, 16, -1, 3, 66, 17, Content::InfSeeds, F32, F32, false, 3, false, true, MaskFrom::BlueChannel,
     0.0f},
    // The mask in alpha: the four channels of a pixel read together. A mask
    // image of its own: the planes gathered.
    {"MaskInAlpha", 90, 20, -3, 2, 87, 22, Content::Strays, F32, F32, false, 0, false, true, MaskFrom::Alpha, 1.0f},
    {"MaskOfItsOwn", 90, 20, -3, 2, 87, 22, Content::Strays, F32, F32, false, 3, true, true, MaskFrom::BlueChannel,
     1.0f},
    {"MaskOfItsOwnStraight", 90, 20, -3, 2, 87, 22, Content::Strays, F32, F32, false, 3, true, false,
     MaskFrom::BlueChannel, 1.0f},
    {"CancellingSums", 60, 30, -3, 2, 57, 32, Content::Cancel, F32, F32, false, 3, false, true, MaskFrom::BlueChannel,
     1.0f},
    {"FullCover", 261, 12, -3, 2, 258, 14, Content::FullCover, F32, F32, false, 3, false, true, MaskFrom::BlueChannel,
     1.0f},
    {"MaskFromNone", 64, 12, -3, 2, 61, 14, Content::Holes, F32, F32, false, 3, false, true, MaskFrom::None, 1.0f},
    {"SoftSeedsAtHalfLevel", 65, 13, -3, 2, 62, 15, Content::Holes, F32, F32, false, 3, false, true,
     MaskFrom::BlueChannel, 0.5f},
    // The region beyond the pass on every side: the grids see its zeros.
    {"RegionPastThePass", 40, 10, -12, -6, 48, 20, Content::Holes, F32, F32, false, 3, false, true,
     MaskFrom::BlueChannel, 1.0f},
    {"Integer16", 70, 12, -3, 2, 67, 14, Content::Holes, B16, B16, false, 3, false, true, MaskFrom::BlueChannel, 1.0f},
    {"Integer8", 70, 12, -3, 2, 67, 14, Content::Holes, B8, B8, false, 3, false, false, MaskFrom::BlueChannel, 1.0f},
    {"MixedDepths", 70, 12, -3, 2, 67, 14, Content::Holes, F32, B8, true, 3, false, true, MaskFrom::BlueChannel, 1.0f},
    // Tiny and odd-sized regions: fewer pixels than one vector run.
    {"OnePixel", 9, 9, 1, 6, 2, 7, Content::FullCover, F32, F32, false, 3, false, true, MaskFrom::BlueChannel, 1.0f},
    {"ThreeByTwo", 9, 9, 0, 5, 3, 7, Content::Holes, F32, F32, false, 3, false, true, MaskFrom::BlueChannel, 1.0f},
    {"OddSizes", 41, 9, -2, 3, 35, 8, Content::Strays, F32, F32, false, 3, false, true, MaskFrom::BlueChannel, 1.0f},
    {"OneRow", 50, 5, -3, 4, 45, 5, Content::Holes, F32, F32, false, 3, false, true, MaskFrom::BlueChannel, 1.0f},
};

class GrainLanes : public ::testing::TestWithParam<std::tuple<int64_t, LaneCase>> {};

TEST_P(GrainLanes, EveryGridAsTheReferenceAtEveryRadius) {
    const int64_t target = std::get<0>(GetParam());
    const LaneCase& c = std::get<1>(GetParam());
    const ForcedTarget forced(target);
    const LanePass pass(c);
    Settings s;
    s.uv_premultiplied = c.premultiplied;
    s.mask_from = c.mask_from;
    s.mask_level = c.mask_level;
    GrainCleaner g;
    for (int32_t radius = 1; radius <= 8; ++radius) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        g.prepare(pass.source, s, radius, c.left, c.top, c.right, c.bottom);
        test::run_passes(g);

        test::expect_grids_as_reference(g);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, GrainLanes,
                         ::testing::Combine(::testing::ValuesIn(targets_and_scalar()), ::testing::ValuesIn(kLaneCases)),
                         [](const auto& info) {
                             return target_label(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velora
