// Which of a file's named channels go to the effect as its UV pass: the
// default layer choice, --uv-layer under every channel naming, and
// --uv-channels with two or three names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/channel_choice.h"

namespace velora {
namespace {

using Names = std::vector<std::string>;

struct ChoiceCase {
    const char* name;
    Names channels;
    const char* uv_layer;
    const char* uv_channels;
    ChannelSource source;
    bool by_default;
    UVChannelNames taken;
    bool error = false;
};

class ChannelChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChannelChoiceTable, Chooses) {
    const ChoiceCase& c = GetParam();
    const ChannelChoice got = choose_pass_channels(c.channels, c.uv_layer, c.uv_channels);
    EXPECT_EQ(got.error.empty(), !c.error) << got.error;
    if (c.error) return;
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(got.by_default, c.by_default);
    EXPECT_EQ(got.taken.u, c.taken.u);
    EXPECT_EQ(got.taken.v, c.taken.v);
    EXPECT_EQ(got.taken.mask, c.taken.mask);
}

const Names kBeautyUV = {"A", "B", "G", "R", "uv.B", "uv.G", "uv.R"};
// A two-part file as read whole: the beauty part first, then part "uv".
const Names kTwoParts = {"R", "G", "B", "A", "uv.u", "uv.v", "uv.coverage"};

INSTANTIATE_TEST_SUITE_P(
    Files, ChannelChoiceTable,
    ::testing::Values(
        // Files whose UV the effect's own scans already take go as they are.
        ChoiceCase{"plain_rgba_pass", {"R", "G", "B", "A"}, "", "", ChannelSource::AsTheyAre, false, {"R", "G", "B"}},
        ChoiceCase{"lone_uv_layer",
                   {"A", "uv.R", "uv.G", "uv.B"},
                   "",
                   "",
                   ChannelSource::AsTheyAre,
                   false,
                   {"uv.R", "uv.G", "uv.B"}},
        ChoiceCase{"rgb_beside_an_unknown_layer",
                   {"R", "G", "B", "A", "beauty.R", "beauty.G", "beauty.B"},
                   "",
                   "",
                   ChannelSource::AsTheyAre,
                   false,
                   {"R", "G", "B"}},
        // A beauty beside a UV layer: the layer, by default.
        ChoiceCase{"beauty_and_uv_layer", kBeautyUV, "", "", ChannelSource::Layer, true, {"uv.R", "uv.G", "uv.B"}},
        ChoiceCase{"beauty_and_uv_u_v_coverage",
                   {"R", "G", "B", "A", "uv.u", "uv.v", "uv.coverage"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"uv.u", "uv.v", "uv.coverage"}},
        ChoiceCase{
            "multi_part_uv_in_part_1", kTwoParts, "", "", ChannelSource::Layer, true, {"uv.u", "uv.v", "uv.coverage"}},
        // Names the effect's scans miss, taken by default even without a beauty.
        ChoiceCase{"uv_u_v_coverage_alone",
                   {"uv.coverage", "uv.u", "uv.v"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"uv.u", "uv.v", "uv.coverage"}},
        ChoiceCase{"st_map_uv_u_v", {"uv.u", "uv.v"}, "", "", ChannelSource::Layer, true, {"uv.u", "uv.v", ""}},
        ChoiceCase{"cycles_view_layer_uv",
                   {"ViewLayer.Combined.R", "ViewLayer.UV.U", "ViewLayer.UV.V", "ViewLayer.UV.A"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"ViewLayer.UV.U", "ViewLayer.UV.V", "ViewLayer.UV.A"}},
        ChoiceCase{"cycles_combined_beside_uv",
                   {"ViewLayer.Combined.A", "ViewLayer.Combined.B", "ViewLayer.Combined.G", "ViewLayer.Combined.R",
                    "ViewLayer.UV.A", "ViewLayer.UV.U", "ViewLayer.UV.V"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"ViewLayer.UV.U", "ViewLayer.UV.V", "ViewLayer.UV.A"}},
        ChoiceCase{"bare_u_v_beside_bare_rgb",
                   {"R", "G", "B", "u", "v"},
                   "",
                   "",
                   ChannelSource::AsTheyAre,
                   false,
                   {"R", "G", "B"}},
        ChoiceCase{"renderman_st",
                   {"R", "G", "B", "__st.s", "__st.t"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"__st.s", "__st.t", ""}},
        ChoiceCase{"uvw_third_is_not_coverage",
                   {"R", "G", "B", "UVW.R", "UVW.G", "UVW.B"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"UVW.R", "UVW.G", ""}},
        ChoiceCase{"bare_u_v_of_a_part_read_alone", {"u", "v"}, "", "", ChannelSource::Layer, true, {"u", "v", ""}},
        ChoiceCase{"first_uv_layer_wins",
                   {"R", "G", "B", "st.s", "st.t", "uv.R", "uv.G", "uv.B"},
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"st.s", "st.t", ""}},
        ChoiceCase{"photograph_rgb_only", {"R", "G", "B"}, "", "", ChannelSource::AsTheyAre, false, {"R", "G", "B"}},
        ChoiceCase{"nothing", {"Z"}, "", "", ChannelSource::AsTheyAre, false, {}},
        // What the user asks for.
        ChoiceCase{"uv_layer_rgb", kBeautyUV, "uv", "", ChannelSource::Layer, false, {"uv.R", "uv.G", "uv.B"}},
        ChoiceCase{"uv_layer_lower_case",
                   {"pass.r", "pass.g", "pass.b", "pass.a"},
                   "pass",
                   "",
                   ChannelSource::Layer,
                   false,
                   {"pass.r", "pass.g", "pass.b"}},
        ChoiceCase{"uv_layer_long_names_alpha",
                   {"uv.red", "uv.green", "uv.alpha"},
                   "uv",
                   "",
                   ChannelSource::Layer,
                   false,
                   {"uv.red", "uv.green", "uv.alpha"}},
        ChoiceCase{
            "uv_layer_x_y_z", {"p.x", "p.y", "p.z"}, "p", "", ChannelSource::Layer, false, {"p.x", "p.y", "p.z"}},
        ChoiceCase{"uv_layer_u_v_mask",
                   {"uv.u", "uv.v", "uv.mask"},
                   "uv",
                   "",
                   ChannelSource::Layer,
                   false,
                   {"uv.u", "uv.v", "uv.mask"}},
        ChoiceCase{"uv_layer_missing", kBeautyUV, "st", "", ChannelSource::Layer, false, {}, true},
        ChoiceCase{"uv_layer_without_v", {"uv.R", "uv.B"}, "uv", "", ChannelSource::Layer, false, {}, true},
        ChoiceCase{"bare_rgb_asked_for", kBeautyUV, "", "R,G,B", ChannelSource::Named, false, {"R", "G", "B"}},
        ChoiceCase{"two_named_channels", kTwoParts, "", "uv.u,uv.v", ChannelSource::Named, false, {"uv.u", "uv.v", ""}},
        ChoiceCase{"st_map_r_g", {"R", "G"}, "", "R,G", ChannelSource::Named, false, {"R", "G", ""}},
        ChoiceCase{"named_channel_missing", kBeautyUV, "", "R,G,Q", ChannelSource::Named, false, {}, true},
        ChoiceCase{"one_name_is_not_enough", kBeautyUV, "", "R", ChannelSource::Named, false, {}, true},
        ChoiceCase{"four_names_are_too_many", kBeautyUV, "", "R,G,B,A", ChannelSource::Named, false, {}, true},
        ChoiceCase{"empty_name", kBeautyUV, "", "R,,B", ChannelSource::Named, false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
