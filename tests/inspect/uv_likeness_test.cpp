// Whether a pass looks like UV coordinates: rendered screens do, at every
// depth and size, with grain and tiling; photographs, grey pictures, flat
// frames and values far outside any texture do not.
// Narrow a failure with --gtest_filter='*UVLikeness*'.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "inspect/screen_pass.h"
#include "inspect/uv_likeness.h"

namespace velora {
namespace {

struct LikenessCase {
    const char* name;
    test::ScreenSpec screen;
    // Replaces the screen's straight U and V where covered: 'n' noise like a
    // photograph's, 'g' one grey gradient in both, 'c' a constant; 0 keeps them.
    char picture;
    const char* starts;  // how the doubt begins; empty: none
};

class UVLikenessTable : public ::testing::TestWithParam<LikenessCase> {};

TEST_P(UVLikenessTable, Judges) {
    const LikenessCase& c = GetParam();
    test::ScreenPass pass(c.screen);
    UVSource source;
    if (c.picture == 0) {
        const PixelView view = pass.image.view();
        source.u = channel_plane(view, 1), source.v = channel_plane(view, 2), source.mask = channel_plane(view, 3);
    } else {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(0.1f, 0.9f);
        for (size_t i = 0; i < pass.channel_u.size(); ++i) {
            const float m = pass.channel_mask[i];
            const float g = static_cast<float>(i % static_cast<size_t>(c.screen.width)) / c.screen.width;
            const float u = c.picture == 'n' ? noise(rng) : c.picture == 'g' ? g : 0.5f;
            const float v = c.picture == 'n' ? noise(rng) : u;
            pass.channel_u[i] = u * m, pass.channel_v[i] = v * m;
        }
        source.u = pass.float_plane(pass.channel_u), source.v = pass.float_plane(pass.channel_v);
        source.mask = pass.float_plane(pass.channel_mask);
    }
    const UVLikeness got = judge_uv_likeness(source, MaskFrom::BlueChannel);
    EXPECT_EQ(got.not_uv.rfind(c.starts, 0), 0u) << got.not_uv;
    if (*c.starts == 0) {
        EXPECT_EQ(got.not_uv, "");
    }
}

test::ScreenSpec screen(PixelDepth depth, int32_t w = 64, int32_t h = 48) {
    test::ScreenSpec s;
    s.depth = depth, s.width = w, s.height = h;
    s.x0 = 0.3 * w, s.x1 = 0.9 * w, s.y0 = 0.1 * h, s.y1 = 0.95 * h;
    return s;
}

test::ScreenSpec with(test::ScreenSpec s, double grain, double u_hi = 1.0, double v_hi = 1.0) {
    s.grain = grain, s.u_hi = u_hi, s.v_hi = v_hi;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UVLikenessTable,
    ::testing::Values(LikenessCase{"float_screen", screen(PixelDepth::Float32), 0, ""},
                      LikenessCase{"eight_bit_screen", screen(PixelDepth::Bits8), 0, ""},
                      LikenessCase{"sixteen_bit_screen", screen(PixelDepth::Bits16), 0, ""},
                      LikenessCase{"large_screen_on_a_grid", screen(PixelDepth::Bits8, 1500, 900), 0, ""},
                      LikenessCase{"grainy_screen", with(screen(PixelDepth::Float32), 0.0015), 0, ""},
                      LikenessCase{"tiled_four_times", with(screen(PixelDepth::Float32), 0.0, 4.0, 4.0), 0, ""},
                      LikenessCase{"too_small_to_tell", screen(PixelDepth::Float32, 8, 6), 'n', ""},
                      LikenessCase{"photograph", screen(PixelDepth::Float32), 'n', "no smooth gradients"},
                      LikenessCase{"grey_picture", screen(PixelDepth::Float32), 'g', "U and V are equal in"},
                      LikenessCase{"flat_frame", screen(PixelDepth::Float32), 'c', "no gradients at all"},
                      LikenessCase{"far_outside_any_texture", with(screen(PixelDepth::Float32), 0.0, 400.0, 300.0), 0,
                                   "U or V lies beyond -10 to 11"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
