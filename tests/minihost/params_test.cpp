// The parameter store: what parameter setup declared, values starting at the
// defaults, setting by index and by name, and checkout_param/checkin_param
// as the effect sees them.
// Narrow a failure with --gtest_filter='ParamStore.*' (or SetValue).
#include <cmath>

#include "probe_fixture.h"

namespace velora::minihost {
namespace {

using testing::Probe;

using ParamStore = Probe;

TEST_F(ParamStore, RecordsTheDeclaredTableAfterTheInputLayer) {
    ASSERT_EQ(host.param_count(), 10);
    EXPECT_EQ(host.declared_num_params(), 10);
    EXPECT_EQ(host.definition(0).param_type, PF_Param_LAYER);
    const char* names[] = {"",     "Mode",          "Enabled", "Amount", "Radius",
                           "Turn", "Texture layer", "Group",   "",       "Glare layer"};
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(host.param_name(i), names[i]) << i;
    EXPECT_EQ(host.definition(testing::kAmount).uu.id, 3);
    EXPECT_EQ(host.choices(testing::kMode), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(host.choices(testing::kAmount).empty());
}

TEST_F(ParamStore, ValuesStartAtTheDefaults) {
    EXPECT_EQ(host.value(testing::kMode), 2);
    EXPECT_EQ(host.value(testing::kEnabled), 1);
    EXPECT_EQ(host.value(testing::kAmount), 50.0);
    EXPECT_EQ(host.value(testing::kRadius), 2);
    EXPECT_EQ(host.value(testing::kTurn), 0.0);
    EXPECT_TRUE(std::isnan(host.value(testing::kTextureLayer)));
}

TEST_F(ParamStore, FindsNamesWithoutRegardToCase) {
    EXPECT_EQ(host.find_param("amount"), testing::kAmount);
    EXPECT_EQ(host.find_param("TEXTURE LAYER"), testing::kTextureLayer);
    EXPECT_EQ(host.find_param("Amoun"), -1);
}

struct SetCase {
    const char* name;
    int32_t index;
    double value;
    bool check;
    PF_Err expected;
    double stored;  // value() afterwards (NaN: expect NaN)
};

class SetValue : public Probe, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetValue, StoresWhatTheHostsControlsAllow) {
    const SetCase& c = GetParam();
    const double before = host.value(c.index);
    EXPECT_EQ(host.set_value(c.index, c.value, c.check), c.expected);
    const double after = host.value(c.index);
    const double want = c.expected == 0 ? c.stored : before;
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(after));
    else EXPECT_EQ(after, want);
}

const double kNaN = std::nan("");
const SetCase kSetCases[] = {
    {"popup_in_range", testing::kMode, 3, true, 0, 3},
    {"popup_past_last", testing::kMode, 4, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"popup_zero", testing::kMode, 0, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"popup_fraction", testing::kMode, 1.5, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"popup_unchecked", testing::kMode, 9, false, 0, 9},
    {"checkbox_off", testing::kEnabled, 0, true, 0, 0},
    {"checkbox_two", testing::kEnabled, 2, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"float_at_max", testing::kAmount, 100, true, 0, 100},
    {"float_past_max", testing::kAmount, 100.5, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"float_nan", testing::kAmount, kNaN, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"float_nan_unchecked", testing::kAmount, kNaN, false, 0, kNaN},
    {"float_far_unchecked", testing::kAmount, -1e30, false, 0, -1e30},
    {"slider_at_max", testing::kRadius, 8, true, 0, 8},
    {"slider_past_max", testing::kRadius, 9, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"slider_too_big_even_unchecked", testing::kRadius, 1e12, false, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"slider_nan_unchecked", testing::kRadius, kNaN, false, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"angle_degrees", testing::kTurn, 90, true, 0, 90},
    {"angle_negative_fraction", testing::kTurn, -0.5, true, 0, -0.5},
    {"angle_too_big", testing::kTurn, 1e6, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"layer_has_no_value", testing::kTextureLayer, 1, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"group_has_no_value", testing::kGroupStart, 1, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    {"index_past_the_end", 10, 1, true, PF_Err_INVALID_INDEX, 0},
    {"negative_index", -1, 1, true, PF_Err_INVALID_INDEX, 0},
};
INSTANTIATE_TEST_SUITE_P(Params, SetValue, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamStore, SetsByNameAndChoiceText) {
    EXPECT_EQ(host.set_value("RADIUS", 5), 0);
    EXPECT_EQ(host.value(testing::kRadius), 5);
    EXPECT_EQ(host.set_value("Nothing", 5), PF_Err_INVALID_INDEX);
    EXPECT_EQ(host.set_choice(testing::kMode, "three"), 0);
    EXPECT_EQ(host.value(testing::kMode), 3);
    EXPECT_EQ(host.set_choice(testing::kMode, "Four"), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.set_choice(99, "One"), PF_Err_INVALID_INDEX);
    EXPECT_EQ(host.current(testing::kTurn).u.ad.value, 0);
    EXPECT_EQ(host.set_value(testing::kTurn, 1.5), 0);
    EXPECT_EQ(host.current(testing::kTurn).u.ad.value, 98304);  // 1.5 × 65536
    host.reset_values();
    EXPECT_EQ(host.value(testing::kRadius), 2);
    EXPECT_EQ(host.value(testing::kMode), 2);
}

TEST_F(ParamStore, CheckoutHandsTheDefinitionWithItsCurrentValue) {
    ASSERT_EQ(host.set_value(testing::kAmount, 12.5), 0);
    PF_ParamDef got{};
    PF_Err out_of_range = 0, negative = 0;
    CommandResult r = inside([&](PF_InData* in, PF_OutData*) {
        ASSERT_EQ(in->inter.checkout_param(in->effect_ref, testing::kAmount, in->current_time, in->time_step,
                                           in->time_scale, &got),
                  0);
        ASSERT_EQ(in->inter.checkin_param(in->effect_ref, &got), 0);
        PF_ParamDef spare{};
        out_of_range = in->inter.checkout_param(in->effect_ref, 10, 0, 1, 24, &spare);
        negative = in->inter.checkout_param(in->effect_ref, -1, 0, 1, 24, &spare);
    });
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(got.param_type, PF_Param_FLOAT_SLIDER);
    EXPECT_STREQ(got.name, "Amount");
    EXPECT_EQ(got.uu.id, 3);
    EXPECT_EQ(got.u.fs_d.value, 12.5);
    EXPECT_EQ(got.u.fs_d.dephault, 50.0f);
    EXPECT_EQ(got.u.fs_d.valid_max, 100.0f);
    EXPECT_EQ(out_of_range, PF_Err_INVALID_INDEX);
    EXPECT_EQ(negative, PF_Err_INVALID_INDEX);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(r.accounting.lent_count(Loan::Param), 1);
    EXPECT_EQ(r.accounting.returned_count(Loan::Param), 1);
    EXPECT_EQ(r.accounting.count(Call::CheckoutParam), 3);
    // The check-in is logged under the index it belongs to.
    const auto checkins = r.accounting.events_of(Call::CheckinParam);
    ASSERT_EQ(checkins.size(), 1u);
    EXPECT_EQ(checkins[0].arg, testing::kAmount);
}

TEST_F(ParamStore, UnreturnedAndUnknownCheckinsShow) {
    CommandResult r = inside([&](PF_InData* in, PF_OutData*) {
        PF_ParamDef kept{}, never{};
        in->inter.checkout_param(in->effect_ref, testing::kRadius, 0, 1, 24, &kept);
        EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &never), PF_Err_BAD_CALLBACK_PARAM);
    });
    EXPECT_FALSE(r.balanced());
    ASSERT_EQ(r.accounting.outstanding.size(), 1u);
    EXPECT_NE(r.accounting.outstanding[0].find("Radius"), std::string::npos);
    EXPECT_EQ(r.accounting.misuse.size(), 1u);
}

TEST_F(ParamStore, AFailingAddParamKeepsWhatWasAddedBefore) {
    Host fresh;
    ASSERT_EQ(fresh.load(MINIHOST_PROBE_PATH), "");
    CommandOptions options;
    options.faults.fail(Call::AddParam, 5, 42);
    CommandResult r = fresh.params_setup(options);
    EXPECT_EQ(r.error, 42);
    EXPECT_EQ(r.out.num_params, 0);
    EXPECT_EQ(fresh.param_count(), 5);  // the input layer and four definitions
    EXPECT_EQ(fresh.param_name(4), "Radius");
    EXPECT_EQ(fresh.declared_num_params(), 0);
    EXPECT_EQ(r.accounting.count(Call::AddParam), 5);
}

TEST_F(ParamStore, AddParamOutsideParameterSetupIsRefused) {
    PF_Err err = 0;
    CommandResult r = inside([&](PF_InData* in, PF_OutData*) {
        PF_ParamDef d{};
        d.param_type = PF_Param_CHECKBOX;
        err = in->inter.add_param(in->effect_ref, -1, &d);
    });
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(r.balanced());
    EXPECT_EQ(host.param_count(), 10);
}

}  // namespace
}  // namespace velora::minihost
