// The progress bar and its line; narrow with --gtest_filter='Progress*'.
#include <gtest/gtest.h>

#include "cli/progress.h"

namespace velora::cli {
namespace {

struct LineCase {
    const char* name;
    int done, total;
    double seconds;
    const char* expected;
};

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, Text) {
    const LineCase& c = GetParam();
    EXPECT_EQ(progress_line(c.done, c.total, c.seconds, 10), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLine,
    ::testing::Values(LineCase{"start", 0, 30, 0.0, "[----------]  0/30 frames"},
                      LineCase{"third", 10, 30, 4.0, "[###-------] 10/30 frames  2.50 fps  0:08 left"},
                      LineCase{"fast", 50, 100, 2.0, "[#####-----]  50/100 frames  25.0 fps  0:02 left"},
                      LineCase{"hours", 1, 1000, 10.0, "[----------]    1/1000 frames  0.10 fps  2:46:30 left"},
                      LineCase{"done", 3, 3, 1.5, "[##########] 3/3 frames  2.00 fps  0:00 left"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing to something that is not a terminal draws nothing.
TEST(Progress, SilentWhenNotATerminal) {
    std::FILE* f = std::tmpfile();
    {
        Progress p(3, true, f);
        p.frame_done();
        p.frame_done();
    }
    EXPECT_EQ(std::ftell(f), 0L);
    std::fclose(f);
}

}  // namespace
}  // namespace velora::cli
