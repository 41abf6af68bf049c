// Plane and pixel views: decoding and the reads outside or without a view; narrow with --gtest_filter='*Decode*' (or
// PlaneRead, PixelRead).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/views.h"
#include "support/test_image.h"

namespace velora {
namespace {

using test::TestImage;

// The stored value is a double so that one table can hold integer codes up to 65535 and float
// samples alike without rounding.
struct DecodeCase {
    const char* name;
    PixelDepth depth;
    double stored;  // raw code (integer depths) or float value
    // Compared with exact equality, so a row must give the very float the decoder computes: 128 is
    // written as a product with the scale factor, since 128 / 255 may round differently.
    float expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// Writes and reads back channel 1 of a single pixel, so only the depth's decoding can alter the
// value.
TEST_P(Decode, OneChannel) {
    const DecodeCase& c = GetParam();
    TestImage img(1, 1, c.depth);
    img.set_raw(0, 0, 1, c.stored);
    EXPECT_EQ(read_plane(img.plane(1), 0, 0), c.expected);
}

// In 16 bits white is 32768, not the largest code, so 65535 must decode to about 1.99997 without
// clamping, and code 1 to 1 / 32768.
INSTANTIATE_TEST_SUITE_P(Depths, Decode,
                         ::testing::Values(DecodeCase{"b16_white", PixelDepth::Bits16, 32768, 1.0f},
                                           DecodeCase{"b16_max", PixelDepth::Bits16, 65535, 65535.0f / 32768.0f},
                                           DecodeCase{"b16_one", PixelDepth::Bits16, 1, 0.000030517578125f},
                                           DecodeCase{"b8_white", PixelDepth::Bits8, 255, 1.0f},
                                           DecodeCase{"b8_128", PixelDepth::Bits8, 128, 128.0f * 0.003921569f},
                                           DecodeCase{"f32_above_one", PixelDepth::Float32, 1.75, 1.75f},
                                           DecodeCase{"f32_negative", PixelDepth::Float32, -3.5, -3.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Kept out of the table because NaN never compares equal, even to itself.
TEST(Decode, FloatNaNPassesThrough) {
    TestImage img(1, 1, PixelDepth::Float32);
    img.set_raw(0, 0, 2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(read_plane(img.plane(2), 0, 0)));
}

TEST(Decode, UnknownDepthDecodesAsEightBit) {
    TestImage img(1, 1, PixelDepth::Bits8);
    img.set_raw(0, 0, 1, 255);
    PlaneView p = img.plane(1);
    // Only the view's depth changes; the pixel is still stored as eight bits, so its 255 must come
    // back as 1.
    p.depth = static_cast<PixelDepth>(7);
    EXPECT_EQ(read_plane(p, 0, 0), 1.0f);
    PixelView v = img.view();
    v.depth = static_cast<PixelDepth>(-1);
    EXPECT_EQ(read_pixel(v, 0, 0).r, 1.0f);
}

// A 3 x 2 plane at origin (10, 20) whose values identify the pixel.
class PlaneRead : public ::testing::TestWithParam<PixelDepth> {
protected:
    TestImage img{3, 2, GetParam(), 10, 20};
    void SetUp() override {
        // set_raw counts from the buffer's first pixel, not from the origin. The rows hold 1, 2, 3
        // and 11, 12, 13; as none is zero, a zero read means the view refused the coordinates.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) img.set_raw(c, r, 1, 10 * r + c + 1);
    }
    // Turns a stored code into the value a read should give, using the shared scale constants so
    // that exact comparison holds.
    float code(float v) const {
        if (GetParam() == PixelDepth::Float32) return v;
        return v * (GetParam() == PixelDepth::Bits16 ? kScale16 : kScale8);
    }
};

TEST_P(PlaneRead, AddressesByBufferCoordinates) {
    const PlaneView p = img.plane(1);
    EXPECT_EQ(read_plane(p, 10, 20), code(1));  // the first byte data points into
    EXPECT_EQ(read_plane(p, 12, 20), code(3));
    // Less the origin this is column 1, row 1, which holds 10 * 1 + 1 + 1 = 12.
    EXPECT_EQ(read_plane(p, 11, 21), code(12));
}

// The plane spans x 10 to 12 and y 20 to 21, and the first four reads each step one pixel over a
// different side. INT32_MIN less the origin's 10 does not fit in 32 bits.
TEST_P(PlaneRead, OutsideGivesZero) {
    const PlaneView p = img.plane(1);
    EXPECT_EQ(read_plane(p, 9, 20), 0.0f);
    EXPECT_EQ(read_plane(p, 13, 20), 0.0f);
    EXPECT_EQ(read_plane(p, 10, 19), 0.0f);
    EXPECT_EQ(read_plane(p, 10, 22), 0.0f);
    // Extreme coordinates cannot wrap around into the view.
    EXPECT_EQ(read_plane(p, std::numeric_limits<int32_t>::min(), 20), 0.0f);
    EXPECT_EQ(read_plane(p, std::numeric_limits<int32_t>::max(), 21), 0.0f);
}

TEST_P(PlaneRead, AbsentPlaneIsZeroEverywhere) {
    PlaneView p = img.plane(1);
    // Size and origin stay valid and this pixel holds 1, so a zero can come only from the null
    // pointer.
    p.data = nullptr;
    EXPECT_EQ(read_plane(p, 10, 20), 0.0f);
    PixelView v = img.view();
    v.data = nullptr;
    const Argb px = read_pixel(v, 11, 21);
    EXPECT_EQ(px.a + px.r + px.g + px.b, 0.0f);
}

TEST_P(PlaneRead, PixelReadUsesSameValidity) {
    const PixelView v = img.view();
    EXPECT_EQ(read_pixel(v, 11, 21).r, code(12));
    EXPECT_EQ(read_pixel(v, 13, 21).r, 0.0f);
    EXPECT_EQ(read_pixel(v, 9, 21).r, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Depths, PlaneRead,
                         ::testing::Values(PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8),
                         [](const auto& info) { return std::string(test::depth_name(info.param)); });

TEST(PixelRead, EightBitChannelOrderIsArgb) {
    TestImage img(1, 1, PixelDepth::Bits8);
    const unsigned char bytes[4] = {0x80, 0xFF, 0x00, 0x40};
    // Copied in directly, so the channel order is checked without relying on set_raw. The four
    // bytes differ, so any swap shows.
    std::memcpy(img.bytes.data(), bytes, 4);
    const Argb p = read_pixel(img.view(), 0, 0);
    EXPECT_FLOAT_EQ(p.a, 128 * kScale8);
    EXPECT_EQ(p.r, 1.0f);
    EXPECT_EQ(p.g, 0.0f);
    EXPECT_FLOAT_EQ(p.b, 64 * kScale8);
}

// The planes made over a view's channel and over floats read the pixels
// they are made over, at the view's or the given origin.
TEST(PlaneOf, ChannelAndFloats) {
    for (PixelDepth d : {PixelDepth::Bits8, PixelDepth::Bits16, PixelDepth::Float32}) {
        TestImage img(2, 2, d);
        img.origin_x = 5;
        img.origin_y = -3;
        img.set_raw(1, 1, 3, d == PixelDepth::Float32 ? 0.5 : 7);
        const PlaneView p = channel_plane(img.view(), 3);
        EXPECT_EQ(read_plane(p, 6, -2), read_pixel(img.view(), 6, -2).b);
        // Without this, two reads that both fell outside would agree at zero and pass.
        EXPECT_NE(read_plane(p, 6, -2), 0.0f);
        EXPECT_EQ(read_plane(p, 5, -3), 0.0f);
    }
    // No pixels: a plane of the same size without them.
    PixelView none;
    none.width = 4;
    const PlaneView empty = channel_plane(none, 2);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.width, 4);

    // Interleaved floats: the second of three a pixel.
    const float f[2 * 2 * 3] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Starting at f + 1 with a step of 3 floats, buffer pixel (0, 2) is column 1, row 1: element
    // (1 * 2 + 1) * 3 + 1 = 10.
    const PlaneView g = float_plane(f + 1, 2, 2, -1, 1, 3);
    EXPECT_EQ(read_plane(g, -1, 1), 1.0f);
    EXPECT_EQ(read_plane(g, 0, 1), 4.0f);
    EXPECT_EQ(read_plane(g, -1, 2), 7.0f);
    EXPECT_EQ(read_plane(g, 0, 2), 10.0f);
    // Column 2 is past the width; unchecked it would address element 13 of a 12-element array.
    EXPECT_EQ(read_plane(g, 1, 2), 0.0f);
}

}  // namespace
}  // namespace velora
