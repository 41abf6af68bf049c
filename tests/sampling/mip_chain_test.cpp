// The mip chain's sizes and premultiplied levels; narrow with --gtest_filter='*Mip*'.
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sampling/mip_chain.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// The four floats of stored texel (x, y).
Rgba texel(const MipChain::Level& l, int32_t x, int32_t y) {
    const float* p = l.pixels.data() + (static_cast<size_t>(y) * l.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<std::pair<int, int>> sizes(const MipChain& c) {
    std::vector<std::pair<int, int>> out;
    for (const MipChain::Level& l : c.levels) {
        out.emplace_back(l.width, l.height);
        EXPECT_EQ(l.pixels.size(), static_cast<size_t>(l.width) * l.height * 4);
    }
    return out;
}

// ---- level sizes ------------------------------------------------------------

struct SizeCase {
    const char* name;
    double extent_x, extent_y;
    int32_t width, height;  // the recorded grid
    std::vector<std::pair<int, int>> levels;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MipSizes : public ::testing::TestWithParam<SizeCase> {};

// Only the extents decide the sizes; the view can be absent.
TEST_P(MipSizes, HalveRoundingUpToOneByOne) {
    const SizeCase& c = GetParam();
    Texture t;
    t.extent_x = c.extent_x;
    t.extent_y = c.extent_y;
    MipChain chain;
    chain.build(t);
    EXPECT_EQ(chain.width, c.width);
    EXPECT_EQ(chain.height, c.height);
    EXPECT_EQ(sizes(chain), c.levels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MipSizes,
    ::testing::Values(
        SizeCase{"s640x480",
                 640,
                 480,
                 640,
                 480,
                 {{320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 8}, {5, 4}, {3, 2}, {2, 1}, {1, 1}}},
        SizeCase{"s1920x1080",
                 1920,
                 1080,
                 1920,
                 1080,
                 {{960, 540},
                  {480, 270},
                  {240, 135},
                  {120, 68},
                  {60, 34},
                  {30, 17},
                  {15, 9},
                  {8, 5},
                  {4, 3},
                  {2, 2},
                  {1, 1}}},
        SizeCase{"s5x3", 5, 3, 5, 3, {{3, 2}, {2, 1}, {1, 1}}}, SizeCase{"s4x1", 4, 1, 4, 1, {{2, 1}, {1, 1}}},
        SizeCase{"fractional_extent_rounds_up", 4.5, 1.0000001, 5, 1, {{3, 1}, {2, 1}, {1, 1}}},
        SizeCase{"one_by_one_stores_nothing", 0.7, 1.0, 1, 1, {}},
        SizeCase{"empty_grid_stores_nothing", 1e-6, 0.0, 0, 0, {}},
        SizeCase{"nan_extent_is_empty", std::numeric_limits<double>::quiet_NaN(), 1.0, 0, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- texel values -------------------------------------------------------------

class MipPremultiply : public ::testing::TestWithParam<PixelDepth> {};

// An opaque red texel beside a transparent green one: the green is multiplied
// by alpha 0 before averaging, and the single row is counted twice.
TEST_P(MipPremultiply, TwoByOneRedAndTransparentGreen) {
    TestImage img(2, 1, GetParam());
    img.set_argb(0, 0, 1.0, 1.0, 0.0, 0.0);
    img.set_argb(1, 0, 0.0, 0.0, 1.0, 0.0);
    MipChain chain;
    chain.build(img.texture());
    ASSERT_EQ(sizes(chain), (std::vector<std::pair<int, int>>{{1, 1}}));
    const Rgba t = texel(chain.levels[0], 0, 0);
    EXPECT_FLOAT_EQ(t.r, 0.5f);
    EXPECT_EQ(t.g, 0.0f);
    EXPECT_EQ(t.b, 0.0f);
    EXPECT_FLOAT_EQ(t.a, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Depths, MipPremultiply,
                         ::testing::Values(PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8),
                         [](const auto& info) { return std::string(test::depth_name(info.param)); });

// Opaque float texels whose red is the column and green the row, so a box
// average names the source texels it took.
TestImage ramp(int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0) {
    TestImage img(w, h, PixelDepth::Float32, ox, oy);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img.set_argb(x, y, 1.0, x, y, 0.0);
    return img;
}

TEST(MipChain, OddSizesRepeatTheEdge) {
    // 3 x 3: level 1 is 2 x 2 and its texel (1, 1) reads source (2, 2) four times.
    TestImage img = ramp(3, 3);
    MipChain chain;
    chain.build(img.texture());
    ASSERT_EQ(chain.levels.size(), 2u);
    const MipChain::Level& l1 = chain.levels[0];
    EXPECT_EQ(texel(l1, 1, 1).r, 2.0f);
    EXPECT_EQ(texel(l1, 1, 1).g, 2.0f);
    EXPECT_EQ(texel(l1, 0, 0).r, 0.5f);  // columns 0 and 1
    EXPECT_EQ(texel(l1, 1, 0).r, 2.0f);  // column 2 twice
    EXPECT_EQ(texel(l1, 1, 0).g, 0.5f);  // rows 0 and 1
    // Level 2 averages level 1 as stored: (0.5 + 2 + 0.5 + 2) / 4.
    EXPECT_EQ(texel(chain.levels[1], 0, 0).r, 1.25f);
    EXPECT_EQ(texel(chain.levels[1], 0, 0).a, 1.0f);
}

TEST(MipChain, LaterLevelsAverageTheStoredLevel) {
    // 5 x 3 -> 3 x 2 -> 2 x 1 -> 1 x 1, red = column.
    TestImage img = ramp(5, 3);
    MipChain chain;
    chain.build(img.texture());
    ASSERT_EQ(chain.levels.size(), 3u);
    const MipChain::Level& l1 = chain.levels[0];
    const float l1_cols[3] = {0.5f, 2.5f, 4.0f};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(texel(l1, x, 0).r, l1_cols[x]) << x;
    EXPECT_EQ(texel(l1, 0, 1).g, 2.0f);  // the last row alone
    const MipChain::Level& l2 = chain.levels[1];
    EXPECT_EQ(texel(l2, 0, 0).r, 1.5f);   // (0.5 + 2.5) / 2
    EXPECT_EQ(texel(l2, 1, 0).r, 4.0f);   // column 2 of level 1 repeated
    EXPECT_EQ(texel(l2, 0, 0).g, 1.25f);  // level 1 rows (0.5, 2) averaged
    EXPECT_EQ(texel(chain.levels[2], 0, 0).r, 2.75f);
}

// Level 0's texel grid is the extent, not the view: where the view does not
// reach (here left of its origin and beyond its width), texels are
// transparent black in the averages.
TEST(MipChain, TexelsOutsideTheViewEnterAsTransparentBlack) {
    TestImage img(2, 2, PixelDepth::Float32, 2, 0);  // covers columns 2 and 3
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) img.set_argb(x, y, 1.0, 1.0, 1.0, 1.0);
    Texture t = img.texture();
    t.extent_x = 6;
    t.extent_y = 2;
    MipChain chain;
    chain.build(t);
    ASSERT_EQ(chain.levels[0].width, 3);
    EXPECT_EQ(texel(chain.levels[0], 0, 0).a, 0.0f);
    EXPECT_EQ(texel(chain.levels[0], 1, 0).a, 1.0f);
    EXPECT_EQ(texel(chain.levels[0], 1, 0).r, 1.0f);
    EXPECT_EQ(texel(chain.levels[0], 2, 0).a, 0.0f);
}

TEST(MipChain, SecondBuildReplacesTheContents) {
    TestImage big = ramp(8, 8);
    TestImage small(2, 1, PixelDepth::Float32);
    small.set_argb(0, 0, 1.0, 0.25, 0.0, 0.0);
    small.set_argb(1, 0, 1.0, 0.75, 0.0, 0.0);
    MipChain chain;
    chain.build(big.texture());
    ASSERT_EQ(chain.levels.size(), 3u);
    chain.build(small.texture());
    EXPECT_EQ(chain.width, 2);
    EXPECT_EQ(chain.height, 1);
    ASSERT_EQ(sizes(chain), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(texel(chain.levels[0], 0, 0).r, 0.5f);
    // And down to nothing: a 1 x 1 texture leaves no level behind.
    Texture one;
    one.extent_x = one.extent_y = 1.0;
    chain.build(one);
    EXPECT_TRUE(chain.levels.empty());
    EXPECT_EQ(chain.width, 1);
}

// A level too large to describe is reported as out of memory too, not as a
// length error the render would not recognise.
TEST(MipChain, UnrepresentableLevelIsOutOfMemory) {
    Texture t;
    t.extent_x = 2e9;
    t.extent_y = 2e9;
    MipChain chain;
    EXPECT_THROW(chain.build(t), std::bad_alloc);
    EXPECT_TRUE(chain.levels.empty());
}

}  // namespace
}  // namespace velora

namespace velora {
namespace {

// The build in steps, each level's rows filled in any order (as threads
// fill them), makes the chain build() makes, bit for bit; and a rebuild in
// steps drops what the chain held, a level left unfinished included.
TEST(MipChain, BuiltInStepsRowsInAnyOrderEqualsOneBuild) {
    test::TestImage img(37, 23, PixelDepth::Bits16, 2, -1);
    for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) img.set_argb(x, y, (x * y % 5) / 4.0, x / 37.0, y / 23.0, (x + y) % 2);
    Texture t = img.texture();
    t.extent_x = 40.5;  // a grid beyond the view
    MipChain whole;
    whole.build(t);

    MipChain stepped;
    stepped.begin(t);
    ASSERT_TRUE(stepped.next_level());  // left unfinished: the next begin() drops it
    stepped.begin(t);
    while (stepped.next_level()) {
        const int32_t rows = stepped.next_level_rows();
        for (int32_t r = rows - 1; r >= 0; r -= 2) stepped.fill_rows(t, r, r + 1);
        for (int32_t r = rows - 2; r >= 0; r -= 2) stepped.fill_rows(t, r, r + 1);
        stepped.finish_level();
    }
    ASSERT_EQ(stepped.levels.size(), whole.levels.size());
    for (size_t k = 0; k < whole.levels.size(); ++k) {
        EXPECT_EQ(stepped.levels[k].width, whole.levels[k].width);
        EXPECT_EQ(stepped.levels[k].height, whole.levels[k].height);
        EXPECT_TRUE(stepped.levels[k].pixels == whole.levels[k].pixels) << "level " << k + 1;
    }
}

}  // namespace
}  // namespace velora
