// Image files to and from host pixels: channel layouts, 16-bit rescaling, formats and read errors; narrow with
// --gtest_filter='*FileToHost*' (or ImageFiles, SixteenBit, ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include "cli/support/image_files.h"
#include "cli/support/temp_dir.h"
#include "imageio/image_file.h"

namespace velora::imageio {
namespace {

using test::make_stored;
using test::read_stored;
using test::TempDir;
using test::write_stored;

// NaN is unequal even to itself, so an expected NaN has to be checked with isnan or byte by byte;
// EXPECT_EQ would fail on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One sample conversion. The stored value is in codes of its own type, the expected one in host
// codes, where white is 255 at 8 bits, 32768 at 16 bits and 1.0 for floats.
struct ConvertCase {
    const char* name;
    double stored;
    StoredType from;
    PixelDepth to;
    double expected;
};

class FileToHost : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(FileToHost, Value) {
    const ConvertCase& c = GetParam();
    // The comparison is exact. For u8_to_float the expected value is 0.2f widened to double, so 51
    // / 255 must come back already rounded to float precision; a full double 0.2 would fail.
    EXPECT_EQ(file_to_host(c.stored, c.from, c.to), c.expected);
}

// Integer targets round to nearest: 32767 * 32768 / 65535 is 16383.75 and gives 16384. They also
// saturate, so 3.0 becomes 255 and -0.5 becomes 0, and NaN becomes 0. Floats kept as floats pass
// through unclamped, above white and below zero alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileToHost,
    ::testing::Values(ConvertCase{"u8_as_is", 200, StoredType::UInt8, PixelDepth::Bits8, 200},
                      ConvertCase{"u16_white_is_32768", 65535, StoredType::UInt16, PixelDepth::Bits16, 32768},
                      ConvertCase{"u16_half_rounds", 32767, StoredType::UInt16, PixelDepth::Bits16, 16384},
                      ConvertCase{"u16_one", 1, StoredType::UInt16, PixelDepth::Bits16, 1},    // 0.50001 rounds up
                      ConvertCase{"u16_three", 3, StoredType::UInt16, PixelDepth::Bits16, 2},  // 1.50002
                      ConvertCase{"u8_to_16", 255, StoredType::UInt8, PixelDepth::Bits16, 32768},
                      ConvertCase{"u8_to_float", 51, StoredType::UInt8, PixelDepth::Float32, 0.2f},
                      ConvertCase{"u16_to_8", 65535, StoredType::UInt16, PixelDepth::Bits8, 255},
                      ConvertCase{"float_as_is", 1.75, StoredType::Float, PixelDepth::Float32, 1.75},
                      ConvertCase{"float_negative_as_is", -2.5, StoredType::Float, PixelDepth::Float32, -2.5},
                      ConvertCase{"float_to_8_clamps", 3.0, StoredType::Float, PixelDepth::Bits8, 255},
                      ConvertCase{"float_to_16_negative", -0.5, StoredType::Float, PixelDepth::Bits16, 0},
                      ConvertCase{"float_nan_to_16", kNaN, StoredType::Float, PixelDepth::Bits16, 0},
                      ConvertCase{"float_half_to_16", 0.5, StoredType::Float, PixelDepth::Bits16, 16384}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of float_nan_to_16, where NaN becomes 0: a float host pixel can hold NaN, so it
// must not be replaced. It stands apart from the table because Value compares with EXPECT_EQ.
TEST(FileToHost, FloatNaNStaysNaNAtFloatDepth) {
    EXPECT_TRUE(std::isnan(file_to_host(kNaN, StoredType::Float, PixelDepth::Float32)));
}

// Every host 16-bit level survives the trip to a 16-bit file and back, and
// white lands on file white.
TEST(SixteenBit, EveryHostLevelRoundTrips) {
    // The range includes 32768, so there are 32769 levels. Going out multiplies by nearly 2: level
    // 1 lands near file value 2, which comes back as 1.00002 and rounds to 1. ASSERT stops at the
    // first bad level instead of reporting thousands.
    for (int h = 0; h <= 32768; ++h) {
        const double file = host_to_file(h, PixelDepth::Bits16, StoredType::UInt16);
        ASSERT_GE(file, 0);
        ASSERT_LE(file, 65535);
        ASSERT_EQ(file_to_host(file, StoredType::UInt16, PixelDepth::Bits16), h) << "level " << h;
    }
    EXPECT_EQ(host_to_file(32768, PixelDepth::Bits16, StoredType::UInt16), 65535);
    // A 16-bit host sample can hold codes above its white of 32768. They saturate at file white;
    // plain scaling would give about 79999, which does not fit in 16 bits.
    EXPECT_EQ(host_to_file(40000, PixelDepth::Bits16, StoredType::UInt16), 65535);
}

// A file value comes back within one code: the host holds half as many levels.
TEST(SixteenBit, EveryFileValueComesBackWithinOneCode) {
    // One code is the tightest bound that can hold: file value 1 becomes host level 1, and that
    // level goes back out near 2. The pass through the host is therefore lossless only when it
    // starts from host levels, as the test above does.
    for (int v = 0; v <= 65535; ++v) {
        const double h = file_to_host(v, StoredType::UInt16, PixelDepth::Bits16);
        ASSERT_LE(std::fabs(host_to_file(h, PixelDepth::Bits16, StoredType::UInt16) - v), 1.0) << v;
    }
}

// The output format expected for a path and a host depth: the sample type stored, whether the file
// gets an alpha channel, and whether float values have to be clamped to fit.
struct FormatCase {
    const char* name;
    const char* path;
    PixelDepth depth;
    StoredType stored;
    bool alpha;
    bool clamps;
};

class OutputFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormats, ByExtension) {
    const FormatCase& c = GetParam();
    // The test creates none of these files, so the answer has to come from the path's text and the
    // depth alone.
    const OutputFormat f = output_format(c.path, c.depth);
    EXPECT_EQ(f.stored, c.stored);
    EXPECT_EQ(f.alpha, c.alpha);
    EXPECT_EQ(f.clamps_float, c.clamps);
}

// The upper-case names check that case is ignored, and dir.x/a.tiff that a dot in a directory is
// not taken for the extension. Float pictures go to PNG, TIFF and JPEG as 8 bits with clamping. A
// 16-bit picture also drops to 8 bits in a JPEG, but is not reported as clamping, since its source
// is not float.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFormats,
    ::testing::Values(FormatCase{"exr_float", "a.exr", PixelDepth::Float32, StoredType::Float, true, false},
                      FormatCase{"exr_from_8", "a.EXR", PixelDepth::Bits8, StoredType::Float, true, false},
                      FormatCase{"png_16", "a.png", PixelDepth::Bits16, StoredType::UInt16, true, false},
                      FormatCase{"png_8", "a.png", PixelDepth::Bits8, StoredType::UInt8, true, false},
                      FormatCase{"png_float_clamps", "a.png", PixelDepth::Float32, StoredType::UInt8, true, true},
                      FormatCase{"tiff_16", "dir.x/a.tiff", PixelDepth::Bits16, StoredType::UInt16, true, false},
                      FormatCase{"tif_float_clamps", "a.tif", PixelDepth::Float32, StoredType::UInt8, true, true},
                      FormatCase{"jpeg_16", "a.jpeg", PixelDepth::Bits16, StoredType::UInt8, false, false},
                      FormatCase{"jpg_float_clamps", "a.JPG", PixelDepth::Float32, StoredType::UInt8, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFormats, UnknownExtensionIsAFileError) {
    EXPECT_THROW(output_format("a.bmp", PixelDepth::Bits8), FileError);
    EXPECT_THROW(output_format("noextension", PixelDepth::Bits8), FileError);
}

// An RGBA PNG with half-transparent pixels keeps its stored colour both ways:
// neither reading nor writing premultiplies or divides by alpha.
TEST(ImageFiles, PngAlphaIsNotConverted) {
    TempDir dir;
    auto src = make_stored(2, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    // Both pixels would give a conversion away. Premultiplying would turn 200 at alpha 128 into
    // about 100, and would wipe out the 40, 80, 120 stored under alpha 0, which no later division
    // could bring back.
    const double px[2][4] = {{200, 100, 50, 128}, {40, 80, 120, 0}};
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) src.at(x, 0, c) = px[x][c];
    write_stored(dir.file("in.png"), src);

    const FileImage file = read_image(dir.file("in.png"), "texture");
    EXPECT_EQ(file.stored, StoredType::UInt8);
    const Image host = to_host(file, PixelDepth::Bits8);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(host.get(x, 0, 0), px[x][3]);  // alpha first in host memory
        for (int c = 0; c < 3; ++c) EXPECT_EQ(host.get(x, 0, c + 1), px[x][c]);
    }

    write_image(dir.file("out.png"), host);
    const auto back = read_stored(dir.file("out.png"));
    // This must be an ASSERT: the loop below indexes four channels, which a file written without
    // alpha would not have.
    ASSERT_EQ(back.channels.size(), 4u);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(back.at(x, 0, c), px[x][c]) << x << "," << c;
}

// One pixel in a given channel layout. The values in pixel go with channels by index, so pixel
// must not be the longer list. The host result is listed alpha first.
struct LayoutCase {
    const char* name;
    const char* file;
    std::vector<std::string> channels;
    std::vector<double> pixel;  // one pixel as stored
    double argb[4];             // expected host 8-bit A, R, G, B
};

class ChannelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChannelLayout, ToHost) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    // The sample type follows the extension: floats for EXR, 8-bit codes for the rest. The test is
    // case sensitive, so a case's file name needs a lower-case .exr, and its pixel values must be
    // in the units of that type.
    const bool exr = std::string(c.file).ends_with(".exr");
    auto img = make_stored(1, 1, c.channels, exr ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    for (size_t i = 0; i < c.pixel.size(); ++i) img.at(0, 0, static_cast<int>(i)) = c.pixel[i];
    write_stored(dir.file(c.file), img);
    const Image host = to_host(read_image(dir.file(c.file), "texture"), PixelDepth::Bits8);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(host.get(0, 0, k), c.argb[k]) << "channel " << k;
}

// Grey is copied to red, green and blue. A missing alpha becomes opaque 255, while a missing
// colour becomes 0, as blue does for uv.R and uv.G. In exr_by_name the order B, A, G, R must not
// matter: R is 0.6 and gives 153, G is 0.4 and gives 102, B is 0.2 and gives 51.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelLayout,
    ::testing::Values(
        LayoutCase{"grey_png", "g.png", {"Y"}, {90}, {255, 90, 90, 90}},
        LayoutCase{"grey_alpha_png", "ga.png", {"Y", "A"}, {90, 30}, {30, 90, 90, 90}},
        LayoutCase{"rgb_png_gets_opaque_alpha", "rgb.png", {"R", "G", "B"}, {10, 20, 30}, {255, 10, 20, 30}},
        LayoutCase{"exr_by_name", "n.exr", {"B", "A", "G", "R"}, {0.2, 1.0, 0.4, 0.6}, {255, 153, 102, 51}},
        LayoutCase{"exr_layer_by_suffix", "uv.exr", {"uv.R", "uv.G"}, {1, 1}, {255, 255, 255, 0}},
        LayoutCase{"exr_without_colour_is_black", "z.exr", {"Z"}, {1}, {255, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFiles, ExrChannelsKeepNamesAndValues) {
    TempDir dir;
    auto img = make_stored(2, 1, {"uv.R", "uv.G", "uv.B", "Z"}, OIIO::TypeDesc::FLOAT);
    for (int c = 0; c < 4; ++c) {
        // Each channel gets values of its own, so swapped channels show up. The negative ones in
        // the second pixel would expose a clamp. All are exact in binary, so storing them as
        // floats loses nothing.
        img.at(0, 0, c) = 0.125 * (c + 1);
        img.at(1, 0, c) = -1.5 * (c + 1);
    }
    write_stored(dir.file("p.exr"), img);
    const FileImage file = read_image(dir.file("p.exr"), "UV pass");
    EXPECT_TRUE(file.has_named_channels());
    EXPECT_EQ(file.natural_depth(), PixelDepth::Float32);
    // EXR keeps channels in its own order; each keeps its name and values.
    const auto channels = named_channels(file);
    ASSERT_EQ(channels.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        const auto it = std::find_if(channels.begin(), channels.end(),
                                     [&](const NamedChannel& ch) { return ch.name == img.channels[c]; });
        // The iterator is dereferenced right below, so a missing name has to end the test here.
        ASSERT_NE(it, channels.end()) << img.channels[c];
        EXPECT_EQ(it->values[0], static_cast<float>(img.at(0, 0, c)));
        EXPECT_EQ(it->values[1], static_cast<float>(img.at(1, 0, c)));
    }
}

// A renderer's EXR may store a data window that is not the frame: cropped to
// where there are pixels, or reaching past it (overscan).
TEST(ImageFiles, ExrDataWindowIsPlacedInTheDisplayWindow) {
    TempDir dir;
    auto out = OIIO::ImageOutput::create(dir.file("crop.exr"));
    ASSERT_TRUE(out);
    out->threads(1);
    OIIO::ImageSpec spec(3, 2, 1, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"uv.R"};
    spec.x = 3, spec.y = 1;            // pixels (3..5, 1..2) ...
    spec.full_x = 0, spec.full_y = 0;  // ... of a 5 x 3 frame: column 5 is overscan
    spec.full_width = 5, spec.full_height = 3;
    const float values[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(out->open(dir.file("crop.exr"), spec) && out->write_image(OIIO::TypeDesc::FLOAT, values) &&
                out->close());

    const FileImage file = read_image(dir.file("crop.exr"), "UV pass");
    ASSERT_EQ(file.width, 5);
    ASSERT_EQ(file.height, 3);
    // The data window's rows are 1, 2, 3 and 4, 5, 6, starting at column 3 of row 1. Columns 3 and
    // 4 are inside the frame, so 1, 2, 4 and 5 are kept, while 3 and 6 fall in column 5 and are
    // dropped. Frame pixels that the data window does not cover read as 0.
    const float expected[3][5] = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 2}, {0, 0, 0, 4, 5}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(file.sample(x, y, 0), expected[y][x]) << x << "," << y;
}

// A data window that crosses the frame on every side and starts hundreds of
// rows above it: only its rows inside the frame are read, a block of the
// file's own at a time from the block that holds the frame's first row,
// with each pixel in its place, for scanline and tiled files of every kind of
// compression.
struct CrossingCase {
    const char* name;
    const char* compression;
    bool tiled;
};

class CrossingDataWindow : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(CrossingDataWindow, OnlyTheFramesRowsArePlaced) {
    const CrossingCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("crossing.exr");
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    out->threads(1);
    // Pixels (-2..9, -300..40) of an 8 x 48 frame at (0, 0).
    OIIO::ImageSpec spec(12, 341, 1, OIIO::TypeDesc::FLOAT);
    // DWA compression is lossy on colour channels such as R, G and B. Giving this channel one of
    // those names could break the exact comparison below.
    spec.channelnames = {"id"};
    spec.x = -2, spec.y = -300;
    spec.full_x = 0, spec.full_y = 0, spec.full_width = 8, spec.full_height = 48;
    spec.attribute("compression", c.compression);
    if (c.tiled) spec.tile_width = spec.tile_height = 16;
    // Each pixel says where it is.
    const auto id = [](int x, int y) { return static_cast<float>((x + 10) * 1000 + (y + 400)); };
    std::vector<float> values;
    for (int y = spec.y; y < spec.y + spec.height; ++y)
        for (int x = spec.x; x < spec.x + spec.width; ++x) values.push_back(id(x, y));
    ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close())
        << out->geterror();

    const FileImage file = read_image(path, "UV pass");
    ASSERT_EQ(file.width, 8);
    ASSERT_EQ(file.height, 48);
    // The data ends at row 40, so rows 41 to 47 of the frame must be 0. All eight columns lie
    // inside the data window.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(file.sample(x, y, 0), y <= 40 ? id(x, y) : 0.0f) << x << "," << y;
}

// The compression sets how many rows share a block: 1 with none, 16 for zip, 32 for piz, 256 for
// dwab. Frame row 0 is 300 rows into the data, so with zip it falls in the block that starts at
// row -12, and with dwab in the one that starts at row -44. A reader that took row 0 for the start
// of a block would shift the picture.
INSTANTIATE_TEST_SUITE_P(Layouts, CrossingDataWindow,
                         ::testing::Values(CrossingCase{"none", "none", false}, CrossingCase{"zip", "zip", false},
                                           CrossingCase{"piz", "piz", false}, CrossingCase{"dwab", "dwab", false},
                                           CrossingCase{"tiled_zip", "zip", true},
                                           CrossingCase{"tiled_dwaa", "dwaa", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFiles, SixteenBitPngKeepsHostLevels) {
    TempDir dir;
    Image host(3, 1, PixelDepth::Bits16);
    // The lowest level above black, one just over half, and white. Alpha gets the same value as
    // the colours, so a multiplication by alpha on the way out would turn level 1 into 0 and be
    // noticed.
    const double levels[3] = {1, 16385, 32768};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) host.set(x, 0, c, levels[x]);
    write_image(dir.file("a.png"), host);
    const FileImage file = read_image(dir.file("a.png"), "texture");
    EXPECT_EQ(file.stored, StoredType::UInt16);
    EXPECT_EQ(file.sample(2, 0, 0), 65535);
    const Image back = to_host(file, PixelDepth::Bits16);
    EXPECT_TRUE(back.same_pixels(host));
}

TEST(ImageFiles, ReadErrorsNameTheFile) {
    TempDir dir;
    const std::string missing = dir.file("nope.exr");
    try {
        read_image(missing, "UV pass");
        // FAIL records the failure and returns from the test, so reaching it cannot be mistaken
        // for the expected FileError.
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read UV pass '" + missing + "': no such file");
    }
    const std::string junk = dir.file("junk.png");
    {
        std::FILE* f = std::fopen(junk.c_str(), "w");
        std::fputs("not a picture", f);
        // Closing flushes the buffered text, so read_image finds the junk on disk rather than an
        // empty file.
        std::fclose(f);
    }
    try {
        read_image(junk, "texture");
        FAIL() << "no error";
    } catch (const FileError& e) {
        // Finding the text at position 0 makes this a starts-with check. The start, with the
        // caller's label and the path, is fixed; the reason after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("cannot read texture '" + junk + "': ", 0), 0u) << e.what();
    }
}

TEST(ImageFiles, UnsupportedSampleTypeIsAFileError) {
    TempDir dir;
    test::write_uint32_tiff(dir.file("wide.tif"));
    try {
        read_image(dir.file("wide.tif"), "texture");
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
    }
}

// The conversions of whole pictures run in bands of rows, one typed loop per
// pair of depths; they must give exactly what the per-sample rules give,
// edge values included (NaN, infinities, negatives, values above white,
// 16-bit 32768 and 65535, and alpha 0, fractional, white or NaN).
namespace banded {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Edge values of each stored type, cycled through the samples.
std::vector<double> edges(StoredType t) {
    switch (t) {
        case StoredType::UInt8: return {0, 1, 127, 128, 254, 255, 51};
        case StoredType::UInt16: return {0, 1, 3, 16384, 32767, 32768, 32769, 65534, 65535};
        // 3.0e38 is close to the largest float, 1e-40 is below the smallest normal one, and -0.0
        // equals 0.0 but has different bits, which the byte comparisons below can see.
        case StoredType::Float: return {0.0, 1.0, 0.5, -0.25, 1.5, 3.0e38, kNaN, kInf, -kInf, 1e-40, -0.0, 0.2};
    }
    // Each case above returns, so this is not reached for them. The callers take an index modulo
    // the list's size, so a new stored type needs a list that is not empty.
    return {};
}

// A file of `nch` channels, tall enough for several bands.
FileImage edge_file(StoredType t, int nch) {
    FileImage f;
    f.path = "edges";
    f.format = "png";  // channels by position
    f.width = 7;
    f.height = 37;
    f.stored = t;
    // The names come from a four-letter literal, so nch must be 1 to 4.
    for (int c = 0; c < nch; ++c) f.channels.push_back(std::string(1, "RGBA"[c]));
    const std::vector<double> v = edges(t);
    const size_t size = t == StoredType::UInt8 ? 1 : t == StoredType::UInt16 ? 2 : 4;
    const size_t n = static_cast<size_t>(f.width) * f.height * nch;
    // samples is a plain byte buffer, so its size is the number of samples times the bytes in
    // each. The wider types are copied in with memcpy because a sample cannot be assigned through
    // a byte pointer.
    f.samples.resize(n * size);
    for (size_t i = 0; i < n; ++i) {
        // Channel and pixel walk the list at different rates, so that every
        // colour value meets every alpha value.
        const double x = v[(i * 5 + i / nch) % v.size()];
        unsigned char* p = f.samples.data() + i * size;
        if (t == StoredType::UInt8) *p = static_cast<uint8_t>(x);
        else if (t == StoredType::UInt16) {
            const uint16_t u = static_cast<uint16_t>(x);
            std::memcpy(p, &u, 2);
        } else {
            const float g = static_cast<float>(x);
            std::memcpy(p, &g, 4);
        }
    }
    return f;
}

// to_host by the per-sample rules, one value at a time.
Image reference_to_host(const FileImage& file, PixelDepth depth, bool unpremultiply) {
    // The file's channel index for R, G, B and A in that order; a negative index means the file
    // has no such channel.
    const std::array<int, 4> src = colour_channels(file);
    Image out(file.width, file.height, depth);
    const double white = file_to_host(1.0, StoredType::Float, depth);
    const double file_white = file.stored == StoredType::UInt8    ? 255.0
                              : file.stored == StoredType::UInt16 ? 65535.0
                                                                  : 1.0;
    const bool divide = unpremultiply && src[3] >= 0;
    for (int32_t y = 0; y < file.height; ++y)
        for (int32_t x = 0; x < file.width; ++x) {
            // Without a division, alpha is set to file white, which makes the condition on the
            // colours below false, so one loop serves both modes.
            const double alpha = divide ? file.sample(x, y, src[3]) : file_white;
            for (int role = 0; role < 4; ++role) {
                if (src[role] < 0) {
                    // Roles run R, G, B, A but host memory is A, R, G, B, so role 0 goes to slot 1
                    // and role 3 wraps round to slot 0. An absent alpha is filled with white and
                    // an absent colour with 0.
                    out.set(x, y, (role + 1) % 4, role == 3 ? white : 0.0);
                    continue;
                }
                double stored = file.sample(x, y, src[role]);
                // Alpha itself is never divided. An alpha of 0, below 0 or NaN fails the first
                // comparison and leaves the colour as stored, and white needs no division. In 8
                // bits, 51 over alpha 127 gives 102.4 and then 102, while 128 over 127 gives 257
                // and is capped at 255. Integer colours are rounded here, in file codes, before
                // the depth conversion; leaving that out would change some results. Floats are
                // neither rounded nor capped.
                if (role < 3 && alpha > 0.0 && alpha != file_white) {
                    stored = stored * file_white / alpha;
                    if (file.stored != StoredType::Float) stored = std::min(std::round(stored), file_white);
                }
                out.set(x, y, (role + 1) % 4, file_to_host(stored, file.stored, depth));
            }
        }
    return out;
}

struct BandCase {
    const char* name;
    StoredType stored;
    int channels;
};

class BandedToHost : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandedToHost, EqualsThePerSampleRule) {
    const BandCase& c = GetParam();
    const FileImage file = edge_file(c.stored, c.channels);
    for (const PixelDepth depth : {PixelDepth::Float32, PixelDepth::Bits16, PixelDepth::Bits8})
        for (const bool unpremultiply : {false, true}) {
            // Names the depth and mode in any failure below, since one test case runs all six
            // combinations.
            SCOPED_TRACE(std::string(depth_name(depth)) + (unpremultiply ? ", unpremultiplied" : ""));
            const Image banded = to_host(file, depth, unpremultiply);
            const Image expected = reference_to_host(file, depth, unpremultiply);
            ASSERT_EQ(banded.width(), expected.width());
            ASSERT_EQ(banded.height(), expected.height());
            // Pixels are compared as bytes because the edge values include NaN and -0.0: a
            // comparison by value would reject two equal NaNs and accept 0.0 in place of -0.0.
            for (int32_t y = 0; y < file.height; ++y)
                for (int32_t x = 0; x < file.width; ++x)
                    ASSERT_EQ(std::memcmp(banded.pixel(x, y), expected.pixel(x, y), banded.pixel_bytes()), 0)
                        << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandedToHost,
    ::testing::Values(BandCase{"u8_rgba", StoredType::UInt8, 4}, BandCase{"u8_grey", StoredType::UInt8, 1},
                      BandCase{"u16_rgba", StoredType::UInt16, 4}, BandCase{"u16_grey_alpha", StoredType::UInt16, 2},
                      BandCase{"float_rgba", StoredType::Float, 4}, BandCase{"float_rgb", StoredType::Float, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A host picture at `depth` holding the edge values of that depth's codes
// (floats: the float edges) in every channel.
Image edge_picture(PixelDepth depth, int32_t width = 7, int32_t height = 45) {
    Image img(width, height, depth);
    // The list is picked by code range. At 16 bits that is the full UInt16 list, so the picture
    // also holds codes above the host's white of 32768, which a write has to clamp.
    const std::vector<double> v = edges(depth == PixelDepth::Float32  ? StoredType::Float
                                        : depth == PixelDepth::Bits16 ? StoredType::UInt16
                                                                      : StoredType::UInt8);
    for (int32_t y = 0; y < img.height(); ++y)
        for (int32_t x = 0; x < img.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (static_cast<size_t>(y) * img.width() + x) * 4 + c;
                double code = v[(i * 5 + i / 4) % v.size()];
                if (depth == PixelDepth::Bits16)
                    code = std::min(code, 65535.0);  // host codes above 32768 are "over white"
                img.set(x, y, c, code);
            }
    return img;
}

// One picture to write. The extension of file selects the format, alpha says how colours relate to
// alpha in the file, and the size defaults to a small picture.
struct WriteCase {
    const char* name;
    PixelDepth depth;
    const char* file;
    Alpha alpha;
    int32_t width = 7;  // 8192 wide: several bands of rows
    int32_t height = 45;
};

class BandedWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BandedWrite, StoresWhatThePerSampleRuleGives) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const Image img = edge_picture(c.depth, c.width, c.height);
    const OutputFormat fmt = output_format(dir.file(c.file), c.depth);
    // Works out on its own whether the colours are to be multiplied by alpha: when the case asks
    // for it, or when it leaves the choice to the file format and that format is premultiplied.
    const bool premultiply = c.alpha == Alpha::Premultiplied || (c.alpha == Alpha::FileConvention && fmt.premultiplied);
    const int64_t clamped = write_image(dir.file(c.file), img, WriteOptions{c.alpha});
    const auto back = read_stored(dir.file(c.file));
    ASSERT_EQ(back.channels.size(), fmt.alpha ? 4u : 3u);
    const double white = c.depth == PixelDepth::Float32 ? 1.0 : c.depth == PixelDepth::Bits16 ? 32768.0 : 255.0;
    int64_t outside = 0;
    for (int32_t y = 0; y < img.height(); ++y)
        for (int32_t x = 0; x < img.width(); ++x) {
            double n[4];  // R, G, B, A in 0..1
            // Host codes are brought to a scale where white is 1, alpha moving from slot 0 to the
            // end. Codes above white stay above 1: 65535 / 32768 is about 1.99997.
            for (int k = 0; k < 4; ++k) n[k] = img.get(x, y, (k + 1) % 4) / white;
            for (int role = 0; role < static_cast<int>(back.channels.size()); ++role) {
                const double value = premultiply && role < 3 ? n[role] * n[3] : n[role];
                // The range test is negated as a whole so that NaN, which fails both comparisons,
                // counts as outside too. The count is taken after the multiplication by alpha, and
                // float files add nothing to it, as they can hold any value.
                if (fmt.stored != StoredType::Float && !(value >= 0.0 && value <= 1.0)) ++outside;
                // The rule is applied to the normalised value as a float sample, whatever the
                // picture's depth. Narrowing to float matches what a float file can hold; 8-bit
                // and 16-bit codes pass through it unchanged.
                const double expected = static_cast<float>(host_to_file(value, PixelDepth::Float32, fmt.stored));
                const double got = back.at(x, y, role);
                if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got)) << x << "," << y << " " << role;
                else EXPECT_EQ(got, expected) << x << "," << y << " " << role;
            }
        }
    // write_image returns how many samples it had to clamp, and that total must come out the same
    // however the rows were split into bands.
    EXPECT_EQ(clamped, outside);
}

// Both wide cases hold 19,660,800 bytes of samples: 8192 x 150 x 4 floats, or 8192 x 300 x 4
// 16-bit values. Making them much smaller could leave a single band and lose what they test. JPEG
// cannot join this list, because its lossy compression would break the exact comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandedWrite,
    ::testing::Values(WriteCase{"float_exr", PixelDepth::Float32, "a.exr", Alpha::FileConvention},
                      WriteCase{"float_exr_straight", PixelDepth::Float32, "a.exr", Alpha::Straight},
                      WriteCase{"float_png", PixelDepth::Float32, "a.png", Alpha::FileConvention},
                      WriteCase{"sixteen_png", PixelDepth::Bits16, "a.png", Alpha::FileConvention},
                      WriteCase{"sixteen_tif_premultiplied", PixelDepth::Bits16, "a.tif", Alpha::Premultiplied},
                      WriteCase{"eight_tif", PixelDepth::Bits8, "a.tif", Alpha::FileConvention},
                      WriteCase{"eight_exr", PixelDepth::Bits8, "a.exr", Alpha::FileConvention},
                      WriteCase{"float_exr_in_bands", PixelDepth::Float32, "a.exr", Alpha::FileConvention, 8192, 150},
                      WriteCase{"sixteen_png_in_bands", PixelDepth::Bits16, "a.png", Alpha::FileConvention, 8192, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass read for the host a band at a time gives what reading it whole
// and converting it gives: pixels at either depth and every named channel.
// The first pass spans two bands of rows; the half-float one is read whole.
TEST(BandedRead, HostPassEqualsTheWholeRead) {
    TempDir dir;
    const std::vector<double> v = edges(StoredType::Float);
    auto wide = make_stored(3300, 300, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT);
    for (size_t i = 0; i < wide.samples.size(); ++i) wide.samples[i] = v[(i * 7 + i / 5) % v.size()];
    write_stored(dir.file("wide.exr"), wide);
    {
        // Half floats, which the library converts: read whole.
        OIIO::ImageSpec spec(9, 7, 4, OIIO::TypeDesc::HALF);
        spec.channelnames = {"A", "uv.R", "uv.G", "uv.B"};
        std::vector<float> values(9 * 7 * 4);
        // Half floats cannot hold all of these: 3.0e38 is beyond their range and 1e-40 becomes 0.
        // That does no harm, because the test compares two reads of the same file and never these
        // source values.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(v[(i * 7 + i / 5) % v.size()]);
        auto out = OIIO::ImageOutput::create(dir.file("half.exr"));
        ASSERT_TRUE(out && out->open(dir.file("half.exr"), spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
        ASSERT_TRUE(out->close());
    }
    // An empty depth asks for the file's natural depth, which is why the expected picture below
    // falls back to natural_depth().
    for (const char* name : {"wide.exr", "half.exr"})
        for (const std::optional<PixelDepth> depth : {std::optional<PixelDepth>(), std::optional(PixelDepth::Bits16)}) {
            SCOPED_TRACE(std::string(name) + (depth ? " at 16 bits" : ""));
            const HostPass pass = read_host_pass(dir.file(name), "UV pass", -1, depth);
            const FileImage file = read_image(dir.file(name), "UV pass");
            // The pass keeps the file's description but not its raw samples; the data is handed
            // over as host pixels and named channels only.
            EXPECT_TRUE(pass.file.samples.empty());
            EXPECT_EQ(pass.file.channels, file.channels);
            const Image expected = to_host(file, depth.value_or(file.natural_depth()));
            EXPECT_TRUE(pass.pixels.same_pixels(expected));
            const std::vector<NamedChannel> channels = named_channels(file);
            ASSERT_EQ(pass.channels.size(), channels.size());
            for (size_t c = 0; c < channels.size(); ++c) {
                EXPECT_EQ(pass.channels[c].name, channels[c].name);
                ASSERT_EQ(pass.channels[c].values.size(), channels[c].values.size());
                // Compared as bytes so that NaN matches NaN. The sizes are asserted equal first,
                // which keeps memcmp inside both buffers.
                EXPECT_EQ(std::memcmp(pass.channels[c].values.data(), channels[c].values.data(),
                                      channels[c].values.size() * sizeof(float)),
                          0)
                    << channels[c].name;
            }
        }
}

}  // namespace banded

// A finished write leaves only the target; a write that cannot start leaves
// nothing, and an existing target stays as it was.
TEST(ImageFiles, WritesLeaveNoTemporaryFiles) {
    TempDir dir;
    Image host(2, 2, PixelDepth::Float32);
    write_image(dir.file("a.exr"), host);
    // The directory named missing does not exist, so the file cannot be created there. Had the
    // write made that directory, it would turn up in the listing below.
    EXPECT_THROW(write_image(dir.file("missing/a.exr"), host), FileError);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // The whole listing is compared, so a leftover under any name fails the test without the test
    // having to know how temporary files are named.
    EXPECT_EQ(names, std::vector<std::string>{"a.exr"});
}

}  // namespace
}  // namespace velora::imageio
