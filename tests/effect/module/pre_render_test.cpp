// Smart pre-render through our host: checkouts, result rectangles and failures; narrow with
// --gtest_filter='*PreRender*' (or GlareCheckout, ResultRect).
#include <gtest/gtest.h>

#include <limits>

#include "effect/param_setup.h"
#include "effect/pre_render.h"
#include "minihost/minihost.h"
#include "module_fixture.h"

namespace velora {
namespace {

using minihost::Call;
using minihost::Depth;
using minihost::Faults;
using minihost::FrameRequest;
using minihost::Rect;

minihost::Layer Blank(int32_t w, int32_t h) { return minihost::Layer(minihost::Image(w, h, Depth::Bits8)); }

Rect ToRect(const PF_LRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The layers of the example: a 150 x 300 UV pass and a 64 x 32 texture.
class PreRender : public test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        host.set_layer(kParamInput, Blank(150, 300));
        host.set_layer(kParamTextureLayer, Blank(64, 32));
    }
    static FrameRequest Request(Rect region) {
        FrameRequest r;
        r.region = region;
        return r;
    }
};

TEST_F(PreRender, RequestsAndRectangles) {
    FrameRequest req = Request({100, 100, 200, 200});
    req.channel_mask = PF_ChannelMask_RED | PF_ChannelMask_GREEN;
    req.time = {48, 2, 24};
    minihost::Frame f = host.frame(req);
    const minihost::CommandResult r = f.pre_render();
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();

    ASSERT_EQ(f.checkouts().size(), 3u);  // no glare at "Glare amount" 0
    const A_long ids[] = {kCheckoutInput, kCheckoutTextureExtent, kCheckoutTexture};
    const PF_ParamIndex layers[] = {kParamInput, kParamTextureLayer, kParamTextureLayer};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.checkouts()[i].id, ids[i]);
        EXPECT_EQ(f.checkouts()[i].index, layers[i]);
        EXPECT_EQ(f.checkouts()[i].time.current_time, 48);
        EXPECT_EQ(f.checkouts()[i].time.time_step, 2);
        EXPECT_EQ(f.checkouts()[i].time.time_scale, 24u);
    }
    // The UV pass with its margin, colour of transparent pixels kept, in the
    // channels the host asked for.
    const PF_RenderRequest& in = f.checkout(kCheckoutInput)->request;
    EXPECT_EQ(ToRect(in.rect), (Rect{98, 98, 202, 202}));
    EXPECT_TRUE(in.preserve_rgb_of_zero_alpha);
    EXPECT_EQ(in.channel_mask, PF_ChannelMask_RED | PF_ChannelMask_GREEN);
    // The texture over the request, then whole, in all four channels.
    const PF_RenderRequest& t1 = f.checkout(kCheckoutTextureExtent)->request;
    EXPECT_EQ(ToRect(t1.rect), (Rect{100, 100, 200, 200}));
    EXPECT_EQ(t1.channel_mask, PF_ChannelMask_ARGB);
    EXPECT_FALSE(t1.preserve_rgb_of_zero_alpha);
    const PF_RenderRequest& t2 = f.checkout(kCheckoutTexture)->request;
    EXPECT_EQ(ToRect(t2.rect), (Rect{0, 0, 64, 32}));
    EXPECT_EQ(t2.channel_mask, PF_ChannelMask_ARGB);

    EXPECT_EQ(ToRect(f.pre_render_output().result_rect), (Rect{100, 100, 150, 200}));
    EXPECT_EQ(ToRect(f.pre_render_output().max_result_rect), (Rect{0, 0, 150, 300}));
    const auto* data = static_cast<const PreRenderData*>(f.pre_render_data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->input_ref_width, 150);
    EXPECT_EQ(data->input_ref_height, 300);
    EXPECT_EQ(data->texture_ref_width, 64);
    EXPECT_EQ(data->texture_ref_height, 32);
    EXPECT_FALSE(data->glare_on);
    EXPECT_NE(f.pre_render_output().delete_pre_render_data_func, nullptr);
    EXPECT_EQ(f.pre_render_output().flags, 0);
}

