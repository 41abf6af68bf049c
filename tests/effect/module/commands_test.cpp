// The module through our host: registration, the command switch and the declared parameters; narrow with
// --gtest_filter='*ParamsSetup*' (or Registration, Declared, ...).
#include <gtest/gtest.h>

#include <cstring>

#include "effect/param_setup.h"
#include "minihost/minihost.h"
#include "module_fixture.h"

namespace velora {
namespace {

using minihost::Call;
using minihost::CommandOptions;
using minihost::Faults;
using test::ModuleTest;

TEST(Registration, TellsTheHostWhoItIs) {
    minihost::Host host;
    ASSERT_EQ(host.load(test::ModulePath()), "");
    const minihost::CommandResult r = host.register_effect();
    EXPECT_EQ(r.error, PF_Err_NONE);
    const minihost::Registration& reg = host.registration();
    EXPECT_EQ(reg.calls, 1);
    EXPECT_EQ(reg.name, "Kesto Torvia");
    EXPECT_EQ(reg.match_name, "KESTO Torvia");
    EXPECT_EQ(reg.category, "Kesto");
    EXPECT_EQ(reg.entry_point, "EffectMain");
    EXPECT_EQ(reg.kind, 0x65464B54);
    EXPECT_EQ(reg.api_major, 13);
    EXPECT_EQ(reg.api_minor, 29);
    EXPECT_EQ(reg.reserved_info, 8);
    EXPECT_EQ(reg.support_url, "");
}

TEST(Registration, PassesTheCallbacksErrorOn) {
    minihost::Host host;
    ASSERT_EQ(host.load(test::ModulePath()), "");
    EXPECT_EQ(host.register_effect(Faults().fail(Call::Register, 1, 1234)).error, 1234);
}

TEST_F(ModuleTest, AboutText) {
    const minihost::CommandResult r = host.about();
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_EQ(r.message, "Kesto Torvia v0.5.0\r\rMaps a texture layer onto a render through its Kesto-Lumen UV pass.");
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

// The flags are assigned whole, whatever the out-data held.
TEST_F(ModuleTest, GlobalSetupVersionAndFlags) {
    CommandOptions o;
    o.out.out_flags = 0x7F;
    o.out.out_flags2 = 0x3;
    const minihost::CommandResult r = host.global_setup(o);
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_EQ(r.out.my_version, 163841u);
    EXPECT_EQ(r.out.out_flags, 0x2000000);
    EXPECT_EQ(r.out.out_flags2, 0x8001408);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

class Unhandled : public ModuleTest, public ::testing::WithParamInterface<PF_Cmd> {};

// Commands without a handler succeed, call nothing and write nothing.
TEST_P(Unhandled, ReturnsZeroAndWritesNothing) {
    CommandOptions o;
    std::memset(&o.out, 0x5A, sizeof o.out);
    const minihost::CommandResult r = host.send(GetParam(), o);
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&r.out, &o.out, sizeof o.out), 0);
    EXPECT_TRUE(r.accounting.events.empty()) << r.accounting.describe();
}

INSTANTIATE_TEST_SUITE_P(Commands, Unhandled,
                         ::testing::Values(PF_Cmd{2}, PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_SETUP, PF_Cmd_RENDER,
                                           PF_Cmd{22}, PF_Cmd{25}, PF_Cmd{-1}),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("minus_one") : "cmd_" + std::to_string(info.param);
                         });

// ---- parameter table ----------------------------------------------------------

struct ParamRow {
    PF_ParamIndex index;
    A_long id;
    PF_ParamType type;
    const char* name;
    double dflt;  // popups: choice number; checkboxes 0/1
    double valid_min, valid_max, slider_min, slider_max;
    A_short precision;
    bool percent;
    bool collapsed;
    const char* choices;
    A_short num_choices;
};

ParamRow Popup(PF_ParamIndex i, A_long id, const char* name, double dflt, A_short n, const char* choices) {
    return {i, id, PF_Param_POPUP, name, dflt, 0, 0, 0, 0, 0, false, false, choices, n};
}
ParamRow Check(PF_ParamIndex i, A_long id, const char* name, double dflt) {
    return {i, id, PF_Param_CHECKBOX, name, dflt, 0, 0, 0, 0, 0, false, false, nullptr, 0};
}
ParamRow Float(PF_ParamIndex i, A_long id, const char* name, double dflt, double vmin, double vmax, double smin,
               double smax, A_short precision, bool percent = false) {
    return {i, id, PF_Param_FLOAT_SLIDER, name, dflt, vmin, vmax, smin, smax, precision, percent, false, nullptr, 0};
}
ParamRow Other(PF_ParamIndex i, A_long id, PF_ParamType type, const char* name, bool collapsed = false) {
    return {i, id, type, name, 0, 0, 0, 0, 0, 0, false, collapsed, nullptr, 0};
}

const ParamRow kExpected[] = {
    Popup(1, 1, "UV source", 1, 2, "EXR channels (R, G, B)|Layer pixels"),
    Check(2, 2, "UV is premultiplied", 1),
    Popup(3, 3, "Mask from", 1, 3, "Blue channel|Alpha|None"),
    Float(4, 4, "Mask level", 1.0, 0.01, 10, 0.1, 1.5, 3),
    Check(5, 5, "V goes up", 1),
    Check(6, 6, "Flip U", 0),
    Other(7, 7, PF_Param_GROUP_START, "Texture"),
    Other(8, 8, PF_Param_LAYER, "Texture layer"),
    Float(9, 9, "U min", 0.0, -10, 10, 0, 1, 4),
    Float(10, 10, "U max", 1.0, -10, 10, 0, 1, 4),
    Float(11, 11, "V min", 0.0, -10, 10, 0, 1, 4),
    Float(12, 12, "V max", 1.0, -10, 10, 0, 1, 4),
    Popup(13, 13, "Outside the texture", 1, 4, "Black|Repeat|Mirror|Extend edge"),
    Other(14, 14, PF_Param_GROUP_END, ""),
    Other(15, 21, PF_Param_GROUP_START, "Fine-tune", true),
    Float(16, 22, "Move X", 0.0, -1000, 1000, -100, 100, 2, true),
    Float(17, 23, "Move Y", 0.0, -1000, 1000, -100, 100, 2, true),
    Float(18, 24, "Scale X", 100.0, 1, 10000, 10, 400, 2, true),
    Float(19, 25, "Scale Y", 100.0, 1, 10000, 10, 400, 2, true),
    Other(20, 26, PF_Param_ANGLE, "Rotation"),
    Other(21, 27, PF_Param_GROUP_END, ""),
    Other(22, 15, PF_Param_GROUP_START, "Quality", true),
    Popup(23, 16, "Filter", 2, 4, "Nearest|Bilinear|Mipmap|Elliptical"),
    Popup(24, 17, "Samples per pixel", 3, 6, "1|2x2|3x3|4x4|6x6|8x8"),
    Check(25, 28, "Clean UV grain", 0),
    {26, 29, PF_Param_SLIDER, "Grain radius", 2, 1, 8, 1, 8, 0, false, false, nullptr, 0},
    Other(27, 18, PF_Param_GROUP_END, ""),
    Popup(28, 19, "Output", 1, 4, "Mapped texture|Clean UV|Diagnostic: UV|Diagnostic: mask"),
    Check(29, 20, "Apply the mask to alpha", 1),
    Other(30, 30, PF_Param_GROUP_START, "Screen glare", true),
    Other(31, 31, PF_Param_LAYER, "Glare layer"),
    Float(32, 32, "Glare amount", 0.0, 0, 100, 0, 100, 1, true),
    Other(33, 33, PF_Param_GROUP_END, ""),
    Float(34, 34, "Filter sharpness", 1.0, 0.1, 10, 0.5, 2, 2),
    Popup(35, 35, "Pixel filter", 1, 3, "Blackman-Harris|Gaussian|Box"),
    Float(36, 36, "Pixel filter width", 1.5, 0.01, 10, 0.5, 3, 2),
    Check(37, 37, "Draw seams as both sides", 1),
    Float(38, 38, "Motion blur length", 0.0, 0, 1000, 0, 50, 2),
    Other(39, 39, PF_Param_ANGLE, "Motion blur angle"),
    Float(40, 40, "Defocus radius", 0.0, 0, 500, 0, 20, 2),
};

class Declared : public ModuleTest, public ::testing::WithParamInterface<ParamRow> {};

// Each definition as the effect added it: the common fields, then the
// type's own, with everything not stated left zero.
TEST_P(Declared, AsTheTableSays) {
    const ParamRow& e = GetParam();
    ASSERT_EQ(host.param_count(), 41);
    const PF_ParamDef d = host.definition(e.index);
    EXPECT_EQ(d.param_type, e.type);
    EXPECT_STREQ(d.name, e.name);
    EXPECT_EQ(d.uu.id, e.id);
    EXPECT_EQ(d.flags, e.collapsed ? PF_ParamFlag_START_COLLAPSED : 0);
    EXPECT_EQ(d.ui_flags, 0);
    EXPECT_EQ(d.ui_width, 0);
    EXPECT_EQ(d.ui_height, 0);
    switch (e.type) {
        case PF_Param_LAYER: EXPECT_EQ(d.u.ld.dephault, PF_LayerDefault_NONE); break;
        case PF_Param_SLIDER:
            EXPECT_EQ(d.u.sd.value, e.dflt);
            EXPECT_EQ(d.u.sd.dephault, e.dflt);
            EXPECT_EQ(d.u.sd.valid_min, e.valid_min);
            EXPECT_EQ(d.u.sd.valid_max, e.valid_max);
            EXPECT_EQ(d.u.sd.slider_min, e.slider_min);
            EXPECT_EQ(d.u.sd.slider_max, e.slider_max);
            break;
        case PF_Param_ANGLE:
            EXPECT_EQ(d.u.ad.value, 0);
            EXPECT_EQ(d.u.ad.dephault, 0);
            break;
        case PF_Param_CHECKBOX:
            EXPECT_EQ(d.u.bd.value, e.dflt);
            EXPECT_EQ(d.u.bd.dephault, e.dflt);
            EXPECT_STREQ(d.u.bd.u.nameptr, "");
            break;
        case PF_Param_POPUP:
            EXPECT_EQ(d.u.pd.value, e.dflt);
            EXPECT_EQ(d.u.pd.dephault, e.dflt);
            EXPECT_EQ(d.u.pd.num_choices, e.num_choices);
            EXPECT_STREQ(d.u.pd.u.namesptr, e.choices);
            break;
        case PF_Param_FLOAT_SLIDER:
            EXPECT_EQ(d.u.fs_d.value, e.dflt);
            EXPECT_EQ(d.u.fs_d.dephault, static_cast<float>(e.dflt));
            EXPECT_EQ(d.u.fs_d.valid_min, static_cast<float>(e.valid_min));
            EXPECT_EQ(d.u.fs_d.valid_max, static_cast<float>(e.valid_max));
            EXPECT_EQ(d.u.fs_d.slider_min, static_cast<float>(e.slider_min));
            EXPECT_EQ(d.u.fs_d.slider_max, static_cast<float>(e.slider_max));
            EXPECT_EQ(d.u.fs_d.precision, e.precision);
            EXPECT_EQ(d.u.fs_d.display_flags, e.percent ? PF_ValueDisplayFlag_PERCENT : 0);
            EXPECT_EQ(d.u.fs_d.phase, 0.0);
            EXPECT_EQ(d.u.fs_d.fs_flags, 0);
            EXPECT_EQ(d.u.fs_d.curve_tolerance, 0.0f);
            EXPECT_EQ(d.u.fs_d.useExponent, 0);
            EXPECT_STREQ(d.u.fs_d.value_desc, "");
            break;
        default: break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Declared, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return "index_" + std::to_string(info.param.index); });

TEST_F(ModuleTest, ParameterSetupCountsTheInputLayer) {
    EXPECT_EQ(host.declared_num_params(), 41);
    // Every disk id once, 1 to 40.
    std::vector<bool> seen(41, false);
    for (int i = 1; i < 41; ++i) {
        const A_long id = host.definition(i).uu.id;
        ASSERT_TRUE(id >= 1 && id <= 40 && !seen[id]) << "index " << i;
        seen[id] = true;
    }
}

// A refused fifth parameter ends setup with the host's code: the four before
// it stay declared, nothing after it is tried, num_params is untouched.
TEST(ParamsSetup, StopsAtTheFirstRefusal) {
    minihost::Host host;
    ASSERT_EQ(host.load(test::ModulePath()), "");
    ASSERT_EQ(host.register_effect().error, PF_Err_NONE);
    ASSERT_EQ(host.global_setup().error, PF_Err_NONE);
    CommandOptions o;
    o.out.num_params = 99;
    o.faults.fail(Call::AddParam, 5, 4321);
    const minihost::CommandResult r = host.params_setup(o);
    EXPECT_EQ(r.error, 4321);
    EXPECT_EQ(r.out.num_params, 99);
    EXPECT_EQ(r.accounting.count(Call::AddParam), 5);
    EXPECT_EQ(host.param_count(), 5);  // the input layer and the four accepted
}

}  // namespace
}  // namespace velora
