// `torvia farm slurm` without a cluster: the script it would submit, run by
// bash as a task would run it, and the checks made before submitting.
// (scripts/test-farm runs the farm on a real one-machine cluster.)
// Narrow a failure with --gtest_filter='Farm.*' (or Refusals).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    const std::string command = "cd " + shell_word(dir.path().string()) +
                                " && env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=7 bash " + shell_word(script) +
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(shot / "comp $HOME\ntouch pwned\n.0001.png"));
    EXPECT_FALSE(fs::exists(shot / "comp $HOME\ntouch pwned\n.0002.png")) << "task 1 of 2 renders frame 1 only";
    EXPECT_TRUE(slurp((shot / "comp $HOME-logs" / "7-task-1.status").string()).starts_with("exit 0 ms "));
    EXPECT_FALSE(any_file_named(dir.path(), "pwned"));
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
        RefusalCase{"unknown_parameter",
                    {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--nodes", "2", "--set",
                     "Sharpness=3"},
                    "Sharpness"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora::test
