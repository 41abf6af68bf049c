// What the command line says of a channel choice: the "took ..." line, with
// the views and UV layers it chose between, and the options that give the
// same choice back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/pass_channels.h"

namespace velora::cli {
namespace {

using Names = std::vector<std::string>;

// A bare beauty pass beside one UV layer, sorted by name as are the two lists below.
const Names kBeautyUV = {"A", "B", "G", "R", "uv.B", "uv.G", "uv.R"};
const Names kTwoViewLayers = {"Screen2.UV.A",   "Screen2.UV.U",   "Screen2.UV.V",  "ViewLayer.Combined.R",
                              "ViewLayer.UV.A", "ViewLayer.UV.U", "ViewLayer.UV.V"};
// The view name sits between the layer and the channel, so 'ViewLayer.UV.left.U' is channel U of
// layer 'ViewLayer.UV' in view 'left'.
const Names kStereo = {"ViewLayer.Combined.left.R", "ViewLayer.UV.left.A",  "ViewLayer.UV.left.U",
                       "ViewLayer.UV.left.V",       "ViewLayer.UV.right.A", "ViewLayer.UV.right.U",
                       "ViewLayer.UV.right.V"};

// 'asked' goes to the choice together with 'names', and 'line' is the whole expected text, not a
// part of it.
struct LineCase {
    const char* name;
    Names names;
    ChannelRequest asked;
    std::string line;
};

class ChoiceLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ChoiceLine, SaysWhatWasTakenAndHowToChooseOthers) {
    const LineCase& c = GetParam();
    // The names go in twice: first to make the choice, then so that the line can tell what else
    // there was to take.
    EXPECT_EQ(choice_line(choose_pass_channels(c.names, c.asked), c.names), c.line);
}

// Being std::string objects, these two can be joined with the literals in the table by +; two
// literals could not.
const std::string kOthers = "; --uv-channels U,V[,MASK] takes others";
const std::string kNoMask = "; no coverage channel, so \"Mask from=None\"";

// 'stated_order' changes the reason and not the result: Screen2.UV is taken either way, as the
// first by name or the first in the file. Asking for 'ViewLayer' selects 'ViewLayer.UV', so the
// front part of the name is enough. With no third channel, as in uv.u and uv.v, there is no mask
// and the line says so. With a beauty pass beside one UV layer the hint names R,G,B outright
// instead of the general text.
INSTANTIATE_TEST_SUITE_P(
    Files, ChoiceLine,
    ::testing::Values(
        LineCase{"beauty_and_uv_layer",
                 kBeautyUV,
                 {},
                 "took U, V and mask from uv.R, uv.G, uv.B (layer 'uv'); --uv-channels R,G,B takes the bare R, G, B"},
        LineCase{"st_map_layer", {"uv.u", "uv.v"}, {}, "took U and V from uv.u, uv.v (layer 'uv')" + kNoMask + kOthers},
        LineCase{"st_map_bare_r_g", {"R", "G"}, {}, "took U and V from R, G" + kNoMask + kOthers},
        LineCase{"named_outright", kBeautyUV, {.uv_channels = "R,G,B"}, "took U, V and mask from R, G, B" + kOthers},
        LineCase{"nothing_to_choose_between", {"R", "G", "B", "A"}, {}, ""}, LineCase{"nothing_found", {"Z"}, {}, ""},
        LineCase{"as_they_are_beside_another_layer",
                 {"A", "uv.R", "uv.G", "uv.B", "st.s", "st.t"},
                 {},
                 "took U, V and mask from uv.R, uv.G, uv.B; UV layers: uv, st; 'uv' taken as the effect's own "
                 "name scan finds it; --uv-layer NAME or --uv-channels U,V[,MASK] takes others"},
        LineCase{"two_view_layers_by_name",
                 kTwoViewLayers,
                 {},
                 "took U, V and mask from Screen2.UV.U, Screen2.UV.V, Screen2.UV.A (layer 'Screen2.UV'); UV layers: "
                 "Screen2.UV, ViewLayer.UV; 'Screen2.UV' taken as the first by name (the file states no order)" +
                     kOthers},
        LineCase{"two_view_layers_in_stated_order",
                 kTwoViewLayers,
                 {.stated_order = true},
                 "took U, V and mask from Screen2.UV.U, Screen2.UV.V, Screen2.UV.A (layer 'Screen2.UV'); UV layers: "
                 "Screen2.UV, ViewLayer.UV; 'Screen2.UV' taken as the first in the file's order" +
                     kOthers},
        LineCase{"view_layer_asked",
                 kTwoViewLayers,
                 {.uv_layer = "ViewLayer"},
                 "took U, V and mask from ViewLayer.UV.U, ViewLayer.UV.V, ViewLayer.UV.A (layer 'ViewLayer.UV'); UV "
                 "layers: Screen2.UV, ViewLayer.UV; 'ViewLayer.UV' taken as asked" +
                     kOthers},
        LineCase{"stereo_by_default",
                 kStereo,
                 {},
                 "took U, V and mask from ViewLayer.UV.left.U, ViewLayer.UV.left.V, ViewLayer.UV.left.A (layer "
                 "'ViewLayer.UV'); view 'left' of left, right (the first), --view NAME or --view all takes others" +
                     kOthers},
        LineCase{"stereo_right",
                 kStereo,
                 {.view = "right"},
                 "took U, V and mask from ViewLayer.UV.right.U, ViewLayer.UV.right.V, ViewLayer.UV.right.A (layer "
                 "'ViewLayer.UV'); view 'right' of left, right, --view NAME or --view all takes others" +
                     kOthers}),
    [](const auto& info) { return std::string(info.param.name); });

// The options a suggested command carries give the same channels back.
TEST(ChoiceOptions, GiveTheSameChoiceBack) {
    const struct {
        Names names;
        ChannelRequest asked;
    } rows[] = {{kBeautyUV, {}},
                {{"R", "G", "B", "A", "uv.u", "uv.v", "uv.coverage"}, {}},
                {{"u", "v"}, {}},
                {{"R", "G"}, {}},
                {{"__st.s", "__st.t", "R", "G", "B"}, {}},
                {kTwoViewLayers, {.uv_layer = "ViewLayer"}},
                {kStereo, {.view = "right"}},
                {{"A", "B", "G", "R", "right.A", "right.B", "right.G", "right.R"},
                 {.view = "right", .stated_views = {"left", "right"}}}};
    for (const auto& r : rows) {
        const ChannelChoice c = choose_pass_channels(r.names, r.asked);
        const std::vector<std::string> options = choice_options(c);
        // Without options the second choice would just repeat the defaults and prove little, so
        // each row must yield at least one.
        ASSERT_FALSE(options.empty());
        // Read the options back as a command line would.
        ChannelRequest again;
        // None of the flags read back below carries the stated views, so they are copied over; in
        // the last row the channel names show just 'right', and 'left' is known from this list
        // alone.
        again.stated_views = r.asked.stated_views;
        std::string view, layer, channels, all;
        for (const std::string& o : options) {
            // Cut at the first space, '--view right' gives the flag and 'right'; later spaces stay
            // in the value. A flag other than --view and --uv-layer counts as the channel list.
            const size_t space = o.find(' ');
            const std::string flag = o.substr(0, space);
            (flag == "--view" ? view : flag == "--uv-layer" ? layer : channels) = o.substr(space + 1);
            all += o + " ";
        }
        again.view = view;
        again.uv_layer = layer;
        again.uv_channels = channels;
        // Compares the channels taken, not the reason for them, since asking outright for what was
        // a default can change the reason; 'all' shows the options on failure.
        EXPECT_EQ(choose_pass_channels(r.names, again).taken, c.taken) << all;
    }
}

}  // namespace
}  // namespace velora::cli
