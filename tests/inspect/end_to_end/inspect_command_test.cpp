// `torvia inspect` on small files written here: an EXR pass with layer
// names, the file kinds compositors hand over (a beauty beside a UV layer,
// uv.u/uv.v/uv.coverage, multi-part files, two-channel ST maps, a
// photograph), frame patterns, a PNG pass, and the command's errors.
// Narrow a failure with --gtest_filter='InspectCommand.*'.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

// OpenImageIO is not built with ThreadSanitizer, so the hand-offs between
// its own worker threads look like races; this program's threads are
// OpenImageIO's only.
extern "C" const char* __tsan_default_suppressions() { return "race:libOpenImageIO_Util.so\n"; }

namespace velora::test {
namespace {

// A flat screen over columns 4..27 and rows 3..20 of a 32 x 24 frame, with
// a half-covered column on its left and right, U to the right and V up,
// premultiplied; or `straight`, as a compositing app saves it: U and V
// straight, blue 1 wherever the screen is, the coverage in alpha.
StoredImage screen(std::vector<std::string> names, OIIO::TypeDesc type, bool straight = false) {
    StoredImage img = make_stored(32, 24, std::move(names), type);
    const double scale = code_scale(type);
    for (int y = 3; y <= 20; ++y)
        for (int x = 3; x <= 28; ++x) {
            const double m = (x == 3 || x == 28) ? 0.5 : 1.0;
            const double cx = x == 3 ? 3.75 : x == 28 ? 28.25 : x + 0.5;
            const double u = (cx - 3.5) / 25.0, v = (20.95 - y) / 18.0;
            const double values[4] = {straight ? u : u * m, straight ? v : v * m, straight ? 1.0 : m, m};
            for (size_t c = 0; c < img.channels.size() && c < 4; ++c)
                img.at(x, y, static_cast<int>(c)) = scale == 1.0 ? values[c] : std::round(values[c] * scale);
        }
    return img;
}

TEST(InspectCommand, ExrWithLayerNamesAndAHeatmap) {
    TempDir dir;
    write_stored(dir.file("pass.exr"), screen({"uv.R", "uv.G", "uv.B", "A"}, OIIO::TypeDesc::FLOAT));
    write_stored(dir.file("card.png"), make_stored(256, 128, {"R", "G", "B"}, OIIO::TypeDesc::UINT8));
    const RunResult r = run_torvia(
        {"inspect", dir.file("pass.exr"), "--texture", dir.file("card.png"), "--heatmap", dir.file("heat.png")},
        dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* words : {"\"EXR channels (R, G, B)\": U = uv.R, V = uv.G.", "premultiplied by the mask",
                              "V grows up", "Suggested command", "Heatmap: "})
        EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
    const StoredImage heat = read_stored(dir.file("heat.png"));
    // The two panels, widened and with the legend below them.
    EXPECT_GT(heat.width, 2 * 32 + 4);
    EXPECT_GT(heat.height, 24);
    EXPECT_EQ(heat.at(0, 0, 0), 48);  // uncovered corner: grey
}

TEST(InspectCommand, PngPassAsJson) {
    TempDir dir;
    write_stored(dir.file("pass.png"), screen({"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8));
    const RunResult r = run_torvia({"inspect", dir.file("pass.png"), "--json"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.front(), '{');
    for (const char* part : {"\"uv_source\":\"Layer pixels\"", "\"quantisation\":\"8-bit\"", "\"channels\":[]",
                             "\"set\":[\"UV source=Layer pixels\"]"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(InspectCommand, StraightPngWithCoverageInAlpha) {
    TempDir dir;
    write_stored(dir.file("pass.png"), screen({"R", "G", "B", "A"}, OIIO::TypeDesc::UINT16, true));
    const RunResult r = run_torvia({"inspect", dir.file("pass.png"), "--json"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"\"verdict\":\"straight\"",
                             "\"set\":[\"UV source=Layer pixels\",\"UV is premultiplied=off\",\"Mask from=Alpha\"]"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(InspectCommand, Errors) {
    TempDir dir;
    write_stored(dir.file("pass.png"), screen({"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8));
    const RunResult missing = run_torvia({"inspect", dir.file("nothing.exr")}, dir.path().string());
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("nothing.exr"), std::string::npos) << missing.err;
    const RunResult no_texture =
        run_torvia({"inspect", dir.file("pass.png"), "--heatmap", dir.file("h.png")}, dir.path().string());
    EXPECT_EQ(no_texture.status, 2);
    EXPECT_NE(no_texture.err.find("--heatmap needs --texture"), std::string::npos) << no_texture.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("h.png")));
}

// A pass file of the kinds compositors hand over: each channel given a role
// ('u', 'v', 'm' for the screen's U, V and coverage, 'n' for a photograph's
// noise, '1' for one), in one part or several.
struct Part {
    std::string name;
    std::vector<std::string> channels;
    std::string roles;
};

void write_kind(const std::string& path, const std::vector<Part>& parts) {
    const StoredImage uv = screen({"u", "v", "m"}, OIIO::TypeDesc::FLOAT);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    out->threads(1);
    std::vector<OIIO::ImageSpec> specs;
    for (const Part& p : parts) {
        OIIO::ImageSpec spec(uv.width, uv.height, static_cast<int>(p.channels.size()), OIIO::TypeDesc::FLOAT);
        spec.channelnames = p.channels;
        if (parts.size() > 1) spec.attribute("oiio:subimagename", p.name);
        specs.push_back(spec);
    }
    ASSERT_TRUE(out->open(path, static_cast<int>(specs.size()), specs.data())) << out->geterror();
    uint32_t seed = 7;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
        }
        std::vector<float> px;
        for (int y = 0; y < uv.height; ++y)
            for (int x = 0; x < uv.width; ++x)
                for (char role : parts[i].roles) {
                    seed = seed * 1664525u + 1013904223u;
                    const double noise = 0.2 + 0.6 * static_cast<double>(seed >> 8) / 16777216.0;
                    const int k = role == 'u' ? 0 : role == 'v' ? 1 : 2;
                    px.push_back(static_cast<float>(role == 'n' ? noise : role == '1' ? 1.0 : uv.at(x, y, k)));
                }
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close());
}

struct KindCase {
    const char* name;
    std::vector<Part> parts;
    std::vector<std::string> options;  // given to inspect
    const char* report;                // a line of the report
    const char* command;               // the suggested command from its options on
};

class InspectFileKinds : public ::testing::TestWithParam<KindCase> {};

// inspect chooses the pass's channels as render does, says which it took,
// and suggests a command that reads the same channels (and part) into a
// result of the pass's kind; that command renders the screen, not the
// beauty: covered in the screen's middle and, where the pass has a
// coverage, empty in the corner.
TEST_P(InspectFileKinds, SuggestTheChannelsTaken) {
    const KindCase& c = GetParam();
    TempDir dir;
    write_kind(dir.file("pass.exr"), c.parts);
    write_stored(dir.file("card.png"), make_stored(8, 8, {"R", "G", "B"}, OIIO::TypeDesc::UINT8));
    std::vector<std::string> args = {"inspect", dir.file("pass.exr"), "--texture", dir.file("card.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_torvia(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.report << "\n" << r.out;
    const std::string tail = std::string(c.command) + " -o out.exr";
    EXPECT_NE(r.out.find(tail), std::string::npos) << tail << "\n" << r.out;
    EXPECT_EQ(r.out.find("--set \"Mask from=None\""), std::string::npos) << r.out;
    // The defaults suit the pass only as read through the options the
    // command carries; the report does not say they suit the file as it is.
    EXPECT_EQ(r.out.find("The effect's defaults suit this pass:"), std::string::npos) << r.out;

    args.push_back("--json");
    const nlohmann::json report = nlohmann::json::parse(run_torvia(args, dir.path().string()).out);
    std::string command = report.at("command");
    ASSERT_EQ(command.rfind("torvia ", 0), 0u) << command;
    command = "cd " + shell_word(dir.path().string()) + " && " + shell_word(TORVIA_EXE) + command.substr(6) +
              " -q >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const StoredImage out = read_stored(dir.file("out.exr"));
    EXPECT_NEAR(out.at(16, 12, 3), 1.0, 1e-6);
    // An ST map has no coverage: it covers every pixel.
    bool coverage = false;
    for (const Part& p : c.parts) coverage = coverage || p.roles.find('m') != std::string::npos;
    EXPECT_EQ(out.at(0, 0, 3), coverage ? 0.0 : 1.0);
}

const Part kBeauty{"rgba", {"R", "G", "B", "A"}, "nnnn"};

INSTANTIATE_TEST_SUITE_P(
    Kinds, InspectFileKinds,
    ::testing::Values(
        KindCase{"beauty_and_uv_layer",
                 {{"", {"R", "G", "B", "A", "uv.R", "uv.G", "uv.B"}, "nnnnuvm"}},
                 {},
                 "Channels: took U, V and mask from uv.R, uv.G, uv.B (layer 'uv'); --uv-channels R,G,B takes the bare "
                 "R, G, B.",
                 "--uv-layer uv"},
        KindCase{"uv_u_v_coverage",
                 {{"", {"uv.u", "uv.v", "uv.coverage"}, "uvm"}},
                 {},
                 "\"EXR channels (R, G, B)\": U = uv.u, V = uv.v.",
                 "--uv-layer uv"},
        KindCase{"multi_part_uv_in_part_1",
                 {kBeauty, {"uv", {"u", "v", "coverage"}, "uvm"}},
                 {},
                 "Channels: took U, V and mask from uv.u, uv.v, uv.coverage (layer 'uv')",
                 "--uv-part 1 --uv-channels u,v,coverage"},
        KindCase{"multi_part_given_its_part",
                 {kBeauty, {"uv", {"R", "G", "B"}, "uvm"}},
                 {"--uv-part", "1"},
                 "\"EXR channels (R, G, B)\": U = R, V = G.",
                 "--uv-part 1"},
        KindCase{"st_map_uv_u_v",
                 {{"", {"uv.u", "uv.v"}, "uv"}},
                 {},
                 "mask from \"None\" (no coverage channel).",
                 "--uv-layer uv"},
        KindCase{"st_map_r_g_named",
                 {{"", {"R", "G"}, "uv"}},
                 {"--uv-channels", "R,G"},
                 "Channels: took U and V from R, G; no coverage channel, so \"Mask from=None\"",
                 "--uv-channels R,G"},
        KindCase{"layer_named",
                 {{"", {"R", "G", "B", "A", "st.s", "st.t", "st.a"}, "nnnnuvm"}},
                 {"--uv-layer", "st"},
                 "\"EXR channels (R, G, B)\": U = st.s, V = st.t.",
                 "--uv-layer st"}),
    [](const auto& info) { return std::string(info.param.name); });

// A photograph given as the pass is said not to look like UV.
TEST(InspectCommand, PhotographIsDoubted) {
    TempDir dir;
    write_kind(dir.file("photo.exr"), {{"", {"R", "G", "B"}, "nn1"}});
    const RunResult r = run_torvia({"inspect", dir.file("photo.exr")}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("This does not look like a UV pass: no smooth gradients"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("The effect's defaults suit this pass"), std::string::npos) << r.out;
    const RunResult json = run_torvia({"inspect", dir.file("photo.exr"), "--json"}, dir.path().string());
    EXPECT_NE(json.out.find("\"not_uv\":\"no smooth gradients"), std::string::npos) << json.out;
}

// A frame pattern reads the frame asked for, or the first one there is, and
// the command renders the sequence (that frame, when one was asked for).
TEST(InspectCommand, FramePatterns) {
    TempDir dir;
    write_stored(dir.file("shot.1002.png"), screen({"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8));
    write_stored(dir.file("shot.1003.png"), screen({"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8));
    const RunResult first = run_torvia({"inspect", dir.file("shot.####.png")}, dir.path().string());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("-o \"out.####.png\""), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("--frames"), std::string::npos) << first.out;
    const RunResult asked = run_torvia({"inspect", dir.file("shot.@@@@.png"), "--frame", "1003"}, dir.path().string());
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("--frames 1003 -o \"out.####.png\""), std::string::npos) << asked.out;
    const RunResult missing = run_torvia({"inspect", dir.file("shot.####.png"), "--frame", "7"}, dir.path().string());
    EXPECT_EQ(missing.status, 3);
    const RunResult plain = run_torvia({"inspect", dir.file("shot.1002.png"), "--frame", "7"}, dir.path().string());
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.err,
              "torvia: --frame 7: '" + dir.file("shot.1002.png") + "' has no frame pattern (#### or %04d)\n");
}

}  // namespace
}  // namespace velora::test
