// Choosing the UV pass's channels through the real `torvia`: a file with a
// beauty RGBA and a UV layer, picked by --uv-layer or --uv-channels, the
// warning when the bare channels win, the other channels kept into an EXR
// result, and a pass with no usable channels as an error. The beauty's R and
// G point at texel 0 and the layer's at texel 1, so a result says which was
// taken.
// Narrow a failure with --gtest_filter='Layers.*' (or Choices, NoPass).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// In the order OpenImageIO reads an EXR's channels back.
const Strings kFile = {"R", "G", "B", "A", "depth.Z", "uv.R", "uv.G", "uv.B"};

class Layers : public ::testing::Test {
protected:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    void SetUp() override {
        // Texel 0 red 10, texel 1 red 250.
        auto tex = make_stored(2, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
        tex.at(0, 0, 0) = 10, tex.at(1, 0, 0) = 250;
        tex.at(0, 0, 3) = tex.at(1, 0, 3) = 255;
        write_stored(file("tex.png"), tex);
        write_pass(file("pass.exr"), kFile);
    }
    // One pixel; U of texel 0 in the beauty's R, of texel 1 in the layer's.
    void write_pass(const std::string& path, const Strings& names) {
        auto pass = make_stored(1, 1, names, OIIO::TypeDesc::FLOAT);
        for (size_t c = 0; c < names.size(); ++c) {
            const std::string& n = names[c];
            double v = 1.0;
            if (n == "R") v = 0.25;
            if (n == "uv.R" || n == "pass.red") v = 0.75;
            if (n == "G" || n == "uv.G" || n == "pass.green") v = 0.5;
            if (n == "depth.Z") v = 42.0;
            pass.at(0, 0, static_cast<int>(c)) = v;
        }
        write_stored(path, pass);
    }
    RunResult render(const std::string& out, const Strings& extra, const std::string& pass = "pass.exr") {
        Strings args = {"render", "-q",      "--uv",  file(pass),       "--texture", file("tex.png"),
                        "-o",     file(out), "--set", "Filter=Nearest", "--set",     "Samples per pixel=1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_torvia(args, dir.path().string());
    }
    double red(const std::string& out) { return read_stored(file(out)).at(0, 0, 0); }
};

// Left to itself the effect takes the beauty's R, G, B, and says so with the
// option that takes the layer.
TEST_F(Layers, BareChannelsWinAndSaySo) {
    const RunResult r = render("out.png", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(red("out.png"), 10);
    EXPECT_EQ(r.err, "torvia: warning: UV pass '" + file("pass.exr") +
                         "': the file holds both R, G, B and a layer 'uv' with U, V and mask channels; the "
                         "effect takes R, G, B. --uv-layer uv takes the layer's instead\n");

    // inspect says the same.
    const RunResult i = run_torvia({"inspect", file("pass.exr")}, dir.path().string());
    EXPECT_NE(i.out.find("Note: the file holds both R, G, B and a layer 'uv'"), std::string::npos) << i.out;
}

struct ChoiceCase {
    const char* name;
    Strings extra;
    double red;
};

class Choices : public Layers, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choices, TakeTheChannelsNamed) {
    const RunResult r = render("out.png", GetParam().extra);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(red("out.png"), GetParam().red);
}

INSTANTIATE_TEST_SUITE_P(Cases, Choices,
                         ::testing::Values(ChoiceCase{"layer", {"--uv-layer", "uv"}, 250},
                                           ChoiceCase{"channels", {"--uv-channels", "uv.R,uv.G,uv.B"}, 250},
                                           ChoiceCase{"channels_of_the_beauty", {"--uv-channels", "R,G,B"}, 10},
                                           ChoiceCase{"channels_mixed", {"--uv-channels", "uv.R,G,A"}, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// The layer's long suffixes (uv.red, ...) are the effect's too.
TEST_F(Layers, LongSuffixes) {
    write_pass(file("long.exr"), {"R", "G", "B", "pass.red", "pass.green", "pass.blue"});
    const RunResult r = render("out.png", {"--uv-layer", "pass"}, "long.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(red("out.png"), 250);
}

// --keep-channels: the pass's channels other than R, G, B and A follow the
// result into its EXR, as they were.
TEST_F(Layers, KeepChannelsCopiesTheRest) {
    const RunResult r = render("out.exr", {"--uv-layer", "uv", "--keep-channels"});
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(file("out.exr"));
    Strings names = out.channels;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"A", "B", "G", "R", "depth.Z", "uv.B", "uv.G", "uv.R"}));
    const auto at = [&](const std::string& n) {
        return out.at(0, 0,
                      static_cast<int>(std::find(out.channels.begin(), out.channels.end(), n) - out.channels.begin()));
    };
    EXPECT_EQ(at("depth.Z"), 42.0);
    EXPECT_EQ(at("uv.R"), 0.75);
    EXPECT_NEAR(at("R"), 250 / 255.0, 1e-6);

    const RunResult png = render("out.png", {"--keep-channels"});
    EXPECT_EQ(png.status, 2);
    EXPECT_EQ(png.err, "torvia: --keep-channels needs an EXR result to hold the channels; -o '" + file("out.png") +
                           "' is not one\n");
}

struct NoPassCase {
    const char* name;
    const char* pass;
    Strings channels;
    Strings extra;
    int status;
    std::string message;  // the whole of standard error, after the file's name
};

class NoPass : public Layers, public ::testing::WithParamInterface<NoPassCase> {};

// Channels that cannot be found are an error naming what the file has, and
// nothing is written.
TEST_P(NoPass, IsAnErrorListingTheChannels) {
    const NoPassCase& c = GetParam();
    if (std::string(c.pass).ends_with(".exr")) write_pass(file(c.pass), c.channels);
    else write_stored(file(c.pass), make_stored(1, 1, c.channels, OIIO::TypeDesc::UINT8));
    const RunResult r = render("out.png", c.extra, c.pass);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err,
              "torvia: " + (c.status == 3 ? "UV pass '" + file(c.pass) + "'" : std::string()) + c.message + "\n");
    EXPECT_FALSE(fs::exists(file("out.png")));
}

const std::string kNone =
    " has no channels the effect takes as U, V and mask (R, G, B, or names ending in .R/.red, .G/.green, "
    ".B/.blue); its channels: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoPass,
    ::testing::Values(
        NoPassCase{"no_uv_channels",
                   "none.exr",
                   {"Y", "depth.Z"},
                   {},
                   3,
                   kNone + "Y, depth.Z; --uv-layer NAME or --uv-channels U,V,MASK picks them, and --set \"UV "
                           "source=Layer pixels\" reads the pass from its pixels"},
        NoPassCase{"lower_case_suffixes",
                   "lower.exr",
                   {"uv.r", "uv.g", "uv.b"},
                   {},
                   3,
                   kNone + "uv.r, uv.g, uv.b; --uv-layer NAME or --uv-channels U,V,MASK picks them, and --set "
                           "\"UV source=Layer pixels\" reads the pass from its pixels"},
        NoPassCase{"png_asked_for_channels",
                   "pass.png",
                   {"R", "G", "B"},
                   {"--set", "UV source=EXR channels (R, G, B)"},
                   3,
                   kNone + "(none) (the format has no named channels), and --set \"UV source=Layer pixels\" reads "
                           "the pass from its pixels"},
        NoPassCase{"unknown_layer",
                   "pass.exr",
                   kFile,
                   {"--uv-layer", "beauty"},
                   3,
                   " has no layer 'beauty' with U, V and mask channels (beauty.R/.red, beauty.G/.green, "
                   "beauty.B/.blue); its layers that have them: uv; its channels: R, G, B, A, depth.Z, uv.R, "
                   "uv.G, uv.B"},
        NoPassCase{"unknown_channel",
                   "pass.exr",
                   kFile,
                   {"--uv-channels", "uv.R,uv.G,mask"},
                   3,
                   " has no channel 'mask' for --uv-channels; its channels: R, G, B, A, depth.Z, uv.R, uv.G, uv.B"},
        NoPassCase{"layer_of_a_png",
                   "pass.png",
                   {"R", "G", "B"},
                   {"--uv-layer", "uv"},
                   3,
                   " has no named channels for --uv-layer to choose from (only EXR has)"},
        NoPassCase{"two_names",
                   "pass.exr",
                   kFile,
                   {"--uv-channels", "uv.R,uv.G"},
                   2,
                   "--uv-channels 'uv.R,uv.G': expected three channel names U,V,MASK, such as uv.R,uv.G,uv.B"},
        NoPassCase{"both_options",
                   "pass.exr",
                   kFile,
                   {"--uv-layer", "uv", "--uv-channels", "R,G,B"},
                   2,
                   "--uv-layer and --uv-channels both choose the UV pass's channels: give one"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::test
