// Pre-render's one allocation failing: the record is made with the
// non-throwing allocation, so its failure is a code, not an exception.
// Narrow a failure with --gtest_filter='SmartPreRender.*'.
#include <gtest/gtest.h>

#include <new>

#include "effect/pre_render.h"

namespace {

bool g_fail_nothrow_new = false;

}  // namespace

// The non-throwing allocation of this test program, failing on request; it
// allocates through the ordinary one so that every delete matches.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_fail_nothrow_new) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace velora {
namespace {

PF_Err CheckoutLayer(PF_ProgPtr, PF_ParamIndex, A_long, const PF_RenderRequest*, A_long, A_long, A_u_long,
                     PF_CheckoutResult* result) {
    result->max_result_rect = {0, 0, 40, 30};
    result->ref_width = 40;
    result->ref_height = 30;
    return PF_Err_NONE;
}

PF_Err CheckoutParam(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*) { return PF_Err_NONE; }
PF_Err CheckinParam(PF_ProgPtr, PF_ParamDef*) { return PF_Err_NONE; }

TEST(SmartPreRender, OutOfMemoryForTheRecord) {
    PF_InData in{};
    in.inter.checkout_param = &CheckoutParam;
    in.inter.checkin_param = &CheckinParam;
    PF_PreRenderInput input{};
    input.output_request.rect = {10, 10, 20, 20};
    PF_PreRenderOutput output{};
    PF_PreRenderCallbacks cb{};
    cb.checkout_layer = &CheckoutLayer;
    PF_PreRenderExtra extra{&input, &output, &cb};

    g_fail_nothrow_new = true;
    const PF_Err err = SmartPreRender(&in, &extra);
    g_fail_nothrow_new = false;
    EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
    // The rectangles are already written; no record is handed over.
    EXPECT_EQ(output.result_rect.right, 20);
    EXPECT_EQ(output.max_result_rect.right, 40);
    EXPECT_EQ(output.pre_render_data, nullptr);
    EXPECT_EQ(output.delete_pre_render_data_func, nullptr);

    // With memory the record carries the reference sizes.
    ASSERT_EQ(SmartPreRender(&in, &extra), PF_Err_NONE);
    ASSERT_NE(output.pre_render_data, nullptr);
    EXPECT_EQ(static_cast<PreRenderData*>(output.pre_render_data)->input_ref_width, 40);
    output.delete_pre_render_data_func(output.pre_render_data);
}

}  // namespace
}  // namespace velora
