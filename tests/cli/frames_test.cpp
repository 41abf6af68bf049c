// Frame patterns, frame lists, chunks and the frames found on disk; narrow with --gtest_filter='*Patterns*' (or Lists,
// Chunks, ExistingFrames).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cli/frames.h"
#include "cli/support/temp_dir.h"

namespace velora::cli {
namespace {

// Ties frame numbers to text in both directions: names built from a pattern, lists parsed from a
// string, chunks cut from a list, and frames recovered from file names in a directory. Tables of
// cases drive the name and list suites, while single tests cover the rest. The list checks walk
// first() and then after() until it returns nothing, so they test that pair along with the parser.
// The directory tests feed the result of find_pattern to existing_frames, which makes them the
// reverse of the naming tests.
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

// The field width is a minimum: with four hashes, 12 is padded to 0012 but 12345 keeps all five
// digits. A percent sign that starts no number field, or a hash in a directory name, leaves the
// path as it is.
INSTANTIATE_TEST_SUITE_P(Cases, Patterns,
                         ::testing::Values(PatternCase{"hashes", "shot.####.exr", 12, "shot.0012.exr"},
                                           PatternCase{"hashes_overflow", "shot.####.exr", 12345, "shot.12345.exr"},
                                           PatternCase{"printf_padded", "out/f_%04d.png", 7, "out/f_0007.png"},
                                           PatternCase{"printf_plain", "f%d.png", 7, "f7.png"},
                                           PatternCase{"single_hash", "f#.png", 3, "f3.png"},
                                           PatternCase{"plain_name", "card.png", 5, "card.png"},
                                           PatternCase{"percent_not_a_field", "50%.png", 5, "50%.png"},
                                           PatternCase{"hash_in_directory_only", "take#2/card.png", 9,
                                                       "take#2/card.png"},
                                           PatternCase{"zero_frame", "a.####.exr", 0, "a.0000.exr"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Patterns, TwoFieldsAreAnError) {
    // One field per name is the limit, whether the two are of different styles or the same one.
    EXPECT_THROW(find_pattern("a.####.%04d.exr"), UsageError);
    EXPECT_THROW(find_pattern("a.##.b.##.exr"), UsageError);
}

struct ListCase {
    const char* name;
    const char* text;
    bool ok;
    std::vector<int> frames;  // every frame, in order
};

std::vector<int> all_frames(const FrameList& list) {
    std::vector<int> out;
    // after() gives the next frame above its argument, or an empty optional at the end. The walk
    // visits each frame, so it suits short lists only.
    for (std::optional<int> f = list.first(); f; f = list.after(*f)) out.push_back(f.value());
    return out;
}

class Lists : public ::testing::TestWithParam<ListCase> {};

TEST_P(Lists, Parse) {
    const ListCase& c = GetParam();
    // Rows that must fail return here, so their empty frame vectors are never compared with
    // anything.
    if (!c.ok) {
        EXPECT_THROW(parse_frames(c.text), UsageError);
        return;
    }
    const FrameList list = parse_frames(c.text);
    EXPECT_EQ(all_frames(list), c.frames);
    // Repeats must not be counted twice: "7,3-5,4,3" names six frames, but the list holds 3, 4, 5
    // and 7 and its count is 4.
    EXPECT_EQ(list.count(), static_cast<int64_t>(c.frames.size()));
}

// A step need not land on the end: 1-10x4 stops at 9 because 13 is past 10. Overlapping items
// merge into one ascending list, so 0,3,6,9,12 and 0,4,8,12 give seven frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lists,
    ::testing::Values(ListCase{"span", "1-5", true, {1, 2, 3, 4, 5}}, ListCase{"single", "42", true, {42}},
                      ListCase{"same", "5-5", true, {5}},
                      ListCase{"step", "1001-1009x2", true, {1001, 1003, 1005, 1007, 1009}},
                      ListCase{"step_past_the_end", "1-10x4", true, {1, 5, 9}},
                      ListCase{"list", "1001,1005,1010-1012", true, {1001, 1005, 1010, 1011, 1012}},
                      ListCase{"out_of_order_and_repeated", "7,3-5,4,3", true, {3, 4, 5, 7}},
                      ListCase{"overlapping_steps", "0-12x3,0-12x4", true, {0, 3, 4, 6, 8, 9, 12}},
                      ListCase{"top_of_int", "2147483646-2147483647", true, {2147483646, 2147483647}},
                      ListCase{"backwards", "10-2", false, {}}, ListCase{"negative", "-3-4", false, {}},
                      ListCase{"plus_sign", "+3", false, {}}, ListCase{"trailing", "1-4y", false, {}},
                      ListCase{"empty", "", false, {}}, ListCase{"empty_item", "1,,2", false, {}},
                      ListCase{"trailing_comma", "1,", false, {}}, ListCase{"open_end", "3-", false, {}},
                      ListCase{"zero_step", "1-9x0", false, {}}, ListCase{"step_alone", "1x2", false, {}},
                      ListCase{"beyond_int", "1-2147483648", false, {}}, ListCase{"huge", "1-99999999999", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A list is as long as its text, whatever frames it names: the whole int
// range is one run, counted without being walked, and runs inside it add
// nothing.
TEST(Lists, HugeRangesStayRuns) {
    const FrameList list = parse_frames("0-2147483647,5-2147483647x2,7,100-200");
    EXPECT_EQ(list.runs().size(), 1u);
    // The range includes both 0 and 2147483647, so the count is one more than an int can hold and
    // has to be 64-bit.
    EXPECT_EQ(list.count(), int64_t{2147483648});
    EXPECT_EQ(list.after(2147483646), 2147483647);
    // The end of the list is also the top of int, so after() has to report the end without
    // computing the next number.
    EXPECT_FALSE(list.after(2147483647));
}

TEST(Lists, FramesFoundOnDiskBecomeRuns) {
    // The input is unsorted and holds 11 twice; 10, 11 and 12 join into one run and 20 forms the
    // second.
    const FrameList list = FrameList::of({12, 10, 11, 20, 11});
    EXPECT_EQ(list.runs().size(), 2u);
    EXPECT_EQ(all_frames(list), (std::vector<int>{10, 11, 12, 20}));
    EXPECT_EQ(list.count(), 4);
}

// Every split of a list into N chunks covers each frame exactly once, in
// order, with chunk sizes that differ by at most one; more chunks than
// frames leave some empty.
TEST(Chunks, CoverTheListOnceInOrder) {
    for (const char* list : {"1-24", "1001-1100x3,1200", "5", "1-7"})
        for (int n : {1, 2, 3, 4, 7, 24, 30}) {
            const FrameList frames = parse_frames(list);
            std::vector<int> all, joined;
            for (std::optional<int> f = frames.first(); f; f = frames.after(*f)) all.push_back(*f);
            // Starting from the opposite extremes lets the first chunk set both values. For
            // example, the 35 frames of the second list in 4 chunks must give sizes of 8 or 9.
            size_t smallest = all.size(), largest = 0;
            // Chunk indexes count from 1, the same as in the "K/N" text.
            for (int k = 1; k <= n; ++k) {
                const std::vector<int> part = chunk_frames(frames, {k, n});
                joined.insert(joined.end(), part.begin(), part.end());
                smallest = std::min(smallest, part.size()), largest = std::max(largest, part.size());
            }
            // Comparing the joined chunks with the full walk catches a gap, an overlap and a wrong
            // order at once.
            EXPECT_EQ(joined, all) << list << " in " << n;
            EXPECT_LE(largest - smallest, 1u) << list << " in " << n;
        }
    EXPECT_EQ(chunk_frames(parse_frames("1-24"), {2, 4}), (std::vector<int>{7, 8, 9, 10, 11, 12}));
}

TEST(Chunks, ParseKOfN) {
    const Chunk c = parse_chunk("3/4");
    EXPECT_EQ(c.index, 3);
    EXPECT_EQ(c.count, 4);
    // The index must lie in 1..count, so 0/4 and 5/4 both fail, as does a zero count. Leading
    // spaces, trailing text and numbers too large for an int are refused as well.
    for (const char* bad :
         {"", "3", "0/4", "5/4", "1/0", "-1/4", "a/4", "1/b", "1/4/2", " 1/4", "1/4x", "99999999999/4"})
        EXPECT_THROW(parse_chunk(bad), UsageError) << "'" << bad << "'";
}

TEST(ExistingFrames, MatchesOnlyNamesThePatternMakes) {
    test::TempDir dir;
    for (const char* n : {"s.0003.exr", "s.0001.exr", "s.0010.exr", "s.12.exr", "s.00x1.exr", "s.0002.png",
                          "t.0004.exr", "s.12345.exr"})
        std::ofstream(dir.file(n)) << "x";
    // A file counts only if the pattern would produce its exact name. "s.12.exr" is out because
    // frame 12 is written 0012, while "s.12345.exr" is in because five digits overflow the field.
    // The result is ascending, although the files were created in another order.
    const auto frames = existing_frames(*find_pattern(dir.file("s.####.exr")));
    EXPECT_EQ(frames, (std::vector<int>{1, 3, 10, 12345}));
}

TEST(ExistingFrames, MissingDirectoryGivesNone) {
    // A directory that does not exist is treated like one with no matches and raises no error.
    EXPECT_TRUE(existing_frames(*find_pattern("/nonexistent-dir-torvia/s.####.exr")).empty());
}

}  // namespace
}  // namespace velora::cli
