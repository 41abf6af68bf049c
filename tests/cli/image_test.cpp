// Image files to and from host pixels: channel layouts, 16-bit rescaling, formats and read errors; narrow with
// --gtest_filter='*FileToHost*' (or ImageFiles, SixteenBit, ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "cli/image.h"
#include "cli/support/image_files.h"
#include "cli/support/temp_dir.h"

namespace velora::cli {
namespace {

using test::make_stored;
using test::read_stored;
using test::TempDir;
using test::write_stored;

// NaN compares unequal to itself, so it works as an input to the exact comparisons below but not
// as an expected result; the case that keeps NaN has its own test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    // The comparison is exact, so integer depths must come back as whole numbers, and the 0.2f
    // case needs 51 / 255 rounded to float before it is widened to double again.
    EXPECT_EQ(file_to_host(c.stored, c.from, c.to), c.expected);
}

// Host 16-bit white is 32768, so a 16-bit file value is scaled by 32768 / 65535 and rounded: 32767
// gives 16383.75, hence 16384. For 8-bit input white is 255, so 255 also reaches 32768. Float
// input is limited when it goes to an integer depth: 3.0 gives 255, -0.5 and NaN give 0, while
// 1.75 and -2.5 pass through at float depth.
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

TEST(FileToHost, FloatNaNStaysNaNAtFloatDepth) {
    EXPECT_TRUE(std::isnan(file_to_host(kNaN, StoredType::Float, PixelDepth::Float32)));
}

// Every host 16-bit level survives the trip to a 16-bit file and back, and
// white lands on file white.
TEST(SixteenBit, EveryHostLevelRoundTrips) {
    // The upper bound is inclusive, because the host scale has 32769 levels, 0 to 32768. The
    // ASSERT forms stop at the first bad level instead of reporting thousands.
    for (int h = 0; h <= 32768; ++h) {
        const double file = host_to_file(h, PixelDepth::Bits16, StoredType::UInt16);
        ASSERT_GE(file, 0);
        ASSERT_LE(file, 65535);
        ASSERT_EQ(file_to_host(file, StoredType::UInt16, PixelDepth::Bits16), h) << "level " << h;
    }
    EXPECT_EQ(host_to_file(32768, PixelDepth::Bits16, StoredType::UInt16), 65535);
    EXPECT_EQ(host_to_file(40000, PixelDepth::Bits16, StoredType::UInt16), 65535);
}

// A file value comes back within one code: the host holds half as many levels.
TEST(SixteenBit, EveryFileValueComesBackWithinOneCode) {
    for (int v = 0; v <= 65535; ++v) {
        const double h = file_to_host(v, StoredType::UInt16, PixelDepth::Bits16);
        // File value 1 becomes host level 1, and that scales back to 65535 / 32768 = 1.99997,
        // nearly one whole code away, so demanding the exact value would fail.
        ASSERT_LE(std::fabs(host_to_file(h, PixelDepth::Bits16, StoredType::UInt16) - v), 1.0) << v;
    }
}

// 'stored' and 'alpha' describe what goes into the file; 'clamps' is true where float host pixels
// meet an integer sample type.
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
    const OutputFormat f = output_format(c.path, c.depth);
    EXPECT_EQ(f.stored, c.stored);
    EXPECT_EQ(f.alpha, c.alpha);
    EXPECT_EQ(f.clamps_float, c.clamps);
}

// The extension sets the choices and the depth picks among them: EXR stores Float even from 8-bit
// pixels, PNG and TIFF keep 16 bits but take float down to UInt8, and JPEG is UInt8 without alpha.
// Going from 16 to 8 bits for JPEG does not count as clamping. Upper-case extensions must match
// too, and 'dir.x/a.tiff' has a dot in the directory, so a search from the first dot would pick
// the wrong suffix.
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
    // Premultiplying would turn 200 at alpha 128 into about 100, and would wipe the second pixel's
    // colour for good, since its alpha is 0.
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
    // Stops here if alpha was dropped, since the loop below reads channel 3.
    ASSERT_EQ(back.channels.size(), 4u);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(back.at(x, 0, c), px[x][c]) << x << "," << c;
}

// 'pixel' runs parallel to 'channels', in the file's order and scale, whereas 'argb' is in host
// order and 8-bit whatever the file held.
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
    // The sample type follows the file name, so 'pixel' values are 0 to 255 for PNG and 0 to 1 for
    // EXR. The check is case-sensitive, so a table entry has to spell '.exr' in lower case.
    const bool exr = std::string(c.file).ends_with(".exr");
    auto img = make_stored(1, 1, c.channels, exr ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    for (size_t i = 0; i < c.pixel.size(); ++i) img.at(0, 0, static_cast<int>(i)) = c.pixel[i];
    write_stored(dir.file(c.file), img);
    const Image host = to_host(read_image(dir.file(c.file), "texture"), PixelDepth::Bits8);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(host.get(0, 0, k), c.argb[k]) << "channel " << k;
}

// EXR channels are matched by name, not position: stored as B, A, G, R, the values 0.2, 1.0, 0.4,
// 0.6 must give A 255, R 153, G 102, B 51. A missing alpha becomes 255 and a missing colour 0, so
// uv.R and uv.G alone yield 255, 255, 255, 0. A single grey channel fills all three colours
// instead.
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
        // Multiples of 0.125 and 1.5 are exact in float, so equality can be checked after the trip
        // through the file; the negative pixel also shows that nothing is clamped at zero.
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
    // Rows are y, columns x. The stored values 1, 2, 3 start at column 3 of row 1, so 1 and 2 land
    // in columns 3 and 4 while 3 falls in column 5, outside the frame. The 6 is lost the same way,
    // and frame pixels without data read as 0.
    const float expected[3][5] = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 2}, {0, 0, 0, 4, 5}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(file.sample(x, y, 0), expected[y][x]) << x << "," << y;
}

TEST(ImageFiles, SixteenBitPngKeepsHostLevels) {
    TempDir dir;
    Image host(3, 1, PixelDepth::Bits16);
    // 16385 scales to about 32769.5 in the file, and either neighbour comes back right: 32769
    // gives 16384.75 and 32770 gives 16385.25, both rounding to 16385. The other two levels are
    // the lowest above black and white itself.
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
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read UV pass '" + missing + "': no such file");
    }
    const std::string junk = dir.file("junk.png");
    {
        std::FILE* f = std::fopen(junk.c_str(), "w");
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    try {
        read_image(junk, "texture");
        FAIL() << "no error";
    } catch (const FileError& e) {
        // rfind with position 0 tests for a prefix; the reason after the colon is left open,
        // unlike in the missing-file case, where the whole message is fixed.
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

// A finished write leaves only the target; a write that cannot start leaves
// nothing, and an existing target stays as it was.
TEST(ImageFiles, WritesLeaveNoTemporaryFiles) {
    TempDir dir;
    Image host(2, 2, PixelDepth::Float32);
    write_image(dir.file("a.exr"), host);
    // The directory 'missing' does not exist, so the write fails at the start; were it created on
    // the way, the listing below would show it.
    EXPECT_THROW(write_image(dir.file("missing/a.exr"), host), FileError);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // The listing is compared whole, so a leftover of either write in this directory, under
    // whatever name, makes it fail.
    EXPECT_EQ(names, std::vector<std::string>{"a.exr"});
}

}  // namespace
}  // namespace velora::cli
