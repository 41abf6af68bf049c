// The real `torvia` writing where writing fails, and reading what it must not
// read or must not trust: a full disk (a small tmpfs of the test's own), names
// planted in the output folder, temporary files left behind by killed runs,
// FIFOs, devices, cut-short and crafted files.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A float pass of noise in U and V with full coverage: its diagnostic output
// compresses badly, so every format writes many kilobytes.
void write_noise_pass(const std::string& path, int size = 128) {
    auto pass = make_stored(size, size, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) pass.at(x, y, 0) = u(rng), pass.at(x, y, 1) = u(rng), pass.at(x, y, 2) = 1;
    write_stored(path, pass);
}

void write_card(const std::string& path) {
    auto tex = make_stored(8, 8, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) tex.at(x, y, c) = (x * 31 + y * 17 + c * 50) % 256;
    write_stored(path, tex);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A process id that is not running: a child that has exited and been reaped.
pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class Files : public ::testing::Test {
protected:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    RunResult run(const Strings& args, const Strings& env = {}) {
        return run_torvia(args, dir.path().string(), env);
    }
};

// A tmpfs of a few hundred kilobytes at dir/full, filled up to `free_bytes`
// by a filler file; unmounted at the end.
class FullDisk : public Files {
protected:
    void SetUp() override {
        fs::create_directory(mount_point());
        if (::mount("tmpfs", mount_point().c_str(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(mount_point().c_str(), MNT_DETACH);
    }
    std::string mount_point() const { return file("full"); }
    std::string on_disk(const std::string& name) const { return mount_point() + "/" + name; }
    // Fills the disk, then frees about `free_bytes` of it again.
    void fill(off_t free_bytes) {
        const std::string filler = on_disk("filler");
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ASSERT_EQ(::ftruncate(fd, end > free_bytes ? end - free_bytes : 0), 0);
        ::close(fd);
    }

private:
    bool mounted_ = false;
};

// Every format's writer, with no room or room for only part of the frame:
// status 3 naming the file, the earlier file as it was, no temporary left.
TEST_F(FullDisk, WriteFailsLoudlyAndKeepsTheEarlierFile) {
    write_noise_pass(file("pass.exr"));
    for (const char* ext : {".png", ".jpg", ".exr", ".tif"})
        for (const off_t room : {off_t{0}, off_t{8192}}) {
            SCOPED_TRACE(std::string(ext) + " with " + std::to_string(room) + " bytes free");
            const std::string out = on_disk(std::string("out") + ext);
            std::ofstream(out) << "previous";
            fill(room);
            const RunResult r = run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV",
                                     "-o", out});
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find("torvia: cannot write '" + out + "': No space left on device"), std::string::npos)
                << r.err;
            EXPECT_EQ(slurp(out), "previous");
            EXPECT_EQ(names_in(mount_point()), (std::set<std::string>{"filler", fs::path(out).filename().string()}));
            fs::remove(on_disk("filler"));
            fs::remove(out);
        }
}

// The heatmap of `torvia inspect` is written the same way.
TEST_F(FullDisk, HeatmapWriteFailsLoudly) {
    write_noise_pass(file("pass.exr"));
    write_card(file("card.png"));
    const std::string heat = on_disk("heat.png");
    std::ofstream(heat) << "previous";
    fill(0);
    const RunResult r = run({"inspect", file("pass.exr"), "--texture", file("card.png"), "--heatmap", heat});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("torvia: cannot write '" + heat + "': No space left on device"), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(heat), "previous");
    EXPECT_EQ(names_in(mount_point()), (std::set<std::string>{"filler", "heat.png"}));
}

// Links planted in the output folder, at the name earlier versions used for
// their temporary file and at a name of the current form, are never written
// through nor removed, and what they point at stays as it was.
TEST_F(Files, PlantedLinksAreNotFollowed) {
    write_noise_pass(file("pass.exr"));
    fs::create_directory(file("out"));
    std::ofstream(file("victim")) << "precious";
    const std::string dead = std::to_string(dead_pid());
    for (const std::string& name : Strings{".frame.png.torvia-" + dead, ".torvia-" + dead + "-abcdef"})
        fs::create_symlink(file("victim"), file("out/" + name));
    const RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file("out/frame.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(file("victim")), "precious");
    EXPECT_EQ(names_in(file("out")), (std::set<std::string>{".frame.png.torvia-" + dead, ".torvia-" + dead + "-abcdef",
                                                            "frame.png"}));
}

// Temporary files of runs that were killed are removed by the next run into
// the folder; those of a process still running (this one) stay.
TEST_F(Files, TemporariesOfDeadRunsAreRemoved) {
    write_noise_pass(file("pass.exr"), 8);
    fs::create_directory(file("out"));
    const std::string dead = std::to_string(dead_pid()), live = std::to_string(::getpid());
    for (const std::string& name : Strings{".torvia-" + dead + "-Ab12Cd", ".frame.png.torvia-" + dead,
                                    ".torvia-" + live + "-Ab12Cd", ".torvia-notapid-Ab12Cd", "keep.torvia-" + dead})
        std::ofstream(file("out/" + name)) << "left";
    const RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file("out/frame.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(file("out")), (std::set<std::string>{".torvia-" + live + "-Ab12Cd", ".torvia-notapid-Ab12Cd",
                                                            "keep.torvia-" + dead, "frame.png"}));
}

// Any name the filesystem takes can be an output: the temporary's name does
// not grow with it.
TEST_F(Files, LongestOutputNameIsWritten) {
    write_noise_pass(file("pass.exr"), 8);
    const std::string name = std::string(255 - 4, 'n') + ".png";
    const RunResult r =
        run({"render", "-q", "--uv", file("pass.exr"), "--set", "Output=Diagnostic: UV", "-o", file(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pass.exr", name}));
}

}  // namespace
}  // namespace velora::test
