// Choosing the UV pass's channels through the real `torvia`: a file with a
// beauty RGBA and a UV layer (the layer taken by default, or what
// --uv-layer or --uv-channels pick), UV layers of every naming, two-channel
// ST maps, a photograph given as the pass, the other channels kept into an
// EXR result, and a pass with no usable channels as an error. The beauty's R and
// G point at texel 0 and the layer's at texel 1, so a result says which was
// taken.
// Narrow a failure with --gtest_filter='Layers.*' (or Choices, NoPass).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
            if (n == "uv.R" || n == "pass.red" || n == "uv.u" || n == "uv.r") v = 0.75;
            if (n == "G" || n == "uv.G" || n == "pass.green" || n == "uv.v" || n == "uv.g") v = 0.5;
            if (n == "depth.Z") v = 42.0;
            // Stereo and view-layer passes: the left view's (and the second
            // view layer's) UV points at texel 1, the right's, the first
            // view layer's and a beauty's at texel 0.
            if (n.ends_with(".U") || n == "x")
                v = n.find("right") != std::string::npos || n.starts_with("Screen2") ? 0.25 : 0.75;
            if (n.ends_with("Combined.left.R") || n.ends_with("Combined.right.R") || n == "ViewLayer.Combined.R")
                v = 0.25;
            if (n.ends_with(".V") || n == "y") v = 0.5;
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

// The line each render prints about the channels it took, after the file's
// name.
std::string took(const std::string& pass, const std::string& line) {
    return "torvia: UV pass '" + pass + "': took " + line + "\n";
}

// A beauty beside a UV layer: the layer by default, with one line saying so
// and how to take the bare channels; inspect's command takes it too.
TEST_F(Layers, UVLayerWinsOverTheBeautyAndSaysSo) {
    const RunResult r = render("out.png", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(red("out.png"), 250);
    EXPECT_EQ(r.err, took(file("pass.exr"),
                          "U, V and mask from uv.R, uv.G, uv.B (layer 'uv'); --uv-channels R,G,B "
                          "takes the bare R, G, B"));

    const RunResult i = run_torvia({"inspect", file("pass.exr")}, dir.path().string());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("  Channels: took U, V and mask from uv.R, uv.G, uv.B (layer 'uv'); --uv-channels R,G,B "
                         "takes the bare R, G, B.\n"),
              std::string::npos)
        << i.out;
    EXPECT_NE(i.out.find("EXR channels (R, G, B)\": U = uv.R, V = uv.G."), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("--uv-layer uv -o out.exr"), std::string::npos) << i.out;
}

struct ChoiceCase {
    const char* name;
    Strings channels;  // the pass file's
    Strings extra;
    double red;        // 10: texel 0 (the beauty's or an ST map's U), 250: texel 1 (the layer's)
    std::string line;  // what the render says it took; empty: nothing
};

