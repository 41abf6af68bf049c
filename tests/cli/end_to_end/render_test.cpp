// The real `torvia` on small files written here: a texture of 4 x 2 texels
// whose colours name them, and UV passes whose pixels point at chosen texel
// centres, so that every output pixel says which texel it took.
// Narrow a failure with --gtest_filter='Render.*' (or ExrPass, Errors, Warnings).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr int kTexW = 4, kTexH = 2;

// Texel (i, j) of frame f: red 40i + 10, green 100j + 20, blue 10f + 7.
double texel(int i, int j, int c, int f = 0) {
    switch (c) {
        case 0: return 40 * i + 10;
        case 1: return 100 * j + 20;
        case 2: return 10 * f + 7;
        default: return 255;
    }
}

void write_texture(const std::string& path, int frame = 0) {
    auto tex = make_stored(kTexW, kTexH, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    for (int j = 0; j < kTexH; ++j)
        for (int i = 0; i < kTexW; ++i)
            for (int c = 0; c < 4; ++c) tex.at(i, j, c) = texel(i, j, c, frame);
    write_stored(path, tex);
}

// Pass pixel (x, y) points at texel (3 - x, y): mapped by UV, not by position.
int target_column(int x) { return kTexW - 1 - x; }
// The centre of texel column i and row j as U and V; V goes up, so row 0
// (the top) has the largest V.
double centre_u(int i) { return (i + 0.5) / kTexW; }
double centre_v(int j) { return 1.0 - (j + 0.5) / kTexH; }

// A float pass with named channels; pixel (0, 0) is half covered, its U and V
// premultiplied by the coverage as a renderer stores them.
void write_exr_pass(const std::string& path, const Strings& names) {
    auto pass = make_stored(kTexW, kTexH, names, OIIO::TypeDesc::FLOAT);
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x) {
            const double cover = (x == 0 && y == 0) ? 0.5 : 1.0;
            pass.at(x, y, 0) = centre_u(target_column(x)) * cover;
            pass.at(x, y, 1) = centre_v(y) * cover;
            pass.at(x, y, 2) = cover;
        }
    write_stored(path, pass);
}

const Strings kExact = {"-q", "--set", "Filter=Nearest", "--set", "Samples per pixel=1"};

Strings with(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Render : public ::testing::Test {
protected:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    RunResult run(const Strings& args, const Strings& env = {}) { return run_torvia(args, dir.path().string(), env); }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    }
};

