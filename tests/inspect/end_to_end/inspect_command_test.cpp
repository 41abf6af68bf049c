// `torvia inspect` on small files written here: an EXR pass with layer
// names, a PNG pass, and the command's errors.
// Narrow a failure with --gtest_filter='InspectCommand.*'.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velora::test