class Choices : public Layers, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choices, TakeTheChannelsNamed) {
    const ChoiceCase& c = GetParam();
    write_pass(file("kind.exr"), c.channels);
    const RunResult r = render("out.png", c.extra, "kind.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.line.empty() ? "" : took(file("kind.exr"), c.line));
    EXPECT_EQ(red("out.png"), c.red);
}

const std::string kTakeBare = "; --uv-channels R,G,B takes the bare R, G, B";
const std::string kOthers = "; --uv-channels U,V[,MASK] takes others";
const std::string kLayerRGB = "U, V and mask from uv.R, uv.G, uv.B (layer 'uv')";
const std::string kNoMask = "; no coverage channel, so \"Mask from=None\"";
const Strings kStereo = {"ViewLayer.Combined.left.A",  "ViewLayer.Combined.left.B",  "ViewLayer.Combined.left.G",
                         "ViewLayer.Combined.left.R",  "ViewLayer.Combined.right.A", "ViewLayer.Combined.right.B",
                         "ViewLayer.Combined.right.G", "ViewLayer.Combined.right.R", "ViewLayer.UV.left.A",
                         "ViewLayer.UV.left.U",        "ViewLayer.UV.left.V",        "ViewLayer.UV.right.A",
                         "ViewLayer.UV.right.U",       "ViewLayer.UV.right.V"};
const std::string kLeftUV =
    "U, V and mask from ViewLayer.UV.left.U, ViewLayer.UV.left.V, ViewLayer.UV.left.A (layer 'ViewLayer.UV')";
const std::string kFirstView = "; view 'left' of left, right (the first), --view NAME or --view all takes others";
const Strings kTwoViewLayers = {
    "Screen2.UV.A",         "Screen2.UV.U",         "Screen2.UV.V",   "ViewLayer.Combined.A", "ViewLayer.Combined.B",
    "ViewLayer.Combined.G", "ViewLayer.Combined.R", "ViewLayer.UV.A", "ViewLayer.UV.U",       "ViewLayer.UV.V"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Choices,
    ::testing::Values(
        ChoiceCase{"layer", kFile, {"--uv-layer", "uv"}, 250, kLayerRGB + kTakeBare},
        ChoiceCase{"channels",
                   kFile,
                   {"--uv-channels", "uv.R,uv.G,uv.B"},
                   250,
                   "U, V and mask from uv.R, uv.G, uv.B; --uv-channels R,G,B takes the bare R, G, B"},
        ChoiceCase{"channels_of_the_beauty",
                   kFile,
                   {"--uv-channels", "R,G,B"},
                   10,
                   "U, V and mask from R, G, B; --uv-channels U,V[,MASK] takes others"},
        ChoiceCase{"channels_mixed",
                   kFile,
                   {"--uv-channels", "uv.R,G,A"},
                   250,
                   "U, V and mask from uv.R, G, A; --uv-channels R,G,B takes the bare R, G, B"},
        ChoiceCase{"uv_u_v_coverage",
                   {"uv.coverage", "uv.u", "uv.v"},
                   {},
                   250,
                   "U, V and mask from uv.u, uv.v, uv.coverage (layer 'uv'); --uv-channels U,V[,MASK] takes others"},
        ChoiceCase{"beauty_and_uv_u_v_coverage",
                   {"A", "B", "G", "R", "uv.coverage", "uv.u", "uv.v"},
                   {},
                   250,
                   "U, V and mask from uv.u, uv.v, uv.coverage (layer 'uv'); --uv-channels R,G,B takes the bare R, "
                   "G, B"},
        ChoiceCase{"lower_case_layer",
                   {"uv.b", "uv.g", "uv.r"},
                   {},
                   250,
                   "U, V and mask from uv.r, uv.g, uv.b (layer 'uv'); --uv-channels U,V[,MASK] takes others"},
        ChoiceCase{
            "st_map_uv_u_v", {"uv.u", "uv.v"}, {}, 250, "U and V from uv.u, uv.v (layer 'uv')" + kNoMask + kOthers},
        ChoiceCase{"st_map_r_g", {"G", "R"}, {"--uv-channels", "R,G"}, 10, "U and V from R, G" + kNoMask + kOthers},
        ChoiceCase{"st_map_named_in_a_beauty",
                   {"A", "B", "G", "R", "uv.u", "uv.v"},
                   {"--uv-channels", "uv.u,uv.v"},
                   250,
                   "U and V from uv.u, uv.v" + kNoMask + kTakeBare},
        ChoiceCase{"plain_pass_says_nothing", {"A", "B", "G", "R"}, {}, 10, ""},
        // A file of two channels alone is an ST map, with the mask off.
        ChoiceCase{"st_map_r_g_by_default", {"G", "R"}, {}, 10, "U and V from R, G" + kNoMask + kOthers},
        ChoiceCase{"st_map_x_y_by_default", {"x", "y"}, {}, 250, "U and V from x, y" + kNoMask + kOthers},
        // Blender's stereo naming: the left view by default.
        ChoiceCase{"stereo_left_by_default", kStereo, {}, 250, kLeftUV + kFirstView + kOthers},
        ChoiceCase{"stereo_right_asked",
                   kStereo,
                   {"--view", "right"},
                   10,
                   "U, V and mask from ViewLayer.UV.right.U, ViewLayer.UV.right.V, ViewLayer.UV.right.A (layer "
                   "'ViewLayer.UV'); view 'right' of left, right, --view NAME or --view all takes others" +
                       kOthers},
        ChoiceCase{"stereo_layer_by_its_full_name",
                   kStereo,
                   {"--uv-layer", "ViewLayer.UV.left"},
                   250,
                   "U, V and mask from ViewLayer.UV.left.U, ViewLayer.UV.left.V, ViewLayer.UV.left.A (layer "
                   "'ViewLayer.UV.left')" +
                       kFirstView + kOthers},
        // Two view layers: each named, the first by name taken, or the one
        // a view layer's name asks for.
        ChoiceCase{"two_view_layers",
                   kTwoViewLayers,
                   {},
                   10,
                   "U, V and mask from Screen2.UV.U, Screen2.UV.V, Screen2.UV.A (layer 'Screen2.UV'); UV layers: "
                   "Screen2.UV, ViewLayer.UV; 'Screen2.UV' taken as the first by name (the file states no order)" +
                       kOthers},
        ChoiceCase{"view_layer_by_its_name",
                   kTwoViewLayers,
                   {"--uv-layer", "ViewLayer"},
                   250,
                   "U, V and mask from ViewLayer.UV.U, ViewLayer.UV.V, ViewLayer.UV.A (layer 'ViewLayer.UV'); UV "
                   "layers: Screen2.UV, ViewLayer.UV; 'ViewLayer.UV' taken as asked" +
                       kOthers}),
    [](const auto& info) { return std::string(info.param.name); });

// An RGB ST map whose blue is 0 maps nothing under the default mask: the
// render says so and names the fix, and the fix renders it.
TEST_F(Layers, EmptyMaskIsSaidWithItsFix) {
    auto pass = make_stored(1, 1, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    pass.at(0, 0, 0) = 0.75, pass.at(0, 0, 1) = 0.5;  // blue stays 0
    write_stored(file("stmap.exr"), pass);
    const RunResult r = render("out.png", {}, "stmap.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "torvia: warning: UV pass '" + file("stmap.exr") +
                         "': the result is empty: its mask (B) covers nothing; an ST map without coverage renders "
                         "with --set \"Mask from=None\"\n");
    EXPECT_EQ(read_stored(file("out.png")).at(0, 0, 3), 0);

    const RunResult fixed = render("fixed.png", {"--set", "Mask from=None"}, "stmap.exr");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.err, "");
    EXPECT_EQ(red("fixed.png"), 250);
}

// A header's multiView attribute names the views: its first is the default,
// whose channels go bare, and --view takes another; inspect's command keeps
// the view asked for.
TEST_F(Layers, StatedViewsChooseTheChannels) {
    const Strings names = {"R", "G", "B", "right.R", "right.G", "right.B"};
    OIIO::ImageSpec spec(1, 1, static_cast<int>(names.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames = names;
    const char* views[] = {"left", "right"};
    spec.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, 2), views);
    const float values[] = {0.75f, 0.5f, 1.0f, 0.25f, 0.5f, 1.0f};
    auto out = OIIO::ImageOutput::create(file("views.exr"));
    ASSERT_TRUE(out && out->open(file("views.exr"), spec) && out->write_image(OIIO::TypeDesc::FLOAT, values) &&
                out->close());

    const RunResult left = render("left.png", {}, "views.exr");
    ASSERT_EQ(left.status, 0) << left.err;
    EXPECT_EQ(red("left.png"), 250);
    EXPECT_EQ(left.err, took(file("views.exr"),
                             "U, V and mask from R, G, B; view 'left' of left, right (the first), --view NAME or "
                             "--view all takes others; --uv-layer NAME or --uv-channels U,V[,MASK] takes others"));
    const RunResult right = render("right.png", {"--view", "right"}, "views.exr");
    ASSERT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(red("right.png"), 10);

    // Every view into one result, with the other channels kept: the pass's
    // own right.R ... give way to the result's.
    const RunResult all = render("all.exr", {"--view", "all", "--keep-channels"}, "views.exr");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(read_stored(file("all.exr")).channels,
              (Strings{"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"}));

    const RunResult i = run_torvia({"inspect", file("views.exr"), "--view", "right"}, dir.path().string());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("--view right --uv-channels right.R,right.G,right.B -o"), std::string::npos) << i.out;
}