// An 8-bit PNG pass (read as layer pixels) onto a texture with one
// half-transparent texel: colours arrive straight, alpha as stored.
TEST_F(Render, PngPassGivesTheTexels) {
    auto tex = make_stored(kTexW, kTexH, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    for (int j = 0; j < kTexH; ++j)
        for (int i = 0; i < kTexW; ++i)
            for (int c = 0; c < 4; ++c) tex.at(i, j, c) = texel(i, j, c);
    tex.at(3, 0, 0) = 200, tex.at(3, 0, 3) = 128;  // taken by pass pixel (0, 0)
    write_stored(file("card.png"), tex);

    // 8-bit codes inside each texel: U 32, 96, 159, 223 and V 191 (top), 64.
    const double u_code[4] = {32, 96, 159, 223}, v_code[2] = {191, 64};
    auto pass = make_stored(kTexW, kTexH, {"R", "G", "B"}, OIIO::TypeDesc::UINT8);
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x) {
            pass.at(x, y, 0) = u_code[target_column(x)];
            pass.at(x, y, 1) = v_code[y];
            pass.at(x, y, 2) = 255;
        }
    write_stored(file("pass.png"), pass);

    for (const char* threads : {"1", "3"}) {
        const RunResult r = run(with({"render", "--uv", file("pass.png"), "--texture", file("card.png"), "-o",
                                      file("out.png"), "--threads", threads},
                                     kExact));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const StoredImage out = read_stored(file("out.png"));
        ASSERT_EQ(out.type, OIIO::TypeDesc::UINT8);
        ASSERT_EQ(out.channels.size(), 4u);
        for (int y = 0; y < kTexH; ++y)
            for (int x = 0; x < kTexW; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(out.at(x, y, c), tex.at(target_column(x), y, c))
                        << "pixel " << x << "," << y << " channel " << c << " threads " << threads;
    }
}

struct ExrCase {
    const char* name;
    Strings channels;
};

class ExrPass : public Render, public ::testing::WithParamInterface<ExrCase> {};

// The float pass through its named channels: the output is float, and the
// half-covered pixel takes the full texel colour at half alpha (U and V
// divided by the coverage again), stored premultiplied as EXR holds colour.
TEST_P(ExrPass, ChannelsGiveTheTexels) {
    write_texture(file("card.png"));
    write_exr_pass(file("pass.exr"), GetParam().channels);
    const RunResult r =
        run(with({"render", "--uv", file("pass.exr"), "--texture", file("card.png"), "-o", file("out.exr")}, kExact));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const StoredImage out = read_stored(file("out.exr"));
    ASSERT_EQ(out.type, OIIO::TypeDesc::FLOAT);
    ASSERT_EQ(out.channels, (Strings{"R", "G", "B", "A"}));
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x) {
            const double alpha = (x == 0 && y == 0) ? 0.5 : 1.0;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out.at(x, y, c), texel(target_column(x), y, c) / 255.0 * alpha, 1e-6)
                    << "pixel " << x << "," << y << " channel " << c;
            EXPECT_EQ(out.at(x, y, 3), alpha) << "alpha of " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Names, ExrPass,
                         ::testing::Values(ExrCase{"exact", {"R", "G", "B", "A"}},
                                           ExrCase{"layer_uv", {"uv.R", "uv.G", "uv.B"}},
                                           ExrCase{"long_suffixes", {"pass.red", "pass.green", "pass.blue", "Z"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 16-bit files through a 16-bit render: every stored value that a host
// 16-bit level can hold comes back exactly, white and black included.
TEST_F(Render, SixteenBitRoundTripKeepsValues) {
    const int levels[8] = {0, 1, 255, 12345, 16384, 30000, 32767, 32768};
    const auto file_value = [](int h) { return std::round(h * 65535.0 / 32768.0); };
    auto tex = make_stored(kTexW, kTexH, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT16);
    for (int j = 0; j < kTexH; ++j)
        for (int i = 0; i < kTexW; ++i) {
            const int k = j * kTexW + i;
            tex.at(i, j, 0) = file_value(levels[k]);
            tex.at(i, j, 1) = file_value(levels[7 - k]);
            tex.at(i, j, 2) = file_value(levels[(k + 3) % 8]);
            tex.at(i, j, 3) = 65535;
        }
    write_stored(file("card.png"), tex);
    auto pass = make_stored(kTexW, kTexH, {"R", "G", "B"}, OIIO::TypeDesc::UINT16);
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x) {
            pass.at(x, y, 0) = std::round(centre_u(target_column(x)) * 65535);
            pass.at(x, y, 1) = std::round(centre_v(y) * 65535);
            pass.at(x, y, 2) = 65535;
        }
    write_stored(file("pass.png"), pass);

    const RunResult r =
        run(with({"render", "--uv", file("pass.png"), "--texture", file("card.png"), "-o", file("out.png")}, kExact));
    ASSERT_EQ(r.status, 0) << r.err;
    const StoredImage out = read_stored(file("out.png"));
    ASSERT_EQ(out.type, OIIO::TypeDesc::UINT16);
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(out.at(x, y, c), tex.at(target_column(x), y, c)) << x << "," << y << " channel " << c;
}

// Three frames: the UV pass and texture follow the frame number; frames are
// found on disk, or taken from --frames.
TEST_F(Render, SequenceOfThreeFrames) {
    for (int f = 1; f <= 3; ++f) {
        write_exr_pass(file("uv." + std::string(f == 1 ? "0001" : f == 2 ? "0002" : "0003") + ".exr"), {"R", "G", "B"});
        write_texture(file("card_" + std::to_string(f) + ".png"), f);
    }
    const RunResult r = run(with({"render", "--uv", file("uv.####.exr"), "--texture", file("card_%d.png"), "-o",
                                  file("out.%04d.png"), "--depth", "8"},
                                 kExact));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 1; f <= 3; ++f) {
        const StoredImage out = read_stored(file("out.000" + std::to_string(f) + ".png"));
        for (int x = 0; x < kTexW; ++x) EXPECT_EQ(out.at(x, 1, 2), texel(target_column(x), 1, 2, f)) << "frame " << f;
    }

    // A range picks frames, and a plain texture name serves every frame.
    const RunResult part = run(with({"render", "--uv", file("uv.####.exr"), "--texture", file("card_1.png"), "-o",
                                     file("sub.####.png"), "--depth", "8", "--frames", "2-3"},
                                    kExact));
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_FALSE(fs::exists(file("sub.0001.png")));
    for (const char* name : {"sub.0002.png", "sub.0003.png"})
        EXPECT_EQ(read_stored(file(name)).at(0, 0, 2), texel(3, 0, 2, 1)) << name;
}

struct ErrorCase {
    const char* name;
    Strings args;  // after "render"; $ stands for the test's folder
    Strings env;
    int status;
    std::string message;  // the whole of standard error; a trailing '*' matches any rest of the line
};

class Errors : public Render, public ::testing::WithParamInterface<ErrorCase> {
protected:
    std::string expand(const std::string& s) const {
        std::string out;
        for (char c : s) out += c == '$' ? dir.path().string() : std::string(1, c);
        return out;
    }
};

// Each failure: one line on standard error naming the file or parameter, its
// exit status, and no output file (finished or partial) left behind.
TEST_P(Errors, OneLineAndNoOutput) {
    const ErrorCase& c = GetParam();
    write_texture(file("card.png"));
    write_exr_pass(file("pass.exr"), {"R", "G", "B"});
    write_exr_pass(file("uv.0001.exr"), {"R", "G", "B"});
    write_exr_pass(file("uv.0002.exr"), {"R", "G", "B"});
    std::ofstream(file("junk.exr")) << "not an image";
    write_uint32_tiff(file("wide.tif"));
    const std::set<std::string> before = files();

    Strings args{"render"};
    for (const std::string& a : c.args) args.push_back(expand(a));
    Strings env;
    for (const std::string& e : c.env) env.push_back(expand(e));
    const RunResult r = run(args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string expected = expand(c.message);
    if (!expected.empty() && expected.back() == '*') {
        EXPECT_EQ(r.err.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << r.err;
    } else {
        EXPECT_EQ(r.err, expected + "\n");
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(files(), before);
}

const Strings kGood = {"--uv", "$/pass.exr", "--texture", "$/card.png", "-o", "$/out.exr"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        ErrorCase{"missing_uv_pass",
                  {"--uv", "$/nope.exr", "--texture", "$/card.png", "-o", "$/out.exr"},
                  {},
                  3,
                  "torvia: cannot read UV pass '$/nope.exr': no such file"},
        ErrorCase{"unreadable_uv_pass",
                  {"--uv", "$/junk.exr", "--texture", "$/card.png", "-o", "$/out.exr"},
                  {},
                  3,
                  "torvia: cannot read UV pass '$/junk.exr': *"},
        ErrorCase{"missing_texture",
                  {"--uv", "$/pass.exr", "--texture", "$/none.png", "-o", "$/out.exr"},
                  {},
                  3,
                  "torvia: cannot read texture '$/none.png': no such file"},
        ErrorCase{"unusable_sample_type",
                  {"--uv", "$/wide.tif", "--texture", "$/card.png", "-o", "$/out.exr"},
                  {},
                  3,
                  "torvia: cannot read UV pass '$/wide.tif': samples of type uint are not supported (use 8 or "
                  "16-bit unsigned or float)"},
        ErrorCase{"missing_frame_of_a_range",
                  {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/out.####.exr", "--frames", "1-3"},
                  {},
                  3,
                  "torvia: cannot read UV pass '$/uv.####.exr': frame 3 is missing (1 of 3)"},
        ErrorCase{"unknown_parameter",
                  with(kGood, {"--set", "Colour=red"}),
                  {},
                  2,
                  "torvia: unknown parameter 'Colour'; valid names: UV source, UV is premultiplied, Mask from, *"},
        ErrorCase{"unknown_choice",
                  with(kGood, {"--set", "filter=Cubic"}),
                  {},
                  2,
                  "torvia: Filter: unknown choice 'Cubic'; valid choices: Nearest, Bilinear, Mipmap, Elliptical"},
        ErrorCase{"value_out_of_range",
                  with(kGood, {"--set", "Scale X=0.5"}),
                  {},
                  2,
                  "torvia: Scale X: 0.5 is out of range (valid: 1.00% to 10000.00%)"},
        ErrorCase{"not_a_checkbox_value",
                  with(kGood, {"--set", "Clean UV grain=maybe"}),
                  {},
                  2,
                  "torvia: Clean UV grain: 'maybe' is not a checkbox value (use on or off)"},
        ErrorCase{"bad_depth",
                  with(kGood, {"--depth", "12"}),
                  {},
                  2,
                  "torvia: --depth: 12 not in {8,16,16f,32} (see torvia --help)"},
        ErrorCase{"backwards_frames",
                  with(kGood, {"--frames", "5-1"}),
                  {},
                  2,
                  "torvia: --frames '5-1': the last frame comes before the first"},
        ErrorCase{"sequence_into_one_file",
                  {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/out.exr"},
                  {},
                  2,
                  "torvia: -o '$/out.exr' needs a frame pattern (#### or %04d) for 2 frames"},
        ErrorCase{"unknown_output_format",
                  {"--uv", "$/pass.exr", "--texture", "$/card.png", "-o", "$/out.bmp"},
                  {},
                  3,
                  "torvia: cannot write '$/out.bmp': unknown output format '.bmp' (use .exr, .png, .tif, .tiff, "
                  ".jpg or .jpeg)"},
        ErrorCase{"missing_output_folder",
                  {"--uv", "$/pass.exr", "--texture", "$/card.png", "-o", "$/no/out.exr"},
                  {},
                  3,
                  "torvia: cannot write '$/no/out.exr': directory '$/no' does not exist"},
        ErrorCase{"missing_module",
                  with(kGood, {"--module", "$/none.so"}),
                  {},
                  3,
                  "torvia: cannot load the effect module '$/none.so': no such file (give its path with --module or "
                  "TORVIA_MODULE)"},
        ErrorCase{"module_from_environment",
                  kGood,
                  {"TORVIA_MODULE=$/gone.so"},
                  3,
                  "torvia: cannot load the effect module '$/gone.so': *"},
        ErrorCase{"effect_error_with_its_message",
                  kGood,
                  {"TORVIA_FAULTS=refuse:PF Iterate8 Suite"},
                  4,
                  "torvia: the effect failed with error 13 (missing suite): Not able to acquire AEFX Suite."},
        ErrorCase{"effect_error_code",
                  kGood,
                  {"TORVIA_FAULTS=fail:checkout_output:1:4"},
                  4,
                  "torvia: the effect failed with error 4 (out of memory)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed frame leaves an earlier file of the same name as it was.
TEST_F(Render, FailureKeepsTheExistingOutput) {
    write_texture(file("card.png"));
    write_exr_pass(file("pass.exr"), {"R", "G", "B"});
    std::ofstream(file("out.exr")) << "previous";
    const RunResult r = run({"render", "--uv", file("pass.exr"), "--texture", file("card.png"), "-o", file("out.exr")},
                            {"TORVIA_FAULTS=fail:iterate_generic:1:515"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(slurp(file("out.exr")), "previous");
    EXPECT_EQ(files(), (std::set<std::string>{"card.png", "out.exr", "pass.exr"}));
}

// Float results beyond what an 8-bit file holds are counted, once for the
// run: a texel of red 2 and blue -1 under every pixel of two frames.
TEST_F(Render, ClampingIsCountedWhenItHappens) {
    auto tex = make_stored(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT);
    tex.at(0, 0, 0) = 2.0, tex.at(0, 0, 1) = 0.5, tex.at(0, 0, 2) = -1.0, tex.at(0, 0, 3) = 1.0;
    write_stored(file("hdr.exr"), tex);
    for (const char* name : {"uv.0001.exr", "uv.0002.exr"}) write_exr_pass(file(name), {"R", "G", "B"});
    const RunResult r = run(with(
        {"render", "--uv", file("uv.####.exr"), "--texture", file("hdr.exr"), "-o", file("out.####.png")}, kExact));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "torvia: warning: '" + file("out.####.png") +
                         "' holds 8 bits per channel: 32 values of the 32-bit float results lay outside 0..1 and "
                         "were clamped\n");
    EXPECT_EQ(read_stored(file("out.0001.png")).at(1, 1, 0), 255);
}

struct WarningCase {
    const char* name;
    const char* pass;  // file name; its kind decides what it holds
    Strings channels;
    Strings extra;
    std::string warning;  // the whole of standard error
};

class Warnings : public Render, public ::testing::WithParamInterface<WarningCase> {};

// What would otherwise go unnoticed is said, and the frame renders.
TEST_P(Warnings, Said) {
    const WarningCase& c = GetParam();
    write_texture(file("card.png"));
    const bool exr = std::string(c.pass).ends_with(".exr");
    auto pass = make_stored(kTexW, kTexH, c.channels, exr ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    // A mask that covers the frame, so that the result is not empty.
    if (c.channels.size() >= 3)
        for (int y = 0; y < kTexH; ++y)
            for (int x = 0; x < kTexW; ++x) pass.at(x, y, 2) = exr ? 1.0 : 255.0;
    write_stored(file(c.pass), pass);
    const auto expand = [&](const std::string& text) {
        std::string out;
        for (char ch : text) out += ch == '$' ? dir.path().string() : std::string(1, ch);
        return out;
    };
    Strings args{"render", "-q", "--uv", file(c.pass), "--texture", file("card.png"), "-o", file("out.png")};
    for (const std::string& a : c.extra) args.push_back(expand(a));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, expand(c.warning));
    EXPECT_TRUE(fs::exists(file("out.png")));
}

const std::string kNoPass =
    "' has no channels the effect takes as U, V and mask (R, G, B, or names ending in .R/.red, .G/.green, "
    ".B/.blue); its channels: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, Warnings,
    ::testing::Values(
        // A diagnostic output shows a missing pass, so it renders, and says why.
        WarningCase{"exr_without_uv_channels_diagnostic",
                    "pass.exr",
                    {"Y", "depth.Z"},
                    {"--depth", "8", "--set", "Output=Diagnostic: mask"},
                    "torvia: warning: UV pass '$/pass.exr" + kNoPass +
                        "Y, depth.Z. The frame shows the missing pass; --set \"UV source=Layer pixels\" reads the pass "
                        "from its pixels\n"},
        // Nothing lies outside 0..1, so nothing is said about clamping.
        WarningCase{"float_to_png_in_range", "pass.exr", {"R", "G", "B"}, {}, ""},
        WarningCase{"glare_without_amount",
                    "pass.png",
                    {"R", "G", "B"},
                    {"--glare", "$/card.png"},
                    "torvia: warning: --glare has no effect while \"Glare amount\" is 0; add --set \"Glare "
                    "amount=50\" or another amount\n"},
        // A limit the module declares as a float takes the number it prints as.
        WarningCase{"filter_sharpness_at_its_printed_minimum",
                    "pass.png",
                    {"R", "G", "B"},
                    {"--set", "Filter=Elliptical", "--set", "Filter sharpness=0.1"},
                    ""},
        // A scale of 1.5 is 1.5 %, which is rarely what was meant; 150% is not.
        WarningCase{"small_bare_percentage",
                    "pass.png",
                    {"R", "G", "B"},
                    {"--set", "Scale X=1.5", "--set", "Scale Y=150%"},
                    "torvia: warning: Scale X=1.5 is 1.5 %, not 150 % (1.5 times); percentages are in percent: "
                    "give 150 for that\n"
                    // Every pixel's UV of 0, 0 lands outside so small a texture.
                    "torvia: warning: UV pass '$/pass.png': the result is empty (no pixel of it is covered); "
                    "torvia inspect '$/pass.png' says what the pass holds\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::test
