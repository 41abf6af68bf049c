// Sequences through the real `torvia`: frame lists and steps, the texture's
// frame offset, gaps named before rendering, skipping frames already written, going on past failed
// frames, the per-frame log, and stopping a run with a signal. Every frame's
// texture is one texel whose blue names its frame, so every result says which
// texture frame it took.
// Narrow a failure with --gtest_filter='Sequence.*' (or Interrupt).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

extern char** environ;

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The blue of texture frame f.
double blue_of(int f) { return f % 250 + 3; }

void write_texture(const std::string& path, int frame) {
    auto tex = make_stored(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    tex.at(0, 0, 0) = 10, tex.at(0, 0, 1) = 20, tex.at(0, 0, 2) = blue_of(frame), tex.at(0, 0, 3) = 255;
    write_stored(path, tex);
}

// A pass of w x h pixels that all point at the middle of the texture.
void write_pass(const std::string& path, int w = 2, int h = 1) {
    auto pass = make_stored(w, h, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pass.at(x, y, 0) = 0.5, pass.at(x, y, 1) = 0.5, pass.at(x, y, 2) = 1.0;
    write_stored(path, pass);
}

std::string frame_name(const std::string& stem, int frame, const std::string& ext) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", frame);
    return stem + "." + digits + ext;
}

const Strings kExact = {"--set", "Filter=Nearest", "--set", "Samples per pixel=1", "--depth", "8"};

Strings with(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Sequence : public ::testing::Test {
protected:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    RunResult run(const Strings& args) { return run_torvia(args, dir.path().string()); }
    // The frames of out.####.png that exist.
    std::set<int> written() const {
        std::set<int> frames;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n.starts_with("out.") && n.ends_with(".png")) frames.insert(std::stoi(n.substr(4, 4)));
        }
        return frames;
    }
    std::set<std::string> hidden() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(".")) names.insert(e.path().filename().string());
        return names;
    }
    double blue_at(int frame) const { return read_stored(file(frame_name("out", frame, ".png"))).at(0, 0, 2); }
};

// Steps and lists pick frames; the texture is taken at the shot's frame plus
// the offset; every frame rendered logs its line (standard error is a file).
TEST_F(Sequence, ListsStepsAndTextureOffset) {
    for (int f = 1001; f <= 1010; ++f) write_pass(file(frame_name("uv", f, ".exr")));
    for (int f = 1; f <= 10; ++f) write_texture(file(frame_name("plate", f, ".png")), f);

    const RunResult r =
        run(with({"render", "--uv", file("uv.####.exr"), "--texture", file("plate.####.png"), "-o",
                  file("out.####.png"), "--frames", "1001-1007x3,1009,1002", "--texture-frame-offset", "-1000"},
                 kExact));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(written(), (std::set<int>{1001, 1002, 1004, 1007, 1009}));
    for (int f : written()) EXPECT_EQ(blue_at(f), blue_of(f - 1000)) << "frame " << f;

    // One line per frame, in frame order.
    const std::regex line("torvia: frame (\\d+): wrote (\\S+) in \\d+ ms");
    std::vector<int> logged;
    std::istringstream lines(r.err);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        logged.push_back(std::stoi(m[1]));
        EXPECT_EQ(m[2].str(), file(frame_name("out", logged.back(), ".png")));
    }
    EXPECT_EQ(logged, (std::vector<int>{1001, 1002, 1004, 1007, 1009}));
    EXPECT_NE(r.out.find("Wrote 5 frames"), std::string::npos) << r.out;

    // A texture frame that the offset takes below the plate's first is
    // missing, and the offset that fits the plate's files is named.
    const RunResult early =
        run(with({"render", "-q", "--uv", file("uv.####.exr"), "--texture", file("plate.####.png"), "-o",
                  file("early.####.png"), "--frames", "1001-1002", "--texture-frame-offset", "-1001"},
                 kExact));
    EXPECT_EQ(early.status, 3);
    EXPECT_EQ(early.err, "torvia: cannot read texture '" + file("plate.####.png") +
                             "': frame 0 is missing (1 of 2); its files hold frames 1-10: --texture-frame-offset "
                             "-1000 matches them\n");
}

