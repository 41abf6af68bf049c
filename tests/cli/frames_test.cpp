// Frame patterns, frame lists, chunks, gaps and the frames found on disk or missing; narrow with
// --gtest_filter='*Patterns*' (or Lists, Chunks, Gaps, MissingFrames, ExistingFrames).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

INSTANTIATE_TEST_SUITE_P(Cases, Patterns,
                         ::testing::Values(PatternCase{"hashes", "shot.####.exr", 12, "shot.0012.exr"},
                                           PatternCase{"hashes_overflow", "shot.####.exr", 12345, "shot.12345.exr"},
                                           PatternCase{"printf_padded", "out/f_%04d.png", 7, "out/f_0007.png"},
                                           PatternCase{"printf_plain", "f%d.png", 7, "f7.png"},
                                           PatternCase{"single_hash", "f#.png", 3, "f3.png"},
                                           PatternCase{"ats_one_digit_each", "shot.@@@@.exr", 12, "shot.0012.exr"},
                                           PatternCase{"single_at", "f@.png", 3, "f3.png"},
                                           PatternCase{"printf_wide", "s.%06d.tif", 1001, "s.001001.tif"},
                                           PatternCase{"plain_name", "card.png", 5, "card.png"},
                                           PatternCase{"percent_not_a_field", "50%.png", 5, "50%.png"},
                                           PatternCase{"hash_in_directory_only", "take#2/card.png", 9,
                                                       "take#2/card.png"},
                                           PatternCase{"zero_frame", "a.####.exr", 0, "a.0000.exr"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Patterns, TwoFieldsAreAnError) {
    EXPECT_THROW(find_pattern("a.####.%04d.exr"), UsageError);
    EXPECT_THROW(find_pattern("a.##.b.##.exr"), UsageError);
    EXPECT_THROW(find_pattern("a.##@@.exr"), UsageError);
}

// A printf field is read as printf would write it or refused: "%4d" pads
// with spaces, and a field of 33 digits or more is no frame number.
TEST(Patterns, PrintfFieldsThatCannotBeMeantAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.%4d.exr", "'a.%4d.exr': printf pads %4d with spaces; write %04d for a frame number padded with zeros"},
        {"a.%064d.exr", "'a.%064d.exr': %064d asks for more than 32 digits of frame number"},
        {"a.%0999999999999d.exr",
         "'a.%0999999999999d.exr': %0999999999999d asks for more than 32 digits of frame number"}};
    for (const auto& [path, message] : cases) {
        try {
            find_pattern(path);
            ADD_FAILURE() << path << " was taken";
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_EQ(name_for_frame("a.%032d.exr", 7), "a." + std::string(31, '0') + "7.exr");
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
    for (const char* list : {"1-24", "1001-1100x3,1200", "5", "1-7", "0-12x3,0-12x4"})
        for (int n : {1, 2, 3, 4, 7, 24, 30}) {
            const FrameList frames = parse_frames(list);
            std::vector<int> joined;
            size_t smallest = SIZE_MAX, largest = 0;
            for (int k = 1; k <= n; ++k) {
                const std::vector<int> part = all_frames(chunk_frames(frames, {k, n}));
                joined.insert(joined.end(), part.begin(), part.end());
                smallest = std::min(smallest, part.size()), largest = std::max(largest, part.size());
            }
            EXPECT_EQ(joined, all_frames(frames)) << list << " in " << n;
            EXPECT_LE(largest - smallest, 1u) << list << " in " << n;
        }
    EXPECT_EQ(all_frames(chunk_frames(parse_frames("1-24"), {2, 4})), (std::vector<int>{7, 8, 9, 10, 11, 12}));
}

// A chunk of a billion frames is the list's own runs cut to the chunk: a
// run or two, never the frames one by one.
TEST(Chunks, StayRuns) {
    const FrameList all = parse_frames("1-1000000000,1000000005-1000000100x5");
    const FrameList first = chunk_frames(all, {1, 1});
    EXPECT_EQ(first.runs().size(), 2u);
    EXPECT_EQ(first.count(), all.count());
    // 1000000020 frames: chunk 3 of 4 holds positions 500000010 to 750000014.
    const FrameList third = chunk_frames(all, {3, 4});
    ASSERT_EQ(third.runs().size(), 1u);
    EXPECT_EQ(third.runs()[0].first, 500000011);
    EXPECT_EQ(third.runs()[0].last, 750000015);
    EXPECT_EQ(frames_text(chunk_frames(all, {4, 4})), "750000016-1000000000,1000000005-1000000100x5");
}

// Gaps in a sequence and the list that names them.
TEST(Gaps, AreNamedAsACompactList) {
    const struct {
        std::vector<int> found;
        const char* gaps;
    } rows[] = {
        {{1001, 1002, 1003, 1007, 1008, 1009, 1011}, "1004-1006, 1010"},
        {{1, 2, 3}, ""},
        {{5}, ""},
        {{}, ""},
        {{10, 20}, "11-19"},
    };
    for (const auto& r : rows) EXPECT_EQ(frames_words(gaps(FrameList::of(r.found))), r.gaps);
    EXPECT_EQ(frames_words(gaps(parse_frames("1-9x4"))), "2-4, 6-8");
}

// Every missing frame is named, with the offset that lines a texture up
// with the files it has.
TEST(MissingFrames, NamedWithTheOffsetThatFits) {
    test::TempDir dir;
    for (int f : {1001, 1002, 1003, 1007, 1008, 1009, 1011})
        std::ofstream(dir.file("uv." + std::to_string(f) + ".exr")) << "x";
    for (int f = 1; f <= 12; ++f) std::ofstream(dir.file("plate." + std::to_string(f) + ".png")) << "x";
    const FrameList shot = parse_frames("1001-1012");
    const SequenceInput uv{"UV pass", dir.file("uv.####.exr"), 0};
    const FrameList missing = missing_frames(shot, uv, {});
    EXPECT_EQ(frames_words(missing), "1004-1006, 1010, 1012");
    EXPECT_EQ(missing_message(shot, uv, missing, ""),
              "cannot read UV pass '" + uv.path + "': frames 1004-1006, 1010, 1012 are missing (5 of 12)");
    // Frames the run skips (their output exists) are not looked at.
    EXPECT_EQ(frames_words(missing_frames(shot, uv, {1004, 1005, 1006, 1010, 1012})), "");

    const SequenceInput plate{"texture", dir.file("plate.#.png"), 0};
    const FrameList lacking = missing_frames(shot, plate, {});
    EXPECT_EQ(lacking.count(), 12);
    EXPECT_EQ(missing_message(shot, plate, lacking, "--texture-frame-offset"),
              "cannot read texture '" + plate.path +
                  "': frames 1001-1012 are missing (12 of 12); its files hold frames 1-12: "
                  "--texture-frame-offset -1000 matches them");
    const SequenceInput shifted{"texture", plate.path, -1000};
    EXPECT_TRUE(missing_frames(shot, shifted, {}).empty());
    // One frame short of the offset: the files are named, no offset offered.
    const FrameList longer = parse_frames("1001-1013");
    EXPECT_EQ(missing_message(longer, shifted, missing_frames(longer, shifted, {}), "--texture-frame-offset"),
              "cannot read texture '" + plate.path + "': frame 13 is missing (1 of 13); its files hold frames 1-12");
    // Below frame 0 (an offset reaches it) the files are looked up too.
    std::ofstream(dir.file("plate.-5.png")) << "x";
    const SequenceInput low{"texture", plate.path, -1006};
    EXPECT_EQ(frames_words(missing_frames(parse_frames("1000-1003"), low, {})), "-6, -4 to -3");
    // A billion frames missing are one run, found without looking at each.
    EXPECT_EQ(frames_words(missing_frames(parse_frames("1-1000000000"), uv, {})),
              "1-1000, 1004-1006, 1010, 1012-1000000000");
    const SequenceInput still{"glare", dir.file("none.png"), 0};
    EXPECT_EQ(missing_message(shot, still, missing_frames(shot, still, {}), ""),
              "cannot read glare '" + still.path + "': no such file");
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
