// `torvia farm slurm` without a cluster: the script it would submit, run by
// bash as a task would run it, and the checks made before submitting.
// (scripts/test-farm runs the farm on a real one-machine cluster.)
// Narrow a failure with --gtest_filter='Farm.*' (or Refusals).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

void write_pass(const std::string& path) {
    auto pass = make_stored(2, 1, {"R", "G", "B"}, OIIO::TypeDesc::FLOAT);
    for (int x = 0; x < 2; ++x) pass.at(x, 0, 0) = 0.5, pass.at(x, 0, 1) = 0.5, pass.at(x, 0, 2) = 1.0;
    write_stored(path, pass);
}

void write_texture(const std::string& path) {
    auto tex = make_stored(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    tex.at(0, 0, 0) = 10, tex.at(0, 0, 1) = 20, tex.at(0, 0, 2) = 30, tex.at(0, 0, 3) = 255;
    write_stored(path, tex);
}

bool any_file_named(const fs::path& root, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == name) return true;
    return false;
}

class Farm : public ::testing::Test {
protected:
    TempDir dir;
    RunResult run(const Strings& args) { return run_torvia(args, dir.path().string()); }
};

// File names that would run commands if the script let the shell read them
// are only names: the script's task renders its chunk of them and nothing
// else happens.
TEST_F(Farm, ScriptQuotesEveryWordItPassesOn) {
    const fs::path shot = dir.path() / "shot $(touch pwned) `touch pwned` 'q' ;#x";
    fs::create_directories(shot);
    const std::string uv = (shot / "uv $(touch pwned).####.exr").string();
    const std::string texture = (shot / "card\n'; touch pwned; '.png").string();
    for (const char* f : {"0001", "0002", "0003"})
        write_pass((shot / ("uv $(touch pwned)." + std::string(f) + ".exr")).string());
    write_texture(texture);
    const std::string output = (shot / "comp $HOME\ntouch pwned\n.####.png").string();
    const std::string logs = (shot / "comp $HOME-logs").string();
    const RunResult r = run({"farm", "slurm", "--uv", uv, "--texture", texture, "-o", output, "--nodes", "2", "--set",
                             "Filter=Nearest", "--threads", "1", "--log-dir", logs, "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("#SBATCH --array=1-2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#SBATCH --cpus-per-task=1\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(shot / "comp $HOME-logs")) << "a dry run makes nothing";

    const std::string script = dir.file("task.sh");
    std::ofstream(script) << r.out;
    fs::create_directories(shot / "comp $HOME-logs");
    // A link planted where the task's status goes is replaced, not written
    // through.
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, shot / "comp $HOME-logs" / "7-task-1.status");
    const std::string command = "cd " + shell_word(dir.path().string()) +
                                " && env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=7 bash " + shell_word(script) +
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(shot / "comp $HOME\ntouch pwned\n.0001.png"));
    EXPECT_FALSE(fs::exists(shot / "comp $HOME\ntouch pwned\n.0002.png")) << "task 1 of 2 renders frame 1 only";
    EXPECT_TRUE(slurp((shot / "comp $HOME-logs" / "7-task-1.status").string()).starts_with("exit 0 ms "));
    EXPECT_FALSE(fs::is_symlink(shot / "comp $HOME-logs" / "7-task-1.status"));
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(any_file_named(dir.path(), "pwned"));
}

