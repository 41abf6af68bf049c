// `torvia farm slurm` without a cluster: the script it would submit, run by
// bash as a task would run it, and the checks made before submitting.
// (scripts/test-farm runs the farm on a real one-machine cluster.)
// Narrow a failure with --gtest_filter='Farm.*' (or Refusals).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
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

// A pass of `channels`, each 0.5 (an R, G, B pass covers everything).
void write_pass_of(const std::string& path, const Strings& channels, int width = 2, int height = 1) {
    auto pass = make_stored(width, height, channels, OIIO::TypeDesc::FLOAT);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (size_t c = 0; c < channels.size(); ++c) pass.at(x, y, static_cast<int>(c)) = 0.5;
    write_stored(path, pass);
}

// The last line a run wrote.
std::string last_line(const std::string& text) {
    const size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

struct HeaderCase {
    const char* name;
    Strings first, last;  // the channels of the first frame's pass and the last's
    Strings args;
};

// A channel, layer or part that the pass's first or last frame lacks is
// refused when submitting, from the headers, with the message and status
// the render gives when it reaches that frame; nothing is submitted.
class HeaderRefusals : public Farm, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderRefusals, AreTheRendersOwn) {
    const HeaderCase& c = GetParam();
    write_pass_of(dir.file("uv.0001.exr"), c.first);
    write_pass_of(dir.file("uv.0002.exr"), c.first);
    write_pass_of(dir.file("uv.0003.exr"), c.last);
    write_texture(dir.file("card.png"));
    Strings args = {"--uv", dir.file("uv.####.exr"), "--texture", dir.file("card.png"), "-o", dir.file("o.####.exr")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Strings render = {"render"}, farm = {"farm", "slurm", "--nodes", "3", "--dry-run"};
    render.insert(render.end(), args.begin(), args.end());
    farm.insert(farm.end(), args.begin(), args.end());
    const RunResult task = run(render), submit = run(farm);
    EXPECT_EQ(task.status, 3) << task.err;
    EXPECT_EQ(submit.status, task.status) << submit.err;
    EXPECT_EQ(submit.err, last_line(task.err));
    EXPECT_EQ(submit.out, "") << "nothing submitted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderRefusals,
    ::testing::Values(
        HeaderCase{"channels_the_pass_lacks", {"R", "G", "B"}, {"R", "G", "B"}, {"--uv-channels", "a,b"}},
        HeaderCase{"layer_the_pass_lacks", {"R", "G", "B"}, {"R", "G", "B"}, {"--uv-layer", "uv"}},
        HeaderCase{"part_the_pass_lacks", {"R", "G", "B"}, {"R", "G", "B"}, {"--uv-part", "2"}},
        HeaderCase{"no_uv_channels", {"Y", "Z"}, {"Y", "Z"}, {}},
        HeaderCase{"last_frame_lacks_the_layer", {"uv.R", "uv.G", "uv.B"}, {"R", "G", "B"}, {"--uv-layer", "uv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame whose output --skip-existing keeps is read by no task, so its
// pass may be gone; the header check reads the first and last frames that
// are rendered.
TEST_F(Farm, HeadersOfKeptFramesAreNotRead) {
    for (const char* f : {"0002", "0003"}) write_pass(dir.file(std::string("uv.") + f + ".exr"));
    write_texture(dir.file("card.png"));
    write_texture(dir.file("o.0001.png"));
    const Strings args = {
        "--uv", dir.file("uv.####.exr"), "--texture", dir.file("card.png"), "-o", dir.file("o.####.png"), "--frames",
        "1-3",  "--skip-existing"};
    Strings farm = {"farm", "slurm", "--nodes", "2", "--dry-run"};
    farm.insert(farm.end(), args.begin(), args.end());
    const RunResult r = run(farm);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("'--skip-existing'"), std::string::npos) << r.out;
}

// What a task books and how it runs, by the options given.
TEST_F(Farm, TasksBookCoresAndMemoryNotNodes) {
    for (const char* f : {"0001", "0002"}) write_pass(dir.file(std::string("uv.") + f + ".exr"));
    write_texture(dir.file("card.png"));
    const struct {
        const char* name;
        Strings args;
        Strings present, absent;
    } cases[] = {
        {"defaults",
         {},
         {"#SBATCH --job-name=sh010_comp\n", "#SBATCH --cpus-per-task=4\n", "#SBATCH --mem=", "'--threads' '4'",
          "#SBATCH --open-mode=append\n", "--resume-after"},
         {"--exclusive", "--requeue"}},
        {"threads", {"--threads", "2"}, {"#SBATCH --cpus-per-task=2\n", "'--threads' '2'"}, {"--exclusive"}},
        {"exclusive", {"--exclusive"}, {"#SBATCH --exclusive\n"}, {"--cpus-per-task", "'--threads'"}},
        {"exclusive_threads",
         {"--exclusive", "--threads", "8"},
         {"#SBATCH --exclusive\n", "#SBATCH --cpus-per-task=8\n"},
         {}},
        {"requeue", {"--requeue"}, {"#SBATCH --requeue\n", "--resume-after"}, {}},
        {"no_resume", {"--requeue", "--no-resume"}, {"#SBATCH --requeue\n"}, {"--resume-after", ".began"}},
        {"memory", {"--mem", "3G"}, {"#SBATCH --mem=3072M\n"}, {}},
        {"job_name", {"--job-name", "sh 010;x"}, {"#SBATCH --job-name=sh_010_x\n"}, {}},
        {"job_name_like_an_option", {"--job-name=-x"}, {"#SBATCH --job-name=torvia--x\n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strings args = {"farm",      "slurm",
                        "--uv",      dir.file("uv.####.exr"),
                        "--texture", dir.file("card.png"),
                        "-o",        dir.file("sh010_comp.####.exr"),
                        "--nodes",   "2",
                        "--dry-run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& p : c.present) EXPECT_NE(r.out.find(p), std::string::npos) << p << "\n" << r.out;
        for (const std::string& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n" << r.out;
    }
    const RunResult bad = run({"farm", "slurm", "--uv", dir.file("uv.####.exr"), "--texture", dir.file("card.png"),
                               "-o", dir.file("o.####.exr"), "--nodes", "2", "--mem", "lots", "--dry-run"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--mem 'lots': expected a size such as 8G"), std::string::npos) << bad.err;
}

// The memory a task books holds what rendering its frames takes: at least
// the peak the same frames reach rendered on this machine.
TEST_F(Farm, BookedMemoryHoldsTheFrames) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is not what a task takes";
#endif
    for (const char* f : {"0001", "0002", "0003", "0004"})
        write_pass_of(dir.file(std::string("uv.") + f + ".exr"), {"R", "G", "B", "A"}, 2048, 1152);
    write_texture(dir.file("card.png"));
    const Strings args = {"--uv", dir.file("uv.####.exr"), "--texture", dir.file("card.png"),
                          "-o",   dir.file("o.####.exr"),  "--threads", "4"};
    Strings render = {"render"}, farm = {"farm", "slurm", "--nodes", "1", "--dry-run"};
    render.insert(render.end(), args.begin(), args.end());
    farm.insert(farm.end(), args.begin(), args.end());
    const RunResult rendered = run(render), submitted = run(farm);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const size_t peak_at = rendered.out.find("peak memory ");
    ASSERT_NE(peak_at, std::string::npos) << rendered.out;
    const long peak_mb = std::stol(rendered.out.substr(peak_at + 12));
    const size_t mem_at = submitted.out.find("#SBATCH --mem=");
    ASSERT_NE(mem_at, std::string::npos) << submitted.out;
    const long booked_mb = std::stol(submitted.out.substr(mem_at + 14));
    EXPECT_GE(booked_mb, peak_mb);
    EXPECT_LE(booked_mb, 4 * peak_mb) << "a frame of this size books no whole node";
}

// A requeued task keeps the frames its first attempt wrote and renders the
// rest, its log appended to; a frame left from before the job is rendered
// again, and --no-resume renders every frame again.
TEST_F(Farm, RequeuedTasksResume) {
    for (const char* f : {"0001", "0002", "0003"}) write_pass(dir.file(std::string("uv.") + f + ".exr"));
    write_texture(dir.file("card.png"));
    const fs::path logs = dir.path() / "o-logs";
    fs::create_directory(logs);
    const auto script = [&](const Strings& extra) {
        Strings args = {"farm",      "slurm",
                        "--uv",      dir.file("uv.####.exr"),
                        "--texture", dir.file("card.png"),
                        "-o",        dir.file("o.####.png"),
                        "--nodes",   "1",
                        "--threads", "1",
                        "--dry-run"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string path = dir.file("task.sh");
        std::ofstream(path) << r.out;
        return path;
    };
    const auto attempt = [&](const std::string& path, int restarts) {
        const std::string command =
            "cd " + shell_word(dir.path().string()) +
            " && env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=7 SLURM_RESTART_COUNT=" + std::to_string(restarts) +
            " bash " + shell_word(path) + " >>" + shell_word(dir.file("task.log")) + " 2>&1";
        return std::system(command.c_str());
    };
    const auto mtime = [&](const char* frame) {
        return fs::last_write_time(dir.file(std::string("o.") + frame + ".png"));
    };
    const auto make_stale = [&](const char* frame) {
        const std::string name = dir.file(std::string("o.") + frame + ".png");
        std::ofstream(name) << "stale";
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };

    const std::string resuming = script({});
    make_stale("0003");  // from a render before this job
    ASSERT_EQ(attempt(resuming, 0), 0) << slurp(dir.file("task.log"));
    const std::string frame1 = slurp(dir.file("o.0001.png"));
    EXPECT_NE(slurp(dir.file("o.0003.png")), "stale") << "the first attempt renders every frame";
    // As if the first attempt had ended before frame 3: that frame's file is
    // the one from before the job.
    make_stale("0003");
    const auto written1 = mtime("0001");
    ASSERT_EQ(attempt(resuming, 1), 0) << slurp(dir.file("task.log"));
    EXPECT_EQ(mtime("0001"), written1) << "kept";
    EXPECT_EQ(slurp(dir.file("o.0001.png")), frame1);
    EXPECT_NE(slurp(dir.file("o.0003.png")), "stale") << "rendered again";
    const std::string log = slurp(dir.file("task.log"));
    EXPECT_NE(log.find("frame 1: skipped"), std::string::npos) << log;

    make_stale("0002");
    ASSERT_EQ(attempt(script({"--no-resume"}), 1), 0) << slurp(dir.file("task.log"));
    EXPECT_NE(mtime("0001"), written1) << "--no-resume renders the chunk again";
    EXPECT_NE(slurp(dir.file("o.0002.png")), "stale");
    EXPECT_EQ(slurp(dir.file("o.0001.png")), frame1);
}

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
            EXPECT_TRUE(r.out.starts_with("Submitted job 42: 2 frames of " + dir.file("o.####.png") +
                                          " in 2 tasks, each booking 4 CPUs and 512 MB; logs in " + logs.string()))
                << r.out;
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
