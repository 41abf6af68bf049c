// Alpha at the file boundary through the real `torvia`: every format read
// and written in its own convention (EXR premultiplied, PNG straight, TIFF by
// its tag, JPEG over black), the --alpha overrides, and the UV pass taken as
// stored. A one-texel texture at half alpha shows each conversion.
// Narrow a failure with --gtest_filter='AlphaConventions.*'.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

using Strings = std::vector<std::string>;

// A one-pixel pass, fully covered, pointing at the texture's middle.
void write_pass(const std::string& path) {
    auto pass = make_stored(1, 1, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    pass.at(0, 0, 0) = 0.5, pass.at(0, 0, 1) = 0.5, pass.at(0, 0, 2) = 1.0;
    write_stored(path, pass);
}

struct AlphaCase {
    const char* name;
    const char* texture;         // file name; its extension picks the format
    std::vector<double> stored;  // R, G, B, A as the texture file stores them
    bool associated_tiff;        // the texture TIFF is tagged premultiplied
    const char* output;
    Strings extra;
    std::vector<double> expected;  // the result's stored R, G, B (and A)
    double tolerance;
};

class AlphaConventions : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaConventions, ConvertAtTheFileBoundary) {
    const AlphaCase& c = GetParam();
    TempDir dir;
    const bool exr = std::string(c.texture).ends_with(".exr");
    auto tex = make_stored(1, 1, {"R", "G", "B", "A"}, exr ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    for (int k = 0; k < 4; ++k) tex.at(0, 0, k) = c.stored[k];
    write_stored(dir.file(c.texture), tex, c.associated_tiff);
    write_pass(dir.file("pass.exr"));

    Strings args = {"render",    "-q",
                    "--uv",      dir.file("pass.exr"),
                    "--texture", dir.file(c.texture),
                    "-o",        dir.file(c.output),
                    "--set",     "Filter=Nearest",
                    "--set",     "Samples per pixel=1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run_torvia(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(dir.file(c.output));
    ASSERT_EQ(out.channels.size(), c.expected.size());
    for (size_t k = 0; k < c.expected.size(); ++k)
        EXPECT_NEAR(out.at(0, 0, static_cast<int>(k)), c.expected[k], c.tolerance) << "channel " << k;
}

const std::vector<double> kStraight8 = {200, 100, 50, 128};
const std::vector<double> kPremultipliedFloat = {0.25, 0.125, 0.0625, 0.5};
constexpr double a8 = 128.0 / 255.0;

INSTANTIATE_TEST_SUITE_P(
    Formats, AlphaConventions,
    ::testing::Values(
        AlphaCase{"png_to_png_stays_straight", "tex.png", kStraight8, false, "out.png", {}, kStraight8, 0},
        AlphaCase{"png_to_exr_premultiplies",
                  "tex.png",
                  kStraight8,
                  false,
                  "out.exr",
                  {},
                  {200 / 255.0 * a8, 100 / 255.0 * a8, 50 / 255.0 * a8, a8},
                  1e-6},
        AlphaCase{"exr_round_trip", "tex.exr", kPremultipliedFloat, false, "out.exr", {}, kPremultipliedFloat, 1e-7},
        AlphaCase{"exr_to_png_divides", "tex.exr", kPremultipliedFloat, false, "out.png", {}, {128, 64, 32, 128}, 0},
        // 100 / (128 / 255) = 199.2, 50 / ... = 99.6, 25 / ... = 49.8
        AlphaCase{"associated_tiff_to_png", "tex.tif", {100, 50, 25, 128}, true, "out.png", {}, {199, 100, 50, 128}, 0},
        AlphaCase{"unassociated_tiff_to_tiff", "tex.tif", kStraight8, false, "out.tif", {}, kStraight8, 0},
        // 200 x 128 / 255 = 100.4: over black. JPEG is lossy, by a code or two.
        AlphaCase{"png_to_jpeg_over_black", "tex.png", kStraight8, false, "out.jpg", {}, {100, 50, 25}, 3},
        // --alpha straight converts nothing: the values of the file go through.
        AlphaCase{"straight_exr_to_png",
                  "tex.exr",
                  kPremultipliedFloat,
                  false,
                  "out.png",
                  {"--alpha", "straight"},
                  {64, 32, 16, 128},
                  0},
        AlphaCase{"straight_png_to_exr",
                  "tex.png",
                  kStraight8,
                  false,
                  "out.exr",
                  {"--alpha", "straight"},
                  {200 / 255.0, 100 / 255.0, 50 / 255.0, a8},
                  1e-7},
        AlphaCase{"straight_png_to_jpeg_drops_alpha",
                  "tex.png",
                  kStraight8,
                  false,
                  "out.jpg",
                  {"--alpha", "straight"},
                  {200, 100, 50},
                  3},
        // Premultiplied PNG in and out: divided on reading, multiplied back.
        AlphaCase{"premultiplied_png_round_trip",
                  "tex.png",
                  {100, 50, 25, 128},
                  false,
                  "out.png",
                  {"--alpha", "Premultiplied"},
                  {100, 50, 25, 128},
                  0},
        // A premultiplied TIFF is tagged so, and reads back as it was written.
        AlphaCase{"premultiplied_tiff_round_trip",
                  "tex.tif",
                  {100, 50, 25, 128},
                  true,
                  "out.tif",
                  {"--alpha", "premultiplied"},
                  {100, 50, 25, 128},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// The UV pass is never divided by its alpha: its coverage is the effect's
// own business ("UV is premultiplied"). A half-covered pixel stores half the
// U of the right texel; divided once more it would land on the wrong one.
TEST(AlphaConventions, UvPassIsTakenAsStored) {
    TempDir dir;
    auto tex = make_stored(2, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    tex.at(0, 0, 0) = 10, tex.at(1, 0, 0) = 250;
    tex.at(0, 0, 3) = tex.at(1, 0, 3) = 255;
    write_stored(dir.file("tex.png"), tex);
    auto pass = make_stored(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT);
    pass.at(0, 0, 0) = 0.75 * 0.5, pass.at(0, 0, 1) = 0.5 * 0.5, pass.at(0, 0, 2) = 0.5, pass.at(0, 0, 3) = 0.5;
    write_stored(dir.file("pass.exr"), pass);
    const RunResult r =
        run_torvia({"render", "-q", "--uv", dir.file("pass.exr"), "--texture", dir.file("tex.png"), "-o",
                    dir.file("out.png"), "--set", "Filter=Nearest", "--set", "Samples per pixel=1"},
                   dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(dir.file("out.png"));
    EXPECT_EQ(out.at(0, 0, 0), 250);
    EXPECT_EQ(out.at(0, 0, 3), 128);
}

}  // namespace
}  // namespace velora::test
