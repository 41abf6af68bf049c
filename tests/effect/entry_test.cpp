// The command entry's suite guard; narrow with --gtest_filter='*Guard*'.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "hostapi/effect_api.h"

// The command entry as the module defines it (linked here from the module's
// own objects, so the guard can be driven by callbacks that throw).
extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace {

// What the throwing add_param raises.
enum class Throw { Integer, Runtime, OutOfMemory };
Throw g_throw = Throw::Integer;

PF_Err ThrowingAddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDefPtr) {
    switch (g_throw) {
        case Throw::Integer: throw PF_Err{77};
        case Throw::Runtime: throw std::runtime_error("host fault");
        case Throw::OutOfMemory: throw std::bad_alloc();
    }
    return PF_Err_NONE;
}

struct GuardCase {
    const char* name;
    Throw kind;
    PF_Err expected;
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

// An exception carrying an integer is that integer; anything else,
// out-of-memory outside the two large allocations included, is damage (512).
// Either way the out-data is left as the host handed it in.
TEST_P(Guard, MapsExceptionsAndLeavesOutDataAlone) {
    g_throw = GetParam().kind;
    PF_InData in{};
    in.inter.add_param = &ThrowingAddParam;
    PF_OutData out;
    std::memset(&out, 0x5A, sizeof out);
    PF_OutData before = out;
    EXPECT_EQ(EffectMain(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr), GetParam().expected);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Guard,
                         ::testing::Values(GuardCase{"integer", Throw::Integer, 77},
                                           GuardCase{"other_exception", Throw::Runtime, 512},
                                           GuardCase{"out_of_memory_elsewhere", Throw::OutOfMemory, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