// A sequence with gaps: with --frames every missing frame is named before
// anything renders; without, the gap is reported and the frames there are
// render. Patterns of '@' and %0Nd name the same files as '#'.
TEST_F(Sequence, GapsAreNamedBeforeRendering) {
    for (int f : {1001, 1002, 1003, 1007, 1008, 1009, 1011}) write_pass(file(frame_name("uv", f, ".exr")));
    write_texture(file("tex.png"), 1);
    for (const char* pattern : {"uv.####.exr", "uv.@@@@.exr", "uv.%04d.exr"}) {
        SCOPED_TRACE(pattern);
        const Strings args = {
            "render", "-q", "--uv", file(pattern), "--texture", file("tex.png"), "-o", file("out.####.png")};
        const RunResult listed = run(with(with(args, {"--frames", "1001-1012"}), kExact));
        EXPECT_EQ(listed.status, 3);
        EXPECT_EQ(listed.err, "torvia: cannot read UV pass '" + file(pattern) +
                                  "': frames 1004-1006, 1010, 1012 are missing (5 of 12)\n");
        EXPECT_TRUE(written().empty());

        const RunResult found = run(with(args, kExact));
        ASSERT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.err, "torvia: warning: UV pass '" + file(pattern) +
                                 "': frames 1004-1006, 1010 are missing from 1001-1011; rendering the 7 frames there "
                                 "are\n");
        EXPECT_EQ(written(), (std::set<int>{1001, 1002, 1003, 1007, 1008, 1009, 1011}));
        for (int f : written()) fs::remove(file(frame_name("out", f, ".png")));
    }
    // A billion frames, a chunk of them all: named as the runs they are,
    // never one by one.
    const RunResult huge = run({"render", "-q", "--uv", file("uv.####.exr"), "--texture", file("tex.png"), "-o",
                                file("out.####.png"), "--frames", "1-1000000000", "--chunk", "1/1"});
    EXPECT_EQ(huge.status, 3);
    EXPECT_EQ(huge.err, "torvia: cannot read UV pass '" + file("uv.####.exr") +
                            "': frames 1-1000, 1004-1006, 1010, 1012-1000000000 are missing (999999993 of "
                            "1000000000)\n");
}

// A re-run renders only the frames whose output is missing, and leaves the
// others untouched, whatever their inputs say now.
TEST_F(Sequence, SkipExistingRendersOnlyWhatIsMissing) {
    for (int f = 1; f <= 4; ++f) {
        write_pass(file(frame_name("uv", f, ".exr")));
        write_texture(file(frame_name("tex", f, ".png")), f);
    }
    std::ofstream(file("out.0002.png")) << "kept";
    std::ofstream(file("out.0004.png")) << "kept";
    fs::remove(file("uv.0004.exr"));  // not needed: its output exists
    const RunResult r = run(with({"render", "--uv", file("uv.####.exr"), "--texture", file("tex.####.png"), "-o",
                                  file("out.####.png"), "--frames", "1-4", "--skip-existing"},
                                 kExact));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(file("out.0002.png")), "kept");
    EXPECT_EQ(slurp(file("out.0004.png")), "kept");
    EXPECT_EQ(blue_at(1), blue_of(1));
    EXPECT_EQ(blue_at(3), blue_of(3));
    EXPECT_NE(r.err.find("torvia: frame 2: skipped, " + file("out.0002.png") + " exists\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Wrote 2 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(2 skipped: their output exists)"), std::string::npos) << r.out;
}

// A farm task renders its chunk of the frames and nothing else; its status
// is 0 only when every frame of its chunk is written, and a re-run with
// --skip-existing renders only what the chunk still lacks.
TEST_F(Sequence, ChunkRendersItsShareOfTheFrames) {
    for (int f = 1; f <= 7; ++f) {
        write_pass(file(frame_name("uv", f, ".exr")));
        write_texture(file(frame_name("tex", f, ".png")), f);
    }
    const Strings args = {
        "render", "-q", "--uv", file("uv.####.exr"), "--texture", file("tex.####.png"), "-o", file("out.####.png")};
    const RunResult first = run(with(with(args, {"--chunk", "1/3"}), kExact));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(written(), (std::set<int>{1, 2}));

    // A frame of chunk 3 is unreadable: the chunk fails after its frame 5.
    std::ofstream(file("uv.0006.exr")) << "not an image";
    const RunResult broken = run(with(with(args, {"--chunk", "3/3"}), kExact));
    EXPECT_EQ(broken.status, 3);
    EXPECT_NE(broken.err.find(file("uv.0006.exr")), std::string::npos) << broken.err;
    EXPECT_EQ(written(), (std::set<int>{1, 2, 5}));

    write_pass(file("uv.0006.exr"));
    std::ofstream(file("out.0005.png")) << "kept";
    const RunResult again = run(with(with(args, {"--chunk", "3/3", "--skip-existing"}), kExact));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(file("out.0005.png")), "kept");
    EXPECT_EQ(written(), (std::set<int>{1, 2, 5, 6, 7}));
    EXPECT_EQ(blue_at(7), blue_of(7));

    const RunResult wrong = run(with(args, {"--chunk", "4/3"}));
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "torvia: --chunk '4/3': K must be from 1 to 3 (chunks are counted from 1)\n");
    EXPECT_TRUE(hidden().empty());
}