// The host frees the record through the effect's own function.
TEST_F(PreRender, RecordFreedThroughTheEffect) {
    const minihost::FrameResult r = host.render(Request({0, 0, 10, 10}));
    EXPECT_TRUE(r.pre_render_data_made);
    EXPECT_TRUE(r.pre_render_data_deleted);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

struct RectCase {
    const char* name;
    Rect region, initial_result, result;
};

class ResultRect : public PreRender, public ::testing::WithParamInterface<RectCase> {};

TEST_P(ResultRect, ClippedToTheInputAndUnited) {
    const RectCase& c = GetParam();
    FrameRequest req = Request(c.region);
    req.initial_result_rect = c.initial_result;
    minihost::Frame f = host.frame(req);
    ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
    EXPECT_EQ(ToRect(f.pre_render_output().result_rect), c.result);
    EXPECT_EQ(ToRect(f.pre_render_output().max_result_rect), (Rect{0, 0, 150, 300}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultRect,
    ::testing::Values(
        RectCase{"inside", {10, 20, 30, 40}, {}, {10, 20, 30, 40}},
        // Outside the input: an inverted rectangle, handed on as it is.
        RectCase{"outside_the_input", {200, 200, 250, 250}, {}, {200, 200, 150, 250}},
        RectCase{"grows_the_hosts_rectangle", {100, 100, 200, 200}, {0, 0, 120, 120}, {0, 0, 150, 200}},
        RectCase{"empty_leaves_the_hosts_rectangle", {200, 200, 250, 250}, {0, 0, 120, 120}, {0, 0, 120, 120}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreRender, HalfResolution) {
    FrameRequest req;
    req.downsample_x = req.downsample_y = {1, 2};
    minihost::Frame f = host.frame(req);
    ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
    EXPECT_EQ(ToRect(f.pre_render_output().max_result_rect), (Rect{0, 0, 75, 150}));
    const auto* data = static_cast<const PreRenderData*>(f.pre_render_data());
    EXPECT_EQ(data->input_ref_width, 150);
    EXPECT_EQ(data->input_ref_height, 300);
    EXPECT_EQ(ToRect(f.checkout(kCheckoutTexture)->request.rect), (Rect{0, 0, 32, 16}));
}

struct GlareCase {
    const char* name;
    double amount;
    bool glare_layer;
    bool checked_out;
};

class GlareCheckout : public PreRender, public ::testing::WithParamInterface<GlareCase> {};

// The glare layer is asked for exactly when "Glare amount" is above 0,
// whether or not a layer is set.
TEST_P(GlareCheckout, OnlyAboveZero) {
    const GlareCase& c = GetParam();
    ASSERT_EQ(host.set_value(kParamGlareAmount, c.amount, false), PF_Err_NONE);
    if (c.glare_layer) host.set_layer(kParamGlareLayer, Blank(20, 20));
    minihost::Frame f = host.frame(Request({0, 0, 50, 60}));
    const minihost::CommandResult r = f.pre_render();
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    const minihost::LayerCheckout* g = f.checkout(kCheckoutGlare);
    EXPECT_EQ(g != nullptr, c.checked_out);
    if (g != nullptr) {
        EXPECT_EQ(g->index, kParamGlareLayer);
        EXPECT_EQ(ToRect(g->request.rect), (Rect{0, 0, 50, 60}));
        EXPECT_EQ(g->request.channel_mask, PF_ChannelMask_ARGB);
        EXPECT_FALSE(g->request.preserve_rgb_of_zero_alpha);
    }
    EXPECT_EQ(static_cast<const PreRenderData*>(f.pre_render_data())->glare_on, c.checked_out);
    EXPECT_EQ(r.accounting.count(Call::CheckoutParam), 1);
    EXPECT_EQ(r.accounting.count(Call::CheckinParam), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlareCheckout,
                         ::testing::Values(GlareCase{"zero", 0.0, true, false},
                                           GlareCase{"tenth_without_a_layer", 0.1, false, true},
                                           GlareCase{"half_with_a_layer", 50.0, true, true},
                                           GlareCase{"negative", -1.0, true, false},
                                           GlareCase{"nan", std::numeric_limits<double>::quiet_NaN(), true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a texture the checkouts are made all the same; the record holds
// what the host reports for them.
TEST_F(PreRender, NoTextureLayer) {
    host.set_layer_none(kParamTextureLayer);
    minihost::Frame f = host.frame(Request({0, 0, 10, 10}));
    ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
    ASSERT_NE(f.checkout(kCheckoutTextureExtent), nullptr);
    ASSERT_NE(f.checkout(kCheckoutTexture), nullptr);
    const auto* data = static_cast<const PreRenderData*>(f.pre_render_data());
    EXPECT_EQ(data->texture_ref_width, f.checkout(kCheckoutTexture)->result.ref_width);
    EXPECT_EQ(data->texture_ref_height, f.checkout(kCheckoutTexture)->result.ref_height);
}

struct FailCase {
    const char* name;
    Call call;
    int64_t nth;
    int64_t layer_checkouts;  // made, the failing one included
    int64_t param_checkouts;
};

class PreRenderFailure : public PreRender, public ::testing::WithParamInterface<FailCase> {};

// The first failing host call ends pre-render with its code: nothing after
// it is asked, no record is made and the rectangles are not written.
TEST_P(PreRenderFailure, EndsWithTheHostsCode) {
    const FailCase& c = GetParam();
    ASSERT_EQ(host.set_value(kParamGlareAmount, 10.0), PF_Err_NONE);
    FrameRequest req = Request({0, 0, 10, 10});
    req.initial_result_rect = {1, 2, 3, 4};
    req.initial_max_result_rect = {5, 6, 7, 8};
    req.faults.fail(c.call, c.nth, 3131);
    minihost::Frame f = host.frame(req);
    const minihost::CommandResult r = f.pre_render();
    EXPECT_EQ(r.error, 3131);
    EXPECT_EQ(r.accounting.count(Call::CheckoutLayer), c.layer_checkouts);
    EXPECT_EQ(r.accounting.count(Call::CheckoutParam), c.param_checkouts);
    EXPECT_EQ(f.pre_render_data(), nullptr);
    EXPECT_EQ(ToRect(f.pre_render_output().result_rect), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(ToRect(f.pre_render_output().max_result_rect), (Rect{5, 6, 7, 8}));
    if (c.call != Call::CheckinParam) {
        EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Points, PreRenderFailure,
                         ::testing::Values(FailCase{"input", Call::CheckoutLayer, 1, 1, 0},
                                           FailCase{"texture_extent", Call::CheckoutLayer, 2, 2, 0},
                                           FailCase{"texture", Call::CheckoutLayer, 3, 3, 0},
                                           FailCase{"glare_amount", Call::CheckoutParam, 1, 3, 1},
                                           FailCase{"glare_amount_checkin", Call::CheckinParam, 1, 3, 1},
                                           FailCase{"glare", Call::CheckoutLayer, 4, 4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
