// Colour spaces through the real `torvia`: a texture taken from sRGB into
// the linear working space and a result written back to sRGB, names checked
// against the colour config, and values untouched without an option.
// Narrow a failure with --gtest_filter='Colour.*' (or BadColour).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

using Strings = std::vector<std::string>;

constexpr int kW = 4, kH = 2;
// 8-bit codes across the range, darkest first: the sRGB curve is steepest
// near black.
constexpr double kCodes[kW * kH] = {0, 1, 10, 50, 128, 200, 254, 255};

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

class Colour : public ::testing::Test {
protected:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    void SetUp() override {
        // Texel k holds code k in red, code 7 - k in green, 128 in blue.
        auto tex = make_stored(kW, kH, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
        for (int k = 0; k < kW * kH; ++k) {
            tex.at(k % kW, k / kW, 0) = kCodes[k];
            tex.at(k % kW, k / kW, 1) = kCodes[7 - k];
            tex.at(k % kW, k / kW, 2) = 128;
            tex.at(k % kW, k / kW, 3) = 255;
        }
        write_stored(file("tex.png"), tex);
        // Each pass pixel takes the texel under it (V up).
        auto pass = make_stored(kW, kH, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                pass.at(x, y, 0) = (x + 0.5) / kW;
                pass.at(x, y, 1) = 1.0 - (y + 0.5) / kH;
                pass.at(x, y, 2) = 1.0;
            }
        write_stored(file("pass.exr"), pass);
    }
    RunResult render(const std::string& out, const Strings& extra, const Strings& env = {}) {
        Strings args = {"render", "-q",      "--uv",  file("pass.exr"), "--texture", file("tex.png"),
                        "-o",     file(out), "--set", "Filter=Nearest", "--set",     "Samples per pixel=1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_torvia(args, dir.path().string(), env);
    }
};

// sRGB into linear and back out: every code within one of where it began.
TEST_F(Colour, SrgbRoundTripWithinOneCode) {
    const RunResult r = render("out.png", {"--texture-colorspace", "sRGB", "--output-colorspace", "sRGB"});
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(file("out.png"));
    const StoredImage in = read_stored(file("tex.png"));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(out.at(x, y, c), in.at(x, y, c), 1.0) << x << "," << y << " channel " << c;
}

// Into linear only: an EXR result holds the linear values; alpha is not
// colour and stays as it was.
TEST_F(Colour, TextureIntoLinear) {
    const RunResult r = render("out.exr", {"--texture-colorspace", "srgb"});
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(file("out.exr"));
    for (int k = 0; k < kW * kH; ++k) {
        EXPECT_NEAR(out.at(k % kW, k / kW, 0), srgb_to_linear(kCodes[k] / 255.0), 2e-4) << "code " << kCodes[k];
        EXPECT_EQ(out.at(k % kW, k / kW, 3), 1.0);
    }
}

// Without an option the stored values go through.
TEST_F(Colour, NoOptionNoConversion) {
    const RunResult r = render("out.png", {});
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(file("out.png"));
    for (int k = 0; k < kW * kH; ++k) EXPECT_EQ(out.at(k % kW, k / kW, 0), kCodes[k]);
}

struct DisplayCase {
    const char* name;
    const char* texture;  // tex.png: 8-bit, read as sRGB; lin.exr: float
    const char* out;
    Strings extra;
    bool said;
};

class DisplayReferred : public Colour, public ::testing::WithParamInterface<DisplayCase> {};

// A display-referred texture going into a scene-linear result as its code
// values is said once, with the option that converts it; the values still
// pass through.
TEST_P(DisplayReferred, IntoLinearIsSaid) {
    const DisplayCase& c = GetParam();
    auto lin = make_stored(kW, kH, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT);
    write_stored(file("lin.exr"), lin);
    // Two frames, so that a note said per frame would show.
    for (const char* name : {"pass.1.exr", "pass.2.exr"}) write_stored(file(name), read_stored(file("pass.exr")));
    Strings args = {"render", "--uv", file("pass.#.exr"), "--texture", file(c.texture), "-o", file(c.out)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run_torvia(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note = "torvia: texture '" + file(c.texture) +
                             "' holds display-referred values (sRGB), which go into the scene-linear EXR result as "
                             "they are; --texture-colorspace sRGB converts them to linear\n";
    const size_t at = r.err.find(note);
    EXPECT_EQ(at != std::string::npos, c.said) << r.err;
    if (c.said) {
        EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << "said twice: " << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayReferred,
    ::testing::Values(DisplayCase{"srgb_png_into_exr", "tex.png", "out.#.exr", {}, true},
                      DisplayCase{"into_png", "tex.png", "out.#.png", {}, false},
                      DisplayCase{"converted", "tex.png", "out.#.exr", {"--texture-colorspace", "sRGB"}, false},
                      DisplayCase{"linear_texture", "lin.exr", "out.#.exr", {}, false},
                      DisplayCase{"quiet", "tex.png", "out.#.exr", {"-q"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A studio config names its own spaces: here a square-root encoding of its
// linear space, found by --colorconfig and by $OCIO alike.
TEST_F(Colour, StudioConfig) {
    std::ofstream(file("studio.ocio")) << R"(ocio_profile_version: 1
search_path: ""
roles:
  scene_linear: lin
  default: lin
displays:
  d:
    - !<View> {name: v, colorspace: lin}
colorspaces:
  - !<ColorSpace>
    name: lin
  - !<ColorSpace>
    name: root
    from_reference: !<ExponentTransform> {value: [2, 2, 2, 1], direction: inverse}
)";
    for (const bool by_env : {false, true}) {
        const RunResult r =
            by_env ? render("out.exr", {"--output-colorspace", "root"}, {"OCIO=" + file("studio.ocio")})
                   : render("out.exr", {"--output-colorspace", "root", "--colorconfig", file("studio.ocio")});
        ASSERT_EQ(r.status, 0) << r.err;
        const StoredImage out = read_stored(file("out.exr"));
        for (int k = 0; k < kW * kH; ++k)
            EXPECT_NEAR(out.at(k % kW, k / kW, 0), std::sqrt(kCodes[k] / 255.0), 1e-5) << "code " << kCodes[k];
    }
}

// inspect says what colour space a texture's tags give, and nothing for a
// file without one.
TEST_F(Colour, InspectReportsTheTextureTag) {
    const RunResult text = run_torvia({"inspect", file("pass.exr"), "--texture", file("tex.png")}, dir.path().string());
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Its colour space tag says sRGB"), std::string::npos) << text.out;
    const RunResult json =
        run_torvia({"inspect", file("pass.exr"), "--texture", file("tex.png"), "--json"}, dir.path().string());
    EXPECT_NE(json.out.find("\"colorspace\":\"sRGB\""), std::string::npos) << json.out;

    write_stored(file("tex.tif"), read_stored(file("tex.png")));
    const RunResult untagged =
        run_torvia({"inspect", file("pass.exr"), "--texture", file("tex.tif")}, dir.path().string());
    EXPECT_EQ(untagged.out.find("colour space tag"), std::string::npos) << untagged.out;
}

struct BadCase {
    const char* name;
    Strings extra;
    int status;
    std::string message;  // the start of standard error
};

class BadColour : public Colour, public ::testing::WithParamInterface<BadCase> {};

// A name the config does not know, or a config that does not load, stops the
// run before anything is written.
TEST_P(BadColour, StopsBeforeWriting) {
    const BadCase& c = GetParam();
    std::ofstream(file("broken.ocio")) << "this is not a config\n";
    Strings extra;
    for (const std::string& e : c.extra) extra.push_back(e == "$broken" ? file("broken.ocio") : e);
    const RunResult r = render("out.png", extra);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadColour,
    ::testing::Values(BadCase{"unknown_texture_space",
                              {"--texture-colorspace", "ACEScg"},
                              2,
                              "torvia: --texture-colorspace 'ACEScg': no such colour space in the colour config "
                              "(known: linear, "},
                      BadCase{"unknown_output_space",
                              {"--output-colorspace", "P3"},
                              2,
                              "torvia: --output-colorspace 'P3': no such colour space"},
                      BadCase{"broken_config",
                              {"--colorconfig", "$broken", "--output-colorspace", "sRGB"},
                              3,
                              "torvia: cannot read colour config '"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::test
