// The mip chain's levels are built in vector lanes where they can be. At every
// instruction set the machine has, every level must hold exactly what the
// scalar rule writes with the lanes off, bit for bit: at every depth, at odd
// sizes and widths around the lane counts, over views that cover the grid
// only in part (or lie past it), with padded rows, and with NaN, infinite,
// negative, huge and tiny floats. A NaN matches any NaN: which operand's NaN
// a sum of two NaNs carries (and so its sign) follows the order the compiler
// gives a commutative operation's operands, in the scalar code as in the
// lanes, and no rule of the level fixes it.
// Narrow a failure with --gtest_filter='*MipLanes*<target>*<case>*'.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "base/lane_targets.h"
#include "sampling/mip_chain.h"
#include "sampling/mip_chain_lanes.h"

namespace velora {
namespace {

// Every instruction set the lanes run on here, then -1: the lanes off.
std::vector<int64_t> targets_and_scalar() {
    std::vector<int64_t> t = detail::lane_targets(detail::LaneFamily::MipChain);
    t.push_back(-1);
    return t;
}

std::string target_label(int64_t t) { return t == -1 ? std::string("scalar") : detail::lane_target_name(t); }

struct ForcedTarget {
    explicit ForcedTarget(int64_t t) { detail::force_lane_target(detail::LaneFamily::MipChain, t); }
    ~ForcedTarget() { detail::force_lane_target(detail::LaneFamily::MipChain, 0); }
};

struct LaneCase {
    const char* name;
    PixelDepth depth;
    int32_t view_w, view_h;  // the texture's pixels
    int32_t origin_x, origin_y;
    double extent_x, extent_y;  // the texel grid; 0 takes the view's size
    int32_t pad;                // bytes after each row
    bool strays;                // floats: NaN, infinities, negatives, huge, tiny
};

void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

// A texture of the case with pseudo-random codes (or floats).
struct Pixels {
    std::vector<unsigned char> bytes;
    Texture texture;

