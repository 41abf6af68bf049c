// `torvia render --json`: one JSON object on standard output for a program
// that wraps the command, whatever the run came to.
// Narrow a failure with --gtest_filter='RenderJson.*'.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

#include "cli/support/image_files.h"
#include "cli/support/run.h"
#include "cli/support/temp_dir.h"

namespace velora::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using nlohmann::json;

// A float pass of `channels`, each 0.5 (2 x 1 unless told).
void write_pass(const std::string& path, const Strings& channels, int width = 2, int height = 1) {
    auto pass = make_stored(width, height, channels, OIIO::TypeDesc::FLOAT);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (size_t c = 0; c < channels.size(); ++c) pass.at(x, y, static_cast<int>(c)) = 0.5;
    write_stored(path, pass);
}

void write_texture(const std::string& path) {
    auto tex = make_stored(1, 1, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8);
    tex.at(0, 0, 0) = 10, tex.at(0, 0, 1) = 20, tex.at(0, 0, 2) = 30, tex.at(0, 0, 3) = 255;
    write_stored(path, tex);
}

class RenderJson : public ::testing::Test {
protected:
    TempDir dir;
    RunResult run(const Strings& args) { return run_torvia(args, dir.path().string()); }
};

struct JsonCase {
    const char* name;
    std::function<void(const TempDir&)> make;  // the files of the run
    Strings args;                              // after "render"; "$" stands for the test's folder
    int status;
    json expected;  // the fields the summary must hold, as they must be
};

// Each run prints exactly one line of JSON, which holds what the run did.
TEST_F(RenderJson, SummarisesTheRun) {
    const auto sequence = [](const Strings& channels) {
        return [channels](const TempDir& d) {
            for (const char* f : {"0001", "0002", "0003"})
                write_pass(d.file(std::string("uv.") + f + ".exr"), channels);
            write_texture(d.file("card.png"));
        };
    };
    const JsonCase cases[] = {
        {"sequence_with_a_frame_kept",
         [&](const TempDir& d) {
             sequence({"R", "G", "B"})(d);
             write_texture(d.file("o.0002.png"));
         },
         {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--skip-existing"},
         0,
         {{"exit_status", 0},
          {"frames", {{"written", 2}, {"skipped", 1}, {"failed", 0}, {"failed_frames", json::array()}}},
          {"width", 2},
          {"height", 1},
          {"depth", "32-bit float"},
          {"channels", {{"from", "channels"}, {"u", "R"}, {"v", "G"}, {"mask", "B"}, {"layer", nullptr}}}}},
        {"uv_layer_beside_a_beauty",
         sequence({"R", "G", "B", "uv.u", "uv.v"}),
         {"--uv", "$/uv.0001.exr", "--texture", "$/card.png", "-o", "$/o.exr"},
         0,
         {{"frames", {{"written", 1}}},
          {"channels", {{"from", "channels"}, {"u", "uv.u"}, {"v", "uv.v"}, {"mask", nullptr}, {"layer", "uv"}}}}},
        {"failed_frames_listed",
         [&](const TempDir& d) {
             sequence({"R", "G", "B"})(d);
             fs::remove(d.file("uv.0002.exr"));
         },
         {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--frames", "1-3",
          "--continue-on-error"},
         3,
         {{"exit_status", 3}, {"frames", {{"written", 2}, {"failed", 1}, {"failed_frames", {2}}}}}},
        {"error_before_any_frame",
         sequence({"R", "G", "B"}),
         {"--uv", "$/uv.####.exr", "--texture", "$/card.png", "-o", "$/o.####.png", "--frames", "1-5"},
         3,
         {{"error", "cannot read UV pass '$/uv.####.exr': frames 4-5 are missing (2 of 5)"}}},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir d;
        c.make(d);
        Strings args = {"render", "--json"};
        for (std::string a : c.args) {
            if (const size_t p = a.find('$'); p != std::string::npos) a.replace(p, 1, d.path().string());
            args.push_back(a);
        }
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_TRUE(r.out.ends_with("\n") && r.out.find('\n') == r.out.size() - 1) << "one line: " << r.out;
        const json got = json::parse(r.out);
        std::string expected = c.expected.dump();
        for (size_t p; (p = expected.find('$')) != std::string::npos;) expected.replace(p, 1, d.path().string());
        const json want = json::parse(expected);
        for (const auto& [key, value] : want.items()) {
            ASSERT_TRUE(got.contains(key)) << key << " in " << r.out;
            if (value.is_object()) {
                for (const auto& [k, v] : value.items()) EXPECT_EQ(got[key][k], v) << key << "." << k;
            } else {
                EXPECT_EQ(got[key], value) << key;
            }
        }
        if (!want.contains("error")) {
            EXPECT_GT(got["peak_memory_bytes"].get<int64_t>(), 0);
            EXPECT_GE(got["seconds"].get<double>(), 0.0);
        }
    }
}

// Warnings reach the summary as well as standard error, and the frames
// written are the bytes a run without --json writes.
// (A gap in the sequence is found while planning, a pass of constant U and
// V while rendering.)
TEST_F(RenderJson, CarriesWarningsAndChangesNoResult) {
    write_pass(dir.file("uv.0001.exr"), {"R", "G", "B"}, 16, 16);
    write_pass(dir.file("uv.0003.exr"), {"R", "G", "B"}, 16, 16);
    write_texture(dir.file("card.png"));
    const Strings common = {"--uv", dir.file("uv.####.exr"), "--texture", dir.file("card.png"), "--depth", "8"};
    Strings plain = {"render", "-o", dir.file("plain.####.png")},
            with_json = {"render", "--json", "-o", dir.file("j.####.png")};
    plain.insert(plain.end(), common.begin(), common.end());
    with_json.insert(with_json.end(), common.begin(), common.end());
    ASSERT_EQ(run(plain).status, 0);
    const RunResult r = run(with_json);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"0001", "0003"})
        EXPECT_EQ(slurp(dir.file(std::string("plain.") + f + ".png")), slurp(dir.file(std::string("j.") + f + ".png")));
    const json got = json::parse(r.out);
    ASSERT_EQ(got["warnings"].size(), 2u) << r.out;
    for (const auto& w : got["warnings"])
        EXPECT_NE(r.err.find("torvia: warning: " + w.get<std::string>()), std::string::npos) << w;
}

// A file name that is not UTF-8 still gives a summary that parses.
TEST_F(RenderJson, NamesThatAreNotUtf8) {
    write_pass(dir.file("uv.exr"), {"R", "G", "B"});
    write_texture(dir.file("card.png"));
    const RunResult r = run({"render", "--json", "--uv", dir.file("uv.exr"), "--texture", dir.file("card.png"), "-o",
                             dir.file("\xe9.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("\xe9.png")));
    const json got = json::parse(r.out);
    EXPECT_EQ(got["frames"]["written"], 1);
}

}  // namespace
}  // namespace velora::test
