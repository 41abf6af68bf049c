// The UV pass's name scans over named channels (model/uv_source.h).
// Narrow a failure with --gtest_filter='Cases/UVChannelLookup.*'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/uv_source.h"

namespace velora {
namespace {

// One row of the table: the channel names in list order and the position in that list expected for
// each role.
struct ChannelCase {
    // Becomes the last part of the generated test's name, so it must be unique among the rows and
    // hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> channels;
    int u, v, mask;  // expected indices, -1 for none
};

class UVChannelLookup : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(UVChannelLookup, Roles) {
    const ChannelCase& c = GetParam();
    std::vector<ScanChannel> named;
    // Pushed in the order of the row, so an index found in `named` is also a position in
    // `c.channels`.
    for (const std::string& n : c.channels) named.push_back({n});
    const ChannelRoles found = choose_uv_channels(named);
    EXPECT_EQ(found.index[kRoleU], c.u);
    EXPECT_EQ(found.index[kRoleV], c.v);
    EXPECT_EQ(found.index[kRoleMask], c.mask);
    // All three roles are needed: red_green_only finds 0 and 1 but no mask, so complete() must be
    // false.
    EXPECT_EQ(found.complete(), c.u >= 0 && c.v >= 0 && c.mask >= 0);
}

// Where names compete, an exact name wins over a suffix even when it comes later: with uv.R at 0
// and R at 1, u is 1. Between two suffix matches the earlier wins, so x.R at 0 is taken before
// ab.red at 1.
INSTANTIATE_TEST_SUITE_P(Cases, UVChannelLookup,
                         ::testing::Values(ChannelCase{"exact", {"R", "G", "B", "A"}, 0, 1, 2},
                                           ChannelCase{"layer_suffixes", {"A", "uv.R", "uv.G", "uv.B"}, 1, 2, 3},
                                           ChannelCase{"exact_beats_earlier_suffix", {"uv.R", "R", "G", "B"}, 1, 2, 3},
                                           ChannelCase{"mixed", {"R", "G", "pass.blue"}, 0, 1, 2},
                                           ChannelCase{"long_names", {"uv.red", "uv.green", "uv.blue"}, 0, 1, 2},
                                           ChannelCase{"red_green_only", {"uv.red", "uv.green"}, 0, 1, -1},
                                           ChannelCase{"bare_suffix_not_taken", {".R", ".G", ".B"}, -1, -1, -1},
                                           ChannelCase{"one_char_before", {"x.R", "ab.red", "y.G", "z.B"}, 0, 2, 3},
                                           ChannelCase{"case_matters", {"uv.r", "uv.g", "uv.b", "r"}, -1, -1, -1},
                                           ChannelCase{"first_of_two_wins", {"a.G", "b.green", "a.R", "a.B"}, 2, 0, 3},
                                           ChannelCase{"none", {}, -1, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