    explicit Pixels(const LaneCase& c) {
        const int64_t cs = channel_size(c.depth);
        const int64_t row = c.view_w * 4 * cs + c.pad;
        bytes.assign(static_cast<size_t>(row * c.view_h), 0);  // no slack: an overread is out of bounds
        uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(c.view_w * 131 + c.view_h);
        const auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        const float strays[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                -0.0f,
                                -0.75f,
                                3.0e38f,
                                1.0e-40f,
                                std::numeric_limits<float>::denorm_min()};
        for (int32_t y = 0; y < c.view_h; ++y)
            for (int32_t i = 0; i < c.view_w * 4; ++i) {
                unsigned char* p = bytes.data() + y * row + i * cs;
                const uint32_t r = next();
                if (c.depth == PixelDepth::Float32) {
                    float f = static_cast<float>(r % 100003) / 65536.0f;
                    if (c.strays && r % 7 == 0) f = strays[(r >> 3) % 8];
                    std::memcpy(p, &f, 4);
                } else if (c.depth == PixelDepth::Bits16) {
                    const uint16_t v = static_cast<uint16_t>(r % 3 == 0 ? r % 32769 : r);  // beyond 32768 too
                    std::memcpy(p, &v, 2);
                } else {
                    *p = static_cast<unsigned char>(r);
                }
            }
        texture.data = bytes.data();
        texture.row_bytes = row;
        texture.width = c.view_w;
        texture.height = c.view_h;
        texture.origin_x = c.origin_x;
        texture.origin_y = c.origin_y;
        texture.depth = c.depth;
        texture.extent_x = c.extent_x > 0 ? c.extent_x : c.view_w;
        texture.extent_y = c.extent_y > 0 ? c.extent_y : c.view_h;
    }
};

// The same bits, or NaN on both sides.
bool same_texel(const float* a, const float* b) {
    for (int c = 0; c < 4; ++c)
        if (std::memcmp(a + c, b + c, sizeof(float)) != 0 && !(std::isnan(a[c]) && std::isnan(b[c]))) return false;
    return true;
}

class MipLanes : public ::testing::TestWithParam<std::tuple<int64_t, LaneCase>> {};

TEST_P(MipLanes, LevelsMatchTheScalarRuleBitForBit) {
    const auto& [target, c] = GetParam();
    const Pixels px(c);
    MipChain want;
    {
        const ForcedTarget off(-1);
        want.build(px.texture);
    }
    MipChain got;
    {
        const ForcedTarget at(target);
        // In row bands of three, as the host's threads fill them.
        got.begin(px.texture);
        while (got.next_level()) {
            for (int32_t y = 0; y < got.next_level_rows(); y += 3) got.fill_rows(px.texture, y, y + 3);
            got.finish_level();
        }
    }
    ASSERT_EQ(got.levels.size(), want.levels.size());
    ASSERT_FALSE(want.levels.empty());
    for (size_t k = 0; k < want.levels.size(); ++k) {
        const MipChain::Level& g = got.levels[k];
        const MipChain::Level& w = want.levels[k];
        ASSERT_EQ(g.width, w.width);
        ASSERT_EQ(g.height, w.height);
        for (int32_t y = 0; y < w.height; ++y)
            for (int32_t x = 0; x < w.width; ++x) {
                const float* a = g.pixels.data() + (static_cast<int64_t>(y) * w.width + x) * 4;
                const float* b = w.pixels.data() + (static_cast<int64_t>(y) * w.width + x) * 4;
                ASSERT_TRUE(same_texel(a, b))
                    << "level " << k + 1 << " texel (" << x << ", " << y << "): " << a[0] << " " << a[1] << " " << a[2]
                    << " " << a[3] << " against " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
            }
    }
}

const LaneCase kLaneCases[] = {
    {"hd_8bit", PixelDepth::Bits8, 1920, 1080, 0, 0, 0, 0, 0, false},
    {"odd_8bit", PixelDepth::Bits8, 131, 77, 0, 0, 0, 0, 0, false},
    {"odd_16bit", PixelDepth::Bits16, 131, 77, 0, 0, 0, 0, 0, false},
    {"odd_float", PixelDepth::Float32, 131, 77, 0, 0, 0, 0, 0, false},
    {"float_strays", PixelDepth::Float32, 203, 61, 0, 0, 0, 0, 0, true},
    {"widths_around_lanes_8bit", PixelDepth::Bits8, 33, 5, 0, 0, 0, 0, 0, false},
    {"widths_around_lanes_float", PixelDepth::Float32, 65, 4, 0, 0, 0, 0, 0, true},
    {"padded_rows_16bit", PixelDepth::Bits16, 100, 40, 0, 0, 0, 0, 6, false},
    {"padded_rows_8bit", PixelDepth::Bits8, 97, 30, 0, 0, 0, 0, 3, false},
    {"view_inside_grid_odd_origin", PixelDepth::Bits8, 70, 30, 3, 5, 90, 41, 0, false},
    {"view_inside_grid_even_origin", PixelDepth::Float32, 70, 30, 4, 2, 101, 40, 0, true},
    {"view_past_grid_negative_origin", PixelDepth::Bits16, 120, 50, -7, -3, 100, 45, 0, false},
    {"view_narrower_than_a_pair", PixelDepth::Bits8, 1, 40, 9, 0, 64, 40, 0, false},
    {"view_off_the_grid", PixelDepth::Float32, 40, 40, 200, 0, 64, 40, 0, false},
    {"one_row", PixelDepth::Bits8, 300, 1, 0, 0, 0, 0, 0, false},
    {"one_column", PixelDepth::Float32, 1, 300, 0, 0, 0, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Targets, MipLanes,
                         ::testing::Combine(::testing::ValuesIn(targets_and_scalar()), ::testing::ValuesIn(kLaneCases)),
                         [](const auto& info) {
                             return target_label(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velora
