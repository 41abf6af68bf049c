// The real `torvia` under what its environment imposes or plants: an
// address-space limit such as a scheduler's per-job cap, colour configs and
// LUTs that are not regular files, and a SIGTERM at any moment of a run.
// Narrow a failure with --gtest_filter='Environment.*'.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

extern char** environ;

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Environment : public ::testing::Test {
public:
    TempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    RunResult run(const Strings& args, const Strings& env = {}, long address_space_mb = 0) {
        return run_torvia(args, dir.path().string(), env, address_space_mb);
    }
    // A 960 x 540 float pass whose U and V run across the frame, and a small
    // card.
    void write_inputs() {
        auto pass = make_stored(960, 540, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 960; ++x)
                pass.at(x, y, 0) = (x + 0.5) / 960, pass.at(x, y, 1) = (y + 0.5) / 540, pass.at(x, y, 2) = 1;
        write_stored(file("pass.exr"), pass);
        auto card = make_stored(64, 64, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 4; ++c) card.at(x, y, c) = c == 3 ? 255 : (x * 4 + y * 3 + c * 70) % 256;
        write_stored(file("card.png"), card);
    }
};

// Under every address-space limit from where the libraries load upward, a
// render is either right or refused with the out-of-memory status and a line
// that says so: never an abort, a crash, a hang or another status. The
// libraries alone map about 400 MB, so below that the process cannot start.
TEST_F(Environment, AddressSpaceLimitGivesARenderOrStatusFive) {
    if (!address_space_limits_apply()) GTEST_SKIP() << "a sanitizer's shadow memory needs the address space";
    write_inputs();
    const Strings args = {"render",         "-q", "--uv",         file("pass.exr"), "--texture",
                          file("card.png"), "-o", file("out.exr")};
    ASSERT_EQ(run(args).status, 0);
    const StoredImage reference = read_stored(file("out.exr"));
    int rendered = 0, refused = 0;
    for (long mb = 500; mb <= 2000; mb += 50) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        fs::remove(file("out.exr"));
        const RunResult r = run(args, {}, mb);
        if (r.status == 5) {
            ++refused;
            EXPECT_TRUE(r.err.find("limit") != std::string::npos || r.err.find("memory") != std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(fs::exists(file("out.exr")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        ++rendered;
        EXPECT_EQ(read_stored(file("out.exr")).samples, reference.samples);
    }
    // The tightest limits refuse, and the frame renders well below 2 GB.
    EXPECT_GT(refused, 0);
    EXPECT_GT(rendered, 20);
}

// A studio config whose one converting space reads a LUT from luts/.
constexpr const char* kStudioConfig = R"(ocio_profile_version: 1
search_path: luts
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
    name: curve
    from_reference: !<FileTransform> {src: curve.spi1d, interpolation: linear}
)";

// A colour config, whether named by --colorconfig or $OCIO, and every file it
// names must be a regular file: a FIFO (which would block the open), a device
// (which would be read without end) or a directory is refused with its name,
// at once, before anything is written.
TEST_F(Environment, ColourConfigFilesMustBeRegular) {
    write_inputs();
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    fs::create_directory(file("luts"));
    const std::string config = file("studio.ocio");
    std::ofstream(config) << kStudioConfig;
    const std::string lut = file("luts/curve.spi1d");
    const auto render = [&](const Strings& colour, const Strings& env = {}) {
        Strings args = {"render",         "-q", "--uv",          file("pass.exr"),       "--texture",
                        file("card.png"), "-o", file("out.exr"), "--texture-colorspace", "curve"};
        args.insert(args.end(), colour.begin(), colour.end());
        return run(args, env);
    };
    // A real LUT: the conversion runs.
    std::ofstream(lut) << "Version 1\nFrom 0.0 1.0\nLength 2\nComponents 1\n{\n0.0\n1.0\n}\n";
    RunResult r = render({"--colorconfig", config});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(file("out.exr"));

    const struct {
        const char* name;
        std::string config;  // as --colorconfig, or "" for $OCIO=FIFO
        std::string lut;     // what the LUT's name leads to, or "" for a regular file
        std::string err;
    } cases[] = {
        {"config_fifo", file("fifo"), "", "'" + file("fifo") + "': it is a FIFO, not a regular file"},
        {"config_device", "/dev/zero", "", "'/dev/zero': it is a device, not a regular file"},
        {"config_directory", file("luts"), "", "'" + file("luts") + "': it is a directory"},
        {"ocio_fifo", "", "", "'" + file("fifo") + "': it is a FIFO, not a regular file"},
        {"lut_zero", config, "/dev/zero",
         "'" + config + "': the file '" + lut + "' it names: it is a device, not a regular file"},
        {"lut_urandom", config, "/dev/urandom",
         "'" + config + "': the file '" + lut + "' it names: it is a device, not a regular file"},
        {"lut_fifo", config, file("fifo"),
         "'" + config + "': the file '" + lut + "' it names: it is a FIFO, not a regular file"},
        {"lut_directory", config, file("luts"), "'" + config + "': the file '" + lut + "' it names: it is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.lut.empty()) {
            fs::remove(lut);
            fs::create_symlink(c.lut, lut);
        }
        r = c.config.empty() ? render({}, {"OCIO=" + file("fifo")}) : render({"--colorconfig", c.config});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "torvia: cannot read colour config " + c.err + "\n");
        EXPECT_FALSE(fs::exists(file("out.exr")));
    }
}

pid_t spawn_torvia(const Strings& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

// A SIGTERM at any moment of a run that loads a colour config and its LUT,
// from the first instant on, ends it within seconds: by the signal, or as an
// interrupted run (status 143), or it had finished. The output is then
// absent or whole.
TEST_F(Environment, SigtermEndsTheRunAtAnyMoment) {
    write_inputs();
    fs::create_directory(file("luts"));
    std::ofstream(file("studio.ocio")) << kStudioConfig;
    std::ofstream(file("luts/curve.spi1d")) << "Version 1\nFrom 0.0 1.0\nLength 2\nComponents 1\n{\n0.0\n1.0\n}\n";
    const Strings args = {"render",
                          "-q",
                          "--uv",
                          file("pass.exr"),
                          "--texture",
                          file("card.png"),
                          "-o",
                          file("out.exr"),
                          "--texture-colorspace",
                          "curve",
                          "--colorconfig",
                          file("studio.ocio"),
                          "--set",
                          "Samples per pixel=4x4"};
    for (const int delay_ms : {0, 2, 5, 10, 20, 40, 80, 160, 320}) {
        SCOPED_TRACE(std::to_string(delay_ms) + " ms");
        fs::remove(file("out.exr"));
        const pid_t pid = spawn_torvia(args);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(pid, SIGTERM);
        int raw = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t done = 0;
        while ((done = ::waitpid(pid, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            FAIL() << "the run did not end after SIGTERM";
        }
        const bool by_signal = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM;
        const bool exited = WIFEXITED(raw) && (WEXITSTATUS(raw) == 143 || WEXITSTATUS(raw) == 0);
        EXPECT_TRUE(by_signal || exited) << "status " << raw;
        if (fs::exists(file("out.exr"))) {
            EXPECT_EQ(read_stored(file("out.exr")).width, 960);
        }
    }
}

}  // namespace
}  // namespace velora::test
