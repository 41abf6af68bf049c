// The EXR channel lookup: name scans, host channel names and steps; narrow with --gtest_filter='*Scan*' (or
// ChannelName, Step).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect/exr_channels.h"

namespace velora {
namespace {

// A described single-value float channel, unless said otherwise.
ChannelEntry Ch(std::string_view name, A_long dimension = 1, PF_DataType type = PF_DataType_FLOAT, bool found = true) {
    return {name, type, dimension, found};
}

struct ScanCase {
    const char* name;
    std::vector<ChannelEntry> channels;
    A_long u, v, mask;  // chosen indices, -1 for none
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, ChoosesByName) {
    const ScanCase& c = GetParam();
    const ChannelRoles got = ChooseChannels(c.channels);
    EXPECT_EQ(got.index[kRoleU], c.u);
    EXPECT_EQ(got.index[kRoleV], c.v);
    EXPECT_EQ(got.index[kRoleMask], c.mask);
    EXPECT_EQ(got.complete(), c.u >= 0 && c.v >= 0 && c.mask >= 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Scan,
    ::testing::Values(
        ScanCase{"exact_rgb_and_alpha", {Ch("R"), Ch("G"), Ch("B"), Ch("A")}, 0, 1, 2},
        ScanCase{"qualified_short", {Ch("uv.R"), Ch("uv.G"), Ch("uv.B")}, 0, 1, 2},
        ScanCase{"qualified_long", {Ch("uv.blue"), Ch("x.green"), Ch("ab.red")}, 2, 1, 0},
        ScanCase{
            "exact_wins_over_earlier_qualified", {Ch("uv.R"), Ch("uv.G"), Ch("R"), Ch("G"), Ch("pass.blue")}, 2, 3, 4},
        ScanCase{"mix_second_scan_fills_mask_only", {Ch("R"), Ch("G"), Ch("pass.blue")}, 0, 1, 2},
        ScanCase{"no_blue_is_incomplete", {Ch("uv.red"), Ch("uv.green")}, 0, 1, -1},
        ScanCase{"bare_suffix_is_not_a_name", {Ch(".R"), Ch(".red"), Ch("G"), Ch("B")}, -1, 2, 3},
        ScanCase{"one_letter_before_suffix", {Ch("x.R"), Ch("G"), Ch("B")}, 0, 1, 2},
        ScanCase{"shortest_long_suffixes", {Ch("ab.red"), Ch("a.green"), Ch("a.blue")}, 0, 1, 2},
        ScanCase{"case_matters", {Ch("r"), Ch("uv.r"), Ch("uv.Red"), Ch("G"), Ch("B")}, -1, 3, 4},
        ScanCase{"three_values_per_pixel_skipped", {Ch("R", 3), Ch("uv.R"), Ch("G"), Ch("B")}, 1, 2, 3},
        ScanCase{"untyped_skipped", {Ch("R", 1, 0), Ch("G"), Ch("B"), Ch("u.R")}, 3, 1, 2},
        ScanCase{"undescribed_skipped", {Ch("R", 1, PF_DataType_FLOAT, false), Ch("G"), Ch("B")}, -1, 1, 2},
        ScanCase{"first_of_two_wins", {Ch("R"), Ch("a.green"), Ch("b.green"), Ch("B")}, 0, 1, 3},
        ScanCase{"other_types_are_candidates", {Ch("R", 1, PF_DataType_DOUBLE), Ch("G"), Ch("B")}, 0, 1, 2},
        ScanCase{"no_channels", {}, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The second pass runs only when the first leaves a role empty, and it sees
// every channel again; choices are reported as they are made.
TEST(Scan, SecondPassOnlyWhenNeeded) {
    const std::vector<ChannelEntry> exact{Ch("R"), Ch("G"), Ch("B")};
    int described = 0;
    std::vector<std::pair<int, A_long>> taken;
    auto describe = [&](A_long i) {
        ++described;
        return exact[static_cast<size_t>(i)];
    };
    auto take = [&](ChannelRole r, A_long i) { taken.emplace_back(r, i); };
    ChooseChannels(3, describe, take);
    EXPECT_EQ(described, 3);
    EXPECT_EQ(taken, (std::vector<std::pair<int, A_long>>{{kRoleU, 0}, {kRoleV, 1}, {kRoleMask, 2}}));

    const std::vector<ChannelEntry> mixed{Ch("R"), Ch("G"), Ch("pass.B")};
    described = 0;
    taken.clear();
    ChooseChannels(
        3,
        [&](A_long i) {
            ++described;
            return mixed[static_cast<size_t>(i)];
        },
        take);
    EXPECT_EQ(described, 6);
    EXPECT_EQ(taken.back(), (std::pair<int, A_long>{kRoleMask, 2}));
}

TEST(ChannelName, StopsAtTheFieldsEnd) {
    PF_ChannelDesc d{};
    std::memset(d.name, 'x', sizeof d.name);  // no terminating zero
    EXPECT_EQ(ChannelName(d).size(), sizeof d.name);
    std::strcpy(d.name, "uv.R");
    EXPECT_EQ(ChannelName(d), "uv.R");
}

struct StepCase {
    const char* name;
    A_long channel, ref;
    double downsample;
    double step;
};

class Step : public ::testing::TestWithParam<StepCase> {};

TEST_P(Step, FromSizes) {
    const StepCase& c = GetParam();
    EXPECT_EQ(ChannelStep(c.channel, c.ref, c.downsample), c.step);
}

INSTANTIATE_TEST_SUITE_P(Cases, Step,
                         ::testing::Values(StepCase{"full_resolution", 1920, 1920, 1.0, 1.0},
                                           StepCase{"half_resolution", 1920, 1920, 0.5, 2.0},
                                           StepCase{"third_snaps_to_one", 640, 1920, 1.0 / 3.0, 1.0},
                                           StepCase{"one_pixel_wider_not_snapped", 1920, 1919, 1.0, 1920.0 / 1919.0},
                                           StepCase{"within_a_millionth_snaps", 10000001, 10000000, 1.0, 1.0},
                                           StepCase{"two_millionths_off_kept", 500001, 500000, 1.0,
                                                    500001.0 / 500000.0},
                                           StepCase{"quarter_resolution_of_a_half_size_channel", 960, 1920, 0.25, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