// Failed frames do not stop the run: every other frame is written, the
// failures are listed at the end, and the status says the run failed.
TEST_F(Sequence, ContinueOnErrorListsTheFailedFrames) {
    for (int f = 1; f <= 5; ++f) {
        write_pass(file(frame_name("uv", f, ".exr")));
        write_texture(file(frame_name("tex", f, ".png")), f);
    }
    fs::remove(file("uv.0002.exr"));
    std::ofstream(file("uv.0004.exr")) << "not an image";
    const Strings args = {
        "render",   "-q", "--uv", file("uv.####.exr"), "--texture", file("tex.####.png"), "-o", file("out.####.png"),
        "--frames", "1-5"};

    // Without the option the missing frame stops the run before it starts.
    const RunResult stop = run(with(args, kExact));
    EXPECT_EQ(stop.status, 3);
    EXPECT_TRUE(written().empty());

    const RunResult r = run(with(with(args, {"--continue-on-error"}), kExact));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(written(), (std::set<int>{1, 3, 5}));
    EXPECT_NE(r.err.find("torvia: frame 2: failed: cannot read UV pass '" + file("uv.0002.exr") + "': no such file\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("torvia: frame 4: failed: cannot read UV pass"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("torvia: 2 of 5 frames failed: 2, 4\n")) << r.err;
    EXPECT_TRUE(hidden().empty());
}

// A pass of w x h pixels whose U and V sweep across the texture, shifted by
// the frame so that every frame differs, with a soft left edge.
void write_moving_pass(const std::string& path, int frame, int w, int h) {
    auto pass = make_stored(w, h, {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double cover = x == 0 ? 0.5 : 1.0;
            pass.at(x, y, 0) = cover * std::fmod((x + 0.5) / w + 0.07 * frame, 1.0);
            pass.at(x, y, 1) = cover * (1.0 - (y + 0.5) / h);
            pass.at(x, y, 2) = pass.at(x, y, 3) = cover;
        }
    write_stored(path, pass);
}

// A texture of w x h texels whose colours name them.
void write_card(const std::string& path, int w, int h) {
    auto tex = make_stored(w, h, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            tex.at(i, j, 0) = i * 255 / w, tex.at(i, j, 1) = j * 255 / h, tex.at(i, j, 2) = (i ^ j) & 255,
                         tex.at(i, j, 3) = 255;
    write_stored(path, tex);
}

// Frames rendered as one sequence, with reading, rendering and writing
// overlapped, hold the very samples each frame gives rendered alone: with a
// still texture and one that follows the frame, at the default (supersampled)
// settings and through the mip chain.
TEST_F(Sequence, OverlappedFramesEqualFramesRenderedAlone) {
    constexpr int kFrames = 5;
    for (int f = 1; f <= kFrames; ++f) {
        write_moving_pass(file(frame_name("uv", f, ".exr")), f, 48, 32);
        write_texture(file(frame_name("tex", f, ".png")), f);
    }
    write_card(file("card.png"), 64, 40);
    struct Case {
        const char* texture;
        Strings sets;
    };
    for (const Case& c : {Case{"card.png", {}}, Case{"tex.####.png", {"--set", "Filter=Mipmap"}}}) {
        SCOPED_TRACE(c.texture);
        const RunResult all = run(with(
            {"render", "-q", "--uv", file("uv.####.exr"), "--texture", file(c.texture), "-o", file("seq.####.exr")},
            c.sets));
        ASSERT_EQ(all.status, 0) << all.err;
        for (int f = 1; f <= kFrames; ++f) {
            const bool still = std::string(c.texture).find('#') == std::string::npos;
            const std::string texture = still ? file(c.texture) : file(frame_name("tex", f, ".png"));
            const RunResult one = run(with({"render", "-q", "--uv", file(frame_name("uv", f, ".exr")), "--texture",
                                            texture, "-o", file("one.exr")},
                                           c.sets));
            ASSERT_EQ(one.status, 0) << one.err;
            // The files differ only in the date the writer stamps in them.
            const StoredImage a = read_stored(file(frame_name("seq", f, ".exr"))), b = read_stored(file("one.exr"));
            EXPECT_EQ(a.channels, b.channels);
            EXPECT_TRUE(a.samples == b.samples) << "frame " << f;
        }
    }
}

// A frame that cannot be read stops the run there and is named; the frames
// before it are complete, nothing after it is written, and no temporary file
// is left, though the frames around it were in flight.
TEST_F(Sequence, UnreadableFrameStopsTheRunAtThatFrame) {
    for (int f = 1; f <= 6; ++f) write_pass(file(frame_name("uv", f, ".exr")), 64, 64);
    std::ofstream(file("uv.0004.exr")) << "not an image";
    write_texture(file("tex.png"), 7);
    const RunResult r = run(with(
        {"render", "--uv", file("uv.####.exr"), "--texture", file("tex.png"), "-o", file("out.####.png")}, kExact));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("torvia: cannot read UV pass '" + file("uv.0004.exr") + "': "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("frame 5"), std::string::npos) << r.err;
    EXPECT_EQ(written(), (std::set<int>{1, 2, 3}));
    for (int f : written()) {
        const StoredImage out = read_stored(file(frame_name("out", f, ".png")));
        EXPECT_EQ(out.width, 64);
        EXPECT_EQ(out.at(63, 63, 2), blue_of(7)) << "frame " << f;
    }
    EXPECT_TRUE(hidden().empty());
}

// Starts torvia with standard error in a file and returns its process id.
pid_t spawn_torvia(const Strings& args, const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {TORVIA_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, TORVIA_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct SignalCase {
    const char* name;
    int signal;
    int status;
};

class Interrupt : public Sequence, public ::testing::WithParamInterface<SignalCase> {};

// A signal during a frame cancels it through the effect's abort poll: the
// run stops at once instead of finishing a frame that would take long, says
// how many frames it wrote, leaves no partial file, and ends with 128 plus
// the signal's number. Frame 1 is tiny; frame 2 is large and heavily
// supersampled on one thread, so the signal finds it rendering.
TEST_P(Interrupt, CancelsTheFrameThroughTheEffect) {
    const SignalCase& c = GetParam();
    write_pass(file("uv.0001.exr"));
    write_pass(file("uv.0002.exr"), 1200, 1200);
    write_pass(file("uv.0003.exr"));
    write_texture(file("tex.png"), 1);
    const std::string err_path = file("err.txt");
    const pid_t pid =
        spawn_torvia({"render", "--uv", file("uv.####.exr"), "--texture", file("tex.png"), "-o", file("out.####.png"),
                      "--threads", "1", "--set", "Samples per pixel=8x8", "--set", "Filter=Mipmap"},
                     err_path);
    ASSERT_GT(pid, 0);
    // Frame 1's line says frame 2 has begun.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(err_path).find("frame 1: wrote") == std::string::npos && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const std::string err = slurp(err_path);
    EXPECT_TRUE(err.ends_with("torvia: interrupted; 1 of 3 frames written\n")) << err;
    EXPECT_EQ(written(), std::set<int>{1});
    EXPECT_TRUE(hidden().empty());
}

// Ctrl-C while frames are in flight (one written, one rendered, one read):
// the run stops, every file it left is a whole frame, the frames written are
// the first ones in order, and no temporary file remains.
TEST_F(Sequence, CtrlCWhileFramesAreInFlightLeavesNoPartialFile) {
    constexpr int kFrames = 8;
    for (int f = 1; f <= kFrames; ++f) write_pass(file(frame_name("uv", f, ".exr")), 600, 600);
    write_texture(file("tex.png"), 1);
    const std::string err_path = file("err.txt");
    const pid_t pid = spawn_torvia({"render", "--uv", file("uv.####.exr"), "--texture", file("tex.png"), "-o",
                                    file("out.####.png"), "--threads", "2", "--set", "Samples per pixel=3x3"},
                                   err_path);
    ASSERT_GT(pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(err_path).find("frame 1: wrote") == std::string::npos && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGINT);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    const std::set<int> done = written();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(*done.rbegin(), static_cast<int>(done.size())) << "the frames written are not the first ones";
    EXPECT_LT(done.size(), static_cast<size_t>(kFrames));
    for (int f : done) {
        const StoredImage out = read_stored(file(frame_name("out", f, ".png")));
        EXPECT_EQ(out.width, 600) << "frame " << f;
        EXPECT_EQ(out.at(599, 599, 2), blue_of(1)) << "frame " << f;
    }
    EXPECT_TRUE(
        slurp(err_path).ends_with("torvia: interrupted; " + std::to_string(done.size()) + " of 8 frames written\n"))
        << slurp(err_path);
    EXPECT_TRUE(hidden().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(SignalCase{"ctrl_c", SIGINT, 130}, SignalCase{"sigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::test
