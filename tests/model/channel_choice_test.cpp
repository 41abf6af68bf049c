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
// Two Blender view layers, each with its UV pass, sorted as an EXR keeps them.
const Names kTwoViewLayers = {
    "Screen2.UV.A",         "Screen2.UV.U",         "Screen2.UV.V",   "ViewLayer.Combined.A", "ViewLayer.Combined.B",
    "ViewLayer.Combined.G", "ViewLayer.Combined.R", "ViewLayer.UV.A", "ViewLayer.UV.U",       "ViewLayer.UV.V"};
const UVChannelNames kViewLayerUV = {"ViewLayer.UV.U", "ViewLayer.UV.V", "ViewLayer.UV.A"};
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
        // Two channels alone are an ST map, whatever their naming.
        ChoiceCase{"st_map_bare_r_g", {"G", "R"}, "", "", ChannelSource::Layer, true, {"R", "G", ""}},
        ChoiceCase{"st_map_bare_x_y", {"x", "y"}, "", "", ChannelSource::Layer, true, {"x", "y", ""}},
        ChoiceCase{"st_map_bare_s_t", {"s", "t"}, "", "", ChannelSource::Layer, true, {"s", "t", ""}},
        ChoiceCase{"st_map_layer_u_v", {"st.U", "st.V"}, "", "", ChannelSource::Layer, true, {"st.U", "st.V", ""}},
        ChoiceCase{"two_unrelated_channels", {"Z", "Y"}, "", "", ChannelSource::AsTheyAre, false, {}},
        ChoiceCase{"two_channels_of_two_layers", {"a.R", "b.G"}, "", "", ChannelSource::AsTheyAre, false, {}},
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
        // A view layer's name stands for its one UV layer.
        ChoiceCase{"view_layer_name", kTwoViewLayers, "ViewLayer", "", ChannelSource::Layer, false, kViewLayerUV},
        ChoiceCase{"view_layer_name_of_two_uv_layers",
                   {"VL.UV.U", "VL.UV.V", "VL.st.s", "VL.st.t"},
                   "VL",
                   "",
                   ChannelSource::Layer,
                   false,
                   {},
                   true},
        ChoiceCase{"two_view_layers_first_by_order",
                   kTwoViewLayers,
                   "",
                   "",
                   ChannelSource::Layer,
                   true,
                   {"Screen2.UV.U", "Screen2.UV.V", "Screen2.UV.A"}},
        ChoiceCase{"uv_layer_without_v", {"uv.R", "uv.B"}, "uv", "", ChannelSource::Layer, false, {}, true},
        ChoiceCase{"bare_rgb_asked_for", kBeautyUV, "", "R,G,B", ChannelSource::Named, false, {"R", "G", "B"}},
        ChoiceCase{"two_named_channels", kTwoParts, "", "uv.u,uv.v", ChannelSource::Named, false, {"uv.u", "uv.v", ""}},
        ChoiceCase{"st_map_r_g", {"R", "G"}, "", "R,G", ChannelSource::Named, false, {"R", "G", ""}},
        ChoiceCase{"named_channel_missing", kBeautyUV, "", "R,G,Q", ChannelSource::Named, false, {}, true},
        ChoiceCase{"one_name_is_not_enough", kBeautyUV, "", "R", ChannelSource::Named, false, {}, true},
        ChoiceCase{"four_names_are_too_many", kBeautyUV, "", "R,G,B,A", ChannelSource::Named, false, {}, true},
        ChoiceCase{"empty_name", kBeautyUV, "", "R,,B", ChannelSource::Named, false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Blender's stereo naming: every channel carries its view, left or right.
const Names kStereo = {"ViewLayer.Combined.left.A",  "ViewLayer.Combined.left.B",  "ViewLayer.Combined.left.G",
                       "ViewLayer.Combined.left.R",  "ViewLayer.Combined.right.A", "ViewLayer.Combined.right.B",
                       "ViewLayer.Combined.right.G", "ViewLayer.Combined.right.R", "ViewLayer.UV.left.A",
                       "ViewLayer.UV.left.U",        "ViewLayer.UV.left.V",        "ViewLayer.UV.right.A",
                       "ViewLayer.UV.right.U",       "ViewLayer.UV.right.V"};
// The OpenEXR convention: the default view's channels bare, the others
// under their view's name, as the multiView attribute lists them.
const Names kMultiView = {"A", "B", "G", "R", "right.A", "right.B", "right.G", "right.R"};

struct ViewCase {
    const char* name;
    Names channels;
    Names stated;  // the multiView attribute
    const char* view;
    const char* uv_layer;
    std::string taken_view;
    ChannelSource source;
    UVChannelNames taken;
    ChoiceProblem problem = ChoiceProblem::None;
};

class ViewChoiceTable : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewChoiceTable, ChoosesWithinOneView) {
    const ViewCase& c = GetParam();
    ChannelRequest asked;
    asked.view = c.view;
    asked.uv_layer = c.uv_layer;
    asked.stated_views = c.stated;
    const ChannelChoice got = choose_pass_channels(c.channels, asked);
    EXPECT_EQ(got.problem, c.problem) << got.error;
    if (c.problem != ChoiceProblem::None) return;
    EXPECT_EQ(got.view, c.taken_view);
    EXPECT_EQ(got.view_by_default, std::string(c.view).empty());
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(got.taken, c.taken);
}

