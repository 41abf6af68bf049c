// `torvia demo` and `torvia params` as a new user runs them.
// Narrow a failure with --gtest_filter='Demo.*' (or Params).
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;

// The demo writes its result and both inputs (making the folder), prints the
// command that renders the result again, and that command gives the same
// pixels.
TEST(Demo, WritesItsFilesAndACommandThatReproducesThem) {
    TempDir dir;
    const std::string out = dir.file("demo/shot.png");
    const RunResult r = run_torvia({"demo", "-o", out}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* name : {"shot.png", "shot-uv.exr", "shot-texture.png"})
        EXPECT_TRUE(fs::exists(dir.path() / "demo" / name)) << name;

    const StoredImage uv = read_stored(dir.file("demo/shot-uv.exr"));
    EXPECT_EQ(uv.type, OIIO::TypeDesc::FLOAT);
    EXPECT_EQ(uv.channels, (std::vector<std::string>{"R", "G", "B", "A"}));

    const std::string command = std::string(TORVIA_EXE) + " render --uv " + dir.file("demo/shot-uv.exr") +
                                " --texture " + dir.file("demo/shot-texture.png") + " --depth 8 -o " + out;
    EXPECT_NE(r.out.find("\n  " + command + "\n"), std::string::npos) << r.out;

    const RunResult again = run_torvia({"render", "-q", "--uv", dir.file("demo/shot-uv.exr"), "--texture",
                                        dir.file("demo/shot-texture.png"), "--depth", "8", "-o", dir.file("again.png")},
                                       dir.path().string());
    ASSERT_EQ(again.status, 0) << again.err;
    const StoredImage a = read_stored(out), b = read_stored(dir.file("again.png"));
    EXPECT_EQ(a.width, 960);
    EXPECT_EQ(a.samples, b.samples);

    // The screen covers part of the frame: some pixels opaque, some clear.
    int opaque = 0, clear = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            opaque += a.at(x, y, 3) == 255;
            clear += a.at(x, y, 3) == 0;
        }
    EXPECT_GT(opaque, a.width * a.height / 4);
    EXPECT_GT(clear, a.width * a.height / 10);
}

// A name the demo cannot render to is refused before anything is written.
TEST(Demo, ChecksItsOutputNameFirst) {
    for (const char* name : {"#demo.png", "demo.%04d.exr", "demo.bmp"}) {
        TempDir dir;
        const RunResult r = run_torvia({"demo", "-o", dir.file(name)}, dir.path().string());
        EXPECT_NE(r.status, 0) << name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path())) << name;
    }
}

TEST(Params, ListsWhatTheModuleDeclares) {
    TempDir dir;
    const RunResult r = run_torvia({"params"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 40 + 2);  // heading, 40 parameters, note
    for (const char* row : {"   24    Samples per pixel", "3x3", "1 | 2x2 | 3x3 | 4x4 | 6x6 | 8x8", "   18    Scale X",
                            "100.00%", "1.00% to 10000.00%", "   26    Grain radius",
                            "Mapped texture | Clean UV | Diagnostic: UV | Diagnostic: mask",
                            "Nearest | Bilinear | Mipmap | Elliptical", "   34  Filter sharpness", "0.10 to 10.00"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
}

}  // namespace
}  // namespace velora::test
