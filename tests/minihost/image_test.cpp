// Images in the host's layout: the rescale between depths (16-bit white is
// 32768) and the box downsample a host applies below full resolution.
// Narrow a failure with --gtest_filter='Convert.*' (or Resample, Image).
#include <gtest/gtest.h>

#include <cmath>

#include "minihost/image.h"

namespace velora::minihost {
namespace {

// One number stored in channel 1 of a single pixel, and what must be read back after the
// conversion. Both numbers are in the units of their own depth, so white is 255 at 8 bits, 32768
// at 16 bits and 1.0 in float.
struct ConvertCase {
    const char* name;
    Depth from;
    double stored;
    Depth to;
    double expected;
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, RescalesThroughWhite) {
    const ConvertCase& c = GetParam();
    Image img(1, 1, c.from);
    img.set(0, 0, 1, c.stored);
    const Image out = img.converted(c.to);
    ASSERT_EQ(out.depth(), c.to);
    // The float result went through a 32-bit float, and 0.2 has no exact form there, so both sides
    // are narrowed and compared with a tolerance. Integer depths must match exactly, which pins
    // the rounding.
    if (c.to == Depth::Float32) EXPECT_FLOAT_EQ(static_cast<float>(out.get(0, 0, 1)), static_cast<float>(c.expected));
    else EXPECT_EQ(out.get(0, 0, 1), c.expected);
}

// A value converts as stored / white of the old depth * white of the new one, then rounds and
// clamps if the target is an integer depth: 16384 / 32768 * 255 = 127.5 becomes 128. Float targets
// keep numbers above white and below zero.
const ConvertCase kConvertCases[] = {
    {"white8_to_16", Depth::Bits8, 255, Depth::Bits16, 32768},
    {"mid8_to_16", Depth::Bits8, 128, Depth::Bits16, 16448},  // 16448.25
    {"white16_to_8", Depth::Bits16, 32768, Depth::Bits8, 255},
    {"half16_to_8_rounds_up", Depth::Bits16, 16384, Depth::Bits8, 128},  // 127.5
    {"over_white16_to_8_clamps", Depth::Bits16, 65535, Depth::Bits8, 255},
    {"over_white16_to_float_keeps", Depth::Bits16, 65535, Depth::Float32, 65535.0 / 32768.0},
    {"float_over_one_to_16_clamps", Depth::Float32, 1.5, Depth::Bits16, 32768},
    {"float_negative_to_8", Depth::Float32, -0.2, Depth::Bits8, 0},
    {"float_nan_to_16", Depth::Float32, std::nan(""), Depth::Bits16, 0},
    {"eight_to_float", Depth::Bits8, 51, Depth::Float32, 0.2},
    {"float_to_float_unclamped", Depth::Float32, -3.25, Depth::Float32, -3.25},
};
// The name becomes the test's suffix, so gtest needs it unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Image, Convert, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResampleCase {
    const char* name;
    Depth depth;
    std::vector<double> red;  // row by row
    int32_t width;
    Scale sx;
    Scale sy;
    std::vector<double> expected;
    int32_t expected_width;
};

class Resample : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resample, AveragesTheSourcePixelsEachResultPixelCovers) {
    const ResampleCase& c = GetParam();
    // The height follows from the data, so the length of red must be a multiple of width.
    const int32_t h = static_cast<int32_t>(c.red.size()) / c.width;
    Image img(c.width, h, c.depth);
    for (int32_t i = 0; i < static_cast<int32_t>(c.red.size()); ++i)
        img.set(i % c.width, i / c.width, 1, c.red[static_cast<size_t>(i)]);
    const Image out = img.resampled(c.sx, c.sy);
    // These two checks stop the test on failure because the loop divides by the output's width.
    // With the width fixed, the pixel count fixes the height too.
    ASSERT_EQ(out.width(), c.expected_width);
    ASSERT_EQ(out.width() * out.height(), static_cast<int32_t>(c.expected.size()));
    for (int32_t i = 0; i < static_cast<int32_t>(c.expected.size()); ++i)
        EXPECT_EQ(out.get(i % out.width(), i / out.width(), 1), c.expected[static_cast<size_t>(i)]) << i;
}