// The options of an EXR result reach every task as they were given.
TEST_F(Farm, TasksGetTheResultOptions) {
    write_pass(dir.file("uv.0001.exr"));
    write_texture(dir.file("card.png"));
    const RunResult r = run({"farm", "slurm", "--uv", dir.file("uv.####.exr"), "--texture", dir.file("card.png"), "-o",
                             dir.file("o.####.exr"), "--nodes", "1", "--depth", "16f", "--compression", "dwab",
                             "--no-metadata", "--uv-channels", "R,G", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* words : {"'--depth' '16f'", "'--compression' 'dwab'", "'--no-metadata'", "'--uv-channels' 'R,G'"})
        EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
}

struct RefusalCase {
    const char* name;
    Strings args;  // "$" stands for the test's folder
    const char* message;
};

class Refusals : public Farm, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, SayWhyBeforeSubmitting) {
    const RefusalCase& c = GetParam();
    write_pass(dir.file("uv.0001.exr"));
    write_pass(dir.file("uv.0002.exr"));
    write_texture(dir.file("card.png"));
    Strings args = {"farm", "slurm"};
    for (std::string a : c.args) {
        if (const size_t p = a.find('$'); p != std::string::npos) a.replace(p, 1, dir.path().string());
        args.push_back(a);
    }
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"relative_uv",
                    {"--uv", "uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2"},
                    "--uv 'uv.####.exr' is a relative path; the farm's nodes need absolute paths"},
        RefusalCase{"relative_output",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "o.####.png", "--nodes", "2"},
                    "-o 'o.####.png' is a relative path"},
        RefusalCase{"no_split",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png"},
                    "give either --nodes N or --frames-per-task K"},
        RefusalCase{"both_splits",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--frames-per-task", "3"},
                    "give either --nodes N or --frames-per-task K"},
        RefusalCase{"chunk",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--chunk", "1/2"},
                    "--chunk is for one task"},
        RefusalCase{"bad_time",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2", "--time",
                     "1:00\n#SBATCH --x"},
                    "--time '1:00"},
        RefusalCase{"bad_partition",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--partition", "a b"},
                    "--partition 'a b'"},
        RefusalCase{"log_dir_slurm_cannot_name",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--log-dir", "$/100%"},
                    "choose another with --log-dir"},
        RefusalCase{"relative_colorconfig",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--texture-colorspace", "sRGB", "--colorconfig", "config.ocio"},
                    "--colorconfig 'config.ocio' is a relative path"},
        RefusalCase{"unknown_parameter",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2", "--set",
                     "Sharpness=3"},
                    "Sharpness"},
        RefusalCase{"compression_of_a_png",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--compression", "piz"},
                    "--compression 'piz': a png result has no choice of compression"},
        RefusalCase{"half_floats_in_a_png",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2",
                     "--depth", "16f"},
                    "--depth 16f writes half floats, which only an EXR result holds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever a task would refuse, the submission refuses first, with the
// task's own message and status: the render's whole plan is checked on the
// submitting machine. Each case's arguments go to `render` and to `farm
// slurm` alike ("$" stands for the test's folder).
class TaskRefusals : public Farm, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TaskRefusals, AreTheSubmissionsToo) {
    const RefusalCase& c = GetParam();
    write_pass(dir.file("uv.0001.exr"));
    write_pass(dir.file("uv.0002.exr"));
    write_texture(dir.file("card.png"));
    Strings args = {"--uv", dir.file("uv.####.exr")};
    for (std::string a : c.args) {
        if (const size_t p = a.find('$'); p != std::string::npos) a.replace(p, 1, dir.path().string());
        args.push_back(a);
    }
    Strings render = {"render"}, farm = {"farm", "slurm", "--nodes", "2", "--dry-run"};
    render.insert(render.end(), args.begin(), args.end());
    farm.insert(farm.end(), args.begin(), args.end());
    const RunResult task = run(render), submit = run(farm);
    EXPECT_EQ(task.status, 2) << task.err;
    EXPECT_NE(task.err.find(c.message), std::string::npos) << task.err;
    EXPECT_EQ(submit.status, task.status);
    EXPECT_EQ(submit.err, task.err);
    EXPECT_EQ(submit.out, "") << "nothing submitted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskRefusals,
    ::testing::Values(RefusalCase{"unknown_colour_space",
                                  {"--texture", "$/card.png", "-o", "$/o.####.png", "--texture-colorspace",
                                   "NoSuchSpace"},
                                  "--texture-colorspace 'NoSuchSpace'"},
                      RefusalCase{"four_uv_channels",
                                  {"--texture", "$/card.png", "-o", "$/o.####.exr", "--uv-channels", "a,b,c,d"},
                                  "--uv-channels 'a,b,c,d': expected two or three channel names"},
                      RefusalCase{"layer_and_channels",
                                  {"--texture", "$/card.png", "-o", "$/o.####.exr", "--uv-layer", "uv", "--uv-channels",
                                   "uv.R,uv.G,uv.B"},
                                  "--uv-layer and --uv-channels both choose"},
                      RefusalCase{"no_texture", {"-o", "$/o.####.png"}, "--texture is required"},
                      RefusalCase{"kept_channels_in_png",
                                  {"--texture", "$/card.png", "-o", "$/o.####.png", "--keep-channels"},
                                  "--keep-channels needs an EXR result"}),
    [](const auto& info) { return std::string(info.param.name); });

