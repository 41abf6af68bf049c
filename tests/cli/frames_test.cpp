#include <gtest/gtest.h>

#include <fstream>

#include "cli/frames.h"
#include "cli/support/temp_dir.h"

namespace velora::cli {
namespace {

struct PatternCase {
    const char* name;
    const char* path;
    int frame;
    const char* expected;  // the frame's name; the path itself for plain names
};

class Patterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, NameForFrame) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(name_for_frame(c.path, c.frame), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    ::testing::Values(PatternCase{"hashes", "shot.####.exr", 12, "shot.0012.exr"},
                      PatternCase{"hashes_overflow", "shot.####.exr", 12345, "shot.12345.exr"},
                      PatternCase{"printf_padded", "out/f_%04d.png", 7, "out/f_0007.png"},
                      PatternCase{"printf_plain", "f%d.png", 7, "f7.png"},
                      PatternCase{"single_hash", "f#.png", 3, "f3.png"},
                      PatternCase{"plain_name", "card.png", 5, "card.png"},
                      PatternCase{"percent_not_a_field", "50%.png", 5, "50%.png"},
                      PatternCase{"hash_in_directory_only", "take#2/card.png", 9, "take#2/card.png"},
                      PatternCase{"zero_frame", "a.####.exr", 0, "a.0000.exr"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Patterns, TwoFieldsAreAnError) {
    EXPECT_THROW(find_pattern("a.####.%04d.exr"), UsageError);
    EXPECT_THROW(find_pattern("a.##.b.##.exr"), UsageError);
}

struct RangeCase {
    const char* name;
    const char* text;
    bool ok;
    int first, last;
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, Parse) {
    const RangeCase& c = GetParam();
    if (!c.ok) {
        EXPECT_THROW(parse_frame_range(c.text), UsageError);
        return;
    }
    const FrameRange r = parse_frame_range(c.text);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    ::testing::Values(RangeCase{"span", "1-100", true, 1, 100}, RangeCase{"single", "42", true, 42, 42},
                      RangeCase{"same", "5-5", true, 5, 5}, RangeCase{"backwards", "10-2", false, 0, 0},
                      RangeCase{"negative", "-3-4", false, 0, 0}, RangeCase{"trailing", "1-4x", false, 0, 0},
                      RangeCase{"empty", "", false, 0, 0}, RangeCase{"open_end", "3-", false, 0, 0},
                      RangeCase{"huge", "1-99999999999", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExistingFrames, MatchesOnlyNamesThePatternMakes) {
    test::TempDir dir;
    for (const char* n : {"s.0003.exr", "s.0001.exr", "s.0010.exr", "s.12.exr", "s.00x1.exr", "s.0002.png",
                          "t.0004.exr", "s.12345.exr"})
        std::ofstream(dir.file(n)) << "x";
    const auto frames = existing_frames(*find_pattern(dir.file("s.####.exr")));
    EXPECT_EQ(frames, (std::vector<int>{1, 3, 10, 12345}));
}

TEST(ExistingFrames, MissingDirectoryGivesNone) {
    EXPECT_TRUE(existing_frames(*find_pattern("/nonexistent-dir-torvia/s.####.exr")).empty());
}

}  // namespace
}  // namespace velora::cli