// In half_both the first result covers 0, 10, 40 and 50, mean 25, and the second 20, 30, 60 and
// 70, mean 45. With an odd width the last box holds one source pixel and is averaged over that one
// alone, so 20 stays 20.
const ResampleCase kResampleCases[] = {
    {"half_both", Depth::Bits8, {0, 10, 20, 30, 40, 50, 60, 70}, 4, {1, 2}, {1, 2}, {25, 45}, 2},
    {"half_x_only", Depth::Bits8, {0, 10, 20, 30}, 4, {1, 2}, {1, 1}, {5, 25}, 2},
    {"odd_width_last_pixel_alone", Depth::Bits8, {0, 10, 20}, 3, {1, 2}, {1, 1}, {5, 20}, 2},
    {"third", Depth::Bits8, {3, 6, 9, 30, 60, 90}, 6, {1, 3}, {1, 1}, {6, 60}, 2},
    {"halves_round_up_16", Depth::Bits16, {1, 2}, 2, {1, 2}, {1, 1}, {2}, 1},
    {"float_mean_exact", Depth::Float32, {0.25, 0.5}, 2, {1, 2}, {1, 1}, {0.375}, 1},
    {"double_picks_nearest", Depth::Bits8, {10, 20}, 2, {2, 1}, {1, 1}, {10, 10, 20, 20}, 4},
    {"full_is_a_copy", Depth::Bits8, {1, 2, 3}, 3, {1, 1}, {1, 1}, {1, 2, 3}, 3},
};
INSTANTIATE_TEST_SUITE_P(Image, Resample, ::testing::ValuesIn(kResampleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Image, ScaledLengthRoundsUp) {
    EXPECT_EQ(scaled_length(101, {1, 2}), 51);
    EXPECT_EQ(scaled_length(100, {1, 2}), 50);
    EXPECT_EQ(scaled_length(10, {1, 3}), 4);
    // A zero on either side of the scale gives length 0; a zero denominator must not reach a
    // division.
    EXPECT_EQ(scaled_length(10, {0, 1}), 0);
    EXPECT_EQ(scaled_length(10, {1, 0}), 0);
}

TEST(Image, RowPaddingWidensRowsAndCropKeepsPixels) {
    Image img(3, 2, Depth::Bits16, 2);
    // Padding counts in pixels: 3 + 2 = 5 pixels of four 16-bit channels, 8 bytes each.
    EXPECT_EQ(img.row_bytes(), 5 * 8);
    img.set_pixel(2, 1, 1, 2, 3, 4);
    // The crop is clipped to the 3 × 2 image, leaving {1, 1, 3, 2}. Source pixel (2, 1) therefore
    // lands at (1, 0), in rows without the old padding.
    const Image c = img.cropped({1, 1, 5, 5}, 0);
    ASSERT_EQ(c.width(), 2);
    ASSERT_EQ(c.height(), 1);
    EXPECT_EQ(c.row_bytes(), 2 * 8);
    EXPECT_EQ(c.get(1, 0, 3), 4);
    EXPECT_TRUE(img.cropped({5, 5, 9, 9}).empty());
}

TEST(Image, StoringOutOfRangeNumbersIsSafe) {
    Image f(1, 1, Depth::Float32);
    // 1e300 is beyond a float's range and has to read back as infinity, while the 8-bit image
    // below clamps it to 255 and turns NaN into 0.
    f.set(0, 0, 0, 1e300);
    EXPECT_TRUE(std::isinf(f.get(0, 0, 0)));
    Image b(1, 1, Depth::Bits8);
    b.set(0, 0, 0, 1e300);
    EXPECT_EQ(b.get(0, 0, 0), 255);
    b.set(0, 0, 0, std::nan(""));
    EXPECT_EQ(b.get(0, 0, 0), 0);
}

}  // namespace
}  // namespace velora::minihost
