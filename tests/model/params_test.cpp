// The parameter table's derived vocabulary (model/params.h) and the UV source
// rules (model/uv_source.h). Narrow a failure with --gtest_filter='Table.*',
// 'Choices.*' or 'SourcePlan.*'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/params.h"
#include "model/uv_source.h"

namespace velora {
namespace {

// Checks the parameter table against the lookups derived from it, then the plan that picks a layer
// channel for each UV role. The first three tests call the table helpers directly, covering read
// order, choice texts and sample counts, with out-of-range input included. The plan test is
// parameterised: each row holds two inputs and the expected plan, and one test body compares them.
// No state is shared between tests.
TEST(Table, CountsAndReadOrderFollowTheRows) {
    EXPECT_EQ(kParamCount, static_cast<int32_t>(std::size(kParams)) + 1);
    // Every value parameter is read once; "Outside the texture" after the
    // fine-tune controls, as the table says.
    ASSERT_EQ(kReadOrder.size(), static_cast<size_t>(kReadCount));
    // Requires kReadOrder to be the inverse of the rows' read field. As position i must hold a
    // parameter whose read is i, no parameter can fill two positions.
    for (size_t i = 0; i < kReadOrder.size(); ++i) EXPECT_EQ(param(kReadOrder[i]).read, static_cast<int32_t>(i));
    EXPECT_EQ(kReadOrder[static_cast<size_t>(param(kParamOutside).read) - 1], kParamRotation);
}

TEST(Choices, TextsSplitAtBars) {
    const ParamRow& output = param(kParamOutput);
    EXPECT_EQ(choice_count(output), 4);
    EXPECT_EQ(choice_text(output, 0), "Mapped texture");
    EXPECT_EQ(choice_text(output, 3), "Diagnostic: mask");
    // Indices count from zero, so with four choices 3 is the last valid one. Both 4 and -1 must
    // give an empty text.
    EXPECT_EQ(choice_text(output, 4), "");
    EXPECT_EQ(choice_text(output, -1), "");
    EXPECT_EQ(choice_count(param(kParamGrainRadius)), 0);  // not a popup
    EXPECT_EQ(choice_text(Filter::Mipmap), "Mipmap");
    EXPECT_EQ(choice_number(Filter::Mipmap), 3);
    EXPECT_EQ(default_choice<Filter>(), Filter::Bilinear);
}

TEST(Choices, SamplesPerAxisReadFromTheTexts) {
    const std::vector<int32_t> expected = {1, 2, 3, 4, 6, 8};
    EXPECT_EQ(std::vector<int32_t>(kSamples.begin(), kSamples.end()), expected);
    // The result is the position counted from one: 6 samples sit at index 4 and give 5. That
    // leaves 0 free to mean that no choice matches.
    for (size_t i = 0; i < kSamples.size(); ++i) EXPECT_EQ(samples_choice(kSamples[i]), static_cast<int32_t>(i) + 1);
    // 5 lies between the entries 4 and 6 and must not be rounded to either.
    EXPECT_EQ(samples_choice(5), 0);
    EXPECT_EQ(samples_choice(0), 0);
}

struct PlanCase {
    const char* name;
    UVSourceChoice source;
    MaskFrom mask_from;
    bool named_channels;
    LayerChannel u, v, mask;
};

class SourcePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SourcePlan, RolesComeFromTheirChannels) {
    const PlanCase& c = GetParam();
    const UVSourcePlan p = plan_uv_source(c.source, c.mask_from);
    EXPECT_EQ(p.named_channels, c.named_channels);
    EXPECT_EQ(p.layer_channel[kRoleU], c.u);
    EXPECT_EQ(p.layer_channel[kRoleV], c.v);
    EXPECT_EQ(p.layer_channel[kRoleMask], c.mask);
}

// With layer pixels, None expects the same plan as BlueChannel, mask from blue included. With EXR
// channels only Alpha takes anything from the layer; the other roles stay kLayerNone. Names become
// part of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SourcePlan,
                         ::testing::Values(PlanCase{"channels_blue", UVSourceChoice::ExrChannels, MaskFrom::BlueChannel,
                                                    true, kLayerNone, kLayerNone, kLayerNone},
                                           PlanCase{"channels_alpha", UVSourceChoice::ExrChannels, MaskFrom::Alpha,
                                                    true, kLayerNone, kLayerNone, kLayerAlpha},
                                           PlanCase{"channels_none", UVSourceChoice::ExrChannels, MaskFrom::None, true,
                                                    kLayerNone, kLayerNone, kLayerNone},
                                           PlanCase{"pixels_blue", UVSourceChoice::LayerPixels, MaskFrom::BlueChannel,
                                                    false, kLayerRed, kLayerGreen, kLayerBlue},
                                           PlanCase{"pixels_alpha", UVSourceChoice::LayerPixels, MaskFrom::Alpha, false,
                                                    kLayerRed, kLayerGreen, kLayerAlpha},
                                           PlanCase{"pixels_none", UVSourceChoice::LayerPixels, MaskFrom::None, false,
                                                    kLayerRed, kLayerGreen, kLayerBlue}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