// The script and the tasks' files go into a log folder the submission made,
// or one of this user's that nobody else may write to; the script gets a
// fresh name of its own, so no name planted beside it is written through.
// Slurm is stood in for by an sbatch that keeps the script it is given.
TEST_F(Farm, LogFolderIsOursAndNothingPlantedIsFollowed) {
    write_pass(dir.file("uv.0001.exr"));
    write_pass(dir.file("uv.0002.exr"));
    write_texture(dir.file("card.png"));
    fs::create_directory(dir.path() / "bin");
    const std::string sbatch = dir.file("bin/sbatch");
    std::ofstream(sbatch) << "#!/bin/sh\ncp \"$2\" \"$(dirname \"$0\")/submitted\" && echo 42\n";
    fs::permissions(sbatch, fs::perms::owner_all);
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "keep";
    const Strings env = {"PATH=" + dir.file("bin") + ":" + std::getenv("PATH")};

    const struct {
        const char* name;
        std::function<bool(const fs::path& logs)> prepare;  // false: cannot be set up here
        std::string err;                                    // empty: submitted
    } cases[] = {
        {"made_here", nullptr, ""},
        {"planted_links",
         [&](const fs::path& logs) {
             fs::create_directory(logs);
             fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
             for (const char* name : {"torvia-o.sbatch", "torvia-o.XXXXXX.sbatch", "42-task-1.log"})
                 fs::create_symlink(victim, logs / name);
             return true;
         },
         ""},
        {"link",
         [&](const fs::path& logs) {
             fs::create_directory_symlink(dir.path(), logs);
             return true;
         },
         "is a symbolic link"},
        {"not_a_folder",
         [&](const fs::path& logs) {
             std::ofstream(logs) << "x";
             return true;
         },
         "is not a folder"},
        {"writable_by_others",
         [&](const fs::path& logs) {
             fs::create_directory(logs);
             fs::permissions(logs, fs::perms::all);
             return true;
         },
         "may be written by other users"},
        {"another_users",
         [&](const fs::path& logs) {
             fs::create_directory(logs);
             return ::chown(logs.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path logs = dir.path() / (std::string(c.name) + "-logs");
        if (c.prepare && !c.prepare(logs)) {
            std::printf("[ SKIPPED  ] %s: cannot be set up here\n", c.name);
            continue;
        }
        fs::remove(dir.file("bin/submitted"));
        const Strings args = {"farm",      "slurm",
                              "--uv",      dir.file("uv.####.exr"),
                              "--texture", dir.file("card.png"),
                              "-o",        dir.file("o.####.png"),
                              "--nodes",   "2",
                              "--log-dir", logs.string()};
        const RunResult r = run_torvia(args, dir.path().string(), env);
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out.starts_with("Submitted job 42: 2 frames of " + dir.file("o.####.png")));
            Strings dry = args;
            dry.push_back("--dry-run");
            EXPECT_EQ(slurp(dir.file("bin/submitted")), run(dry).out) << "the script submitted is the one shown";
        } else {
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "torvia: the log folder '" + logs.string() + "' " + c.err +
                                 "; choose a folder of your own with --log-dir\n");
            EXPECT_FALSE(fs::exists(dir.file("bin/submitted"))) << "nothing submitted";
        }
        EXPECT_EQ(slurp(victim), "keep");
    }
}

// The files are checked over the whole run before submitting: with one
// frame a task, no task would see that its output is the plate another
// task's frame reads.
TEST_F(Farm, OutputsThatOtherTasksReadAreRefused) {
    write_pass(dir.file("uv.0001.exr"));
    write_pass(dir.file("uv.0002.exr"));
    for (const char* f : {"0001", "0002", "0003"}) write_texture(dir.file(std::string("plate.") + f + ".png"));
    const std::string plate = slurp(dir.file("plate.0002.png"));
    const RunResult r =
        run({"farm", "slurm", "--uv", dir.file("uv.####.exr"), "--texture", dir.file("plate.####.png"),
             "--texture-frame-offset", "1", "-o", dir.file("plate.####.png"), "--frames-per-task", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "torvia: -o '" + dir.file("plate.0002.png") + "' is the texture '" + dir.file("plate.0002.png") +
                         "' of frame 1: give the result a name of its own\n");
    EXPECT_FALSE(fs::exists(dir.file("plate-logs"))) << "nothing submitted";
    EXPECT_EQ(slurp(dir.file("plate.0002.png")), plate);
}

// A dry run whose script cannot reach standard output fails.
TEST_F(Farm, DryRunChecksStandardOutput) {
    write_pass(dir.file("uv.0001.exr"));
    write_pass(dir.file("uv.0002.exr"));
    write_texture(dir.file("card.png"));
    const std::string err = dir.file("err");
    const std::string command = shell_word(TORVIA_EXE) + " farm slurm --uv " + shell_word(dir.file("uv.####.exr")) +
                                " --texture " + shell_word(dir.file("card.png")) + " -o " +
                                shell_word(dir.file("o.####.png")) + " --nodes 2 --dry-run >/dev/full 2>" +
                                shell_word(err);
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 3);
    EXPECT_EQ(slurp(err), "torvia: cannot write standard output: No space left on device\n");
}

}  // namespace
}  // namespace velora::test