// --view all renders every view into one multi-view result of the same view
// names: the first view as R, G, B, A, the others under their names.
TEST_F(Layers, AllViewsIntoAMultiViewResult) {
    write_pass(file("stereo.exr"), kStereo);
    const RunResult r = render("out.exr", {"--view", "all"}, "stereo.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, took(file("stereo.exr"), kLeftUV + "; views left, right, each into the result" + kOthers));
    auto in = OIIO::ImageInput::open(file("out.exr"));
    ASSERT_TRUE(in);
    const OIIO::ImageSpec spec = in->spec();
    EXPECT_EQ(spec.channelnames, (Strings{"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"}));
    const OIIO::ParamValue* views = spec.find_attribute("multiView");
    ASSERT_TRUE(views);
    ASSERT_EQ(views->type().basetype, OIIO::TypeDesc::STRING);
    const auto* names = static_cast<const OIIO::ustring*>(views->data());
    EXPECT_EQ(Strings(names, names + views->type().numelements()), (Strings{"left", "right"}));
    const StoredImage out = read_stored(file("out.exr"));
    EXPECT_NEAR(out.at(0, 0, 0), 250 / 255.0, 1e-6);  // left: texel 1
    EXPECT_NEAR(out.at(0, 0, 4), 10 / 255.0, 1e-6);   // right: texel 0
    EXPECT_EQ(out.at(0, 0, 7), 1.0);

    const RunResult png = render("out.png", {"--view", "all"}, "stereo.exr");
    EXPECT_EQ(png.status, 2);
    EXPECT_EQ(png.err, "torvia: --view all writes a multi-view result, which only EXR holds; -o '" + file("out.png") +
                           "' is not one\n");
    const RunResult one = render("one.exr", {"--view", "all"});
    EXPECT_EQ(one.status, 3);
    EXPECT_EQ(one.err, "torvia: UV pass '" + file("pass.exr") +
                           "' has no views for --view all to write (it is not a multi-view EXR)\n");
}

// A stereo pass is not taken for its beauty by inspect either.
TEST_F(Layers, InspectTakesTheStereoUV) {
    write_pass(file("stereo.exr"), kStereo);
    const RunResult i = run_torvia({"inspect", file("stereo.exr")}, dir.path().string());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("U = ViewLayer.UV.left.U"), std::string::npos) << i.out;
    const RunResult r = run_torvia({"inspect", file("stereo.exr"), "--view", "right"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("U = ViewLayer.UV.right.U"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--view right --uv-layer ViewLayer.UV -o"), std::string::npos) << r.out;
}

// Names holding terminal commands reach the terminal escaped: in the line
// saying what was taken, in the error listing the channels, in inspect's
// report.
TEST_F(Layers, ControlCharactersInNamesAreEscaped) {
    const std::string title = "\x1b]0;owned\x07";
    const std::string layer = "screen" + title + ".uv";
    write_pass(file("hostile.exr"), {"R", "G", "B", layer + ".R", layer + ".G", layer + ".B"});
    const std::string shown = "screen\\x1b]0;owned\\x07.uv";
    const RunResult r = render("out.png", {}, "hostile.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("from " + shown + ".R"), std::string::npos) << r.err;

    const RunResult e = render("out.png", {"--uv-layer", "\x1b[2J"}, "hostile.exr");
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.err.find('\x1b'), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("no layer '\\x1b[2J'"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("its channels: R, G, B, " + shown + ".R"), std::string::npos) << e.err;

    const RunResult i = run_torvia({"inspect", file("hostile.exr")}, dir.path().string());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(i.out.find('\x1b'), std::string::npos) << i.out;
    EXPECT_NE(i.out.find(shown), std::string::npos) << i.out;
}

// A photograph given as the pass renders (it is what was asked for), with a
// warning that its R, G, B do not look like UV; inspect says the same.
TEST_F(Layers, PhotographAsThePassIsDoubted) {
    auto photo = make_stored(48, 32, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    uint32_t seed = 12345;
    for (double& v : photo.samples) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.2 + 0.6 * static_cast<double>(seed >> 8) / 16777216.0;
    }
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) photo.at(x, y, 2) = 1.0;  // covered everywhere
    write_stored(file("photo.exr"), photo);
    const RunResult r = render("out.png", {}, "photo.exr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "torvia: warning: UV pass '" + file("photo.exr") +
                         "': R, G, B do not look like UV: no smooth gradients: U and V scatter about any plane as a "
                         "picture's colours do; --uv-layer NAME or --uv-channels U,V[,MASK] takes other channels\n");
    // Given in a PNG's pixels, the same is said.
    auto png = make_stored(48, 32, {"R", "G", "B"}, OIIO::TypeDesc::UINT8);
    for (size_t k = 0; k < png.samples.size(); ++k) png.samples[k] = std::round(photo.samples[k] * 255.0);
    write_stored(file("photo.png"), png);
    const RunResult p = render("out.png", {}, "photo.png");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "torvia: warning: UV pass '" + file("photo.png") +
                         "': its pixels do not look like UV: no smooth gradients: U and V scatter about any plane as "
                         "a picture's colours do; is it the right file?\n");
    const RunResult i = run_torvia({"inspect", file("photo.exr")}, dir.path().string());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("This does not look like a UV pass: no smooth gradients"), std::string::npos) << i.out;
    EXPECT_EQ(i.out.find("The effect's defaults suit this pass"), std::string::npos) << i.out;
}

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
                   " has no layer 'beauty' with U and V channels for --uv-layer; its UV layers: uv; its channels: R, "
                   "G, B, A, depth.Z, uv.R, uv.G, uv.B"},
        NoPassCase{"unknown_channel",
                   "pass.exr",
                   kFile,
                   {"--uv-channels", "uv.R,uv.G,mask"},
                   3,
                   " has no channel 'mask' for --uv-channels; its UV layers: uv; its channels: R, G, B, A, depth.Z, "
                   "uv.R, uv.G, uv.B"},
        NoPassCase{"layer_of_a_png",
                   "pass.png",
                   {"R", "G", "B"},
                   {"--uv-layer", "uv"},
                   3,
                   " has no named channels for --uv-layer to choose from (only EXR has)"},
        NoPassCase{"four_names",
                   "pass.exr",
                   kFile,
                   {"--uv-channels", "R,G,B,A"},
                   2,
                   "--uv-channels 'R,G,B,A': expected two or three channel names U,V or U,V,MASK, such as "
                   "uv.u,uv.v or uv.R,uv.G,uv.B"},
        NoPassCase{"unknown_view",
                   "pass.exr",
                   kStereo,
                   {"--view", "middle"},
                   3,
                   " has no view 'middle' for --view; its views: left, right"},
        NoPassCase{"view_of_a_one_view_file",
                   "pass.exr",
                   kFile,
                   {"--view", "left"},
                   3,
                   " has no views for --view to choose from (it is not a multi-view EXR)"},
        NoPassCase{"view_layer_of_two_uv_layers",
                   "pass.exr",
                   {"VL.UV.U", "VL.UV.V", "VL.st.s", "VL.st.t"},
                   {"--uv-layer", "VL"},
                   3,
                   " has several UV layers in 'VL' for --uv-layer: VL.UV, VL.st; name one of them"},
        NoPassCase{"both_options",
                   "pass.exr",
                   kFile,
                   {"--uv-layer", "uv", "--uv-channels", "R,G,B"},
                   2,
                   "--uv-layer and --uv-channels both choose the UV pass's channels: give one"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::test