const UVChannelNames kLeftUV = {"ViewLayer.UV.left.U", "ViewLayer.UV.left.V", "ViewLayer.UV.left.A"};

INSTANTIATE_TEST_SUITE_P(
    Files, ViewChoiceTable,
    ::testing::Values(
        ViewCase{"stereo_left_by_default", kStereo, {}, "", "", "left", ChannelSource::Layer, kLeftUV},
        ViewCase{"stereo_right_asked",
                 kStereo,
                 {},
                 "right",
                 "",
                 "right",
                 ChannelSource::Layer,
                 {"ViewLayer.UV.right.U", "ViewLayer.UV.right.V", "ViewLayer.UV.right.A"}},
        ViewCase{"stereo_layer_in_the_view", kStereo, {}, "", "ViewLayer.UV", "left", ChannelSource::Layer, kLeftUV},
        ViewCase{"stereo_view_layer_name", kStereo, {}, "", "ViewLayer", "left", ChannelSource::Layer, kLeftUV},
        ViewCase{"stereo_layer_by_its_file_name",
                 kStereo,
                 {},
                 "right",
                 "ViewLayer.UV.left",
                 "right",
                 ChannelSource::Layer,
                 kLeftUV},
        ViewCase{"stated_views_default_is_bare",
                 kMultiView,
                 {"left", "right"},
                 "",
                 "",
                 "left",
                 ChannelSource::AsTheyAre,
                 {"R", "G", "B"}},
        // The effect's scans over the whole file would take the bare R, G,
        // B: the other view's channels are lent by name.
        ViewCase{"stated_views_other",
                 kMultiView,
                 {"left", "right"},
                 "right",
                 "",
                 "right",
                 ChannelSource::Named,
                 {"right.R", "right.G", "right.B"}},
        ViewCase{"stated_order_first",
                 kMultiView,
                 {"right", "left"},
                 "",
                 "",
                 "right",
                 ChannelSource::AsTheyAre,
                 {"R", "G", "B"}},
        ViewCase{"no_such_view", kStereo, {}, "middle", "", "", ChannelSource::Layer, {}, ChoiceProblem::NoSuchView},
        ViewCase{"view_of_a_one_view_file",
                 kBeautyUV,
                 {},
                 "left",
                 "",
                 "",
                 ChannelSource::Layer,
                 {},
                 ChoiceProblem::NoViews}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
