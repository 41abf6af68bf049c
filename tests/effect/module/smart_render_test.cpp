// Smart render through our host: sources, tiles, failures and memory; narrow with --gtest_filter='*SmartRender*' (or
// ExrChannels, Tiles, Failures, ...).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect/param_setup.h"
#include "effect/pre_render.h"
#include "minihost/minihost.h"
#include "module_fixture.h"
#include "scene.h"

namespace velora {
namespace {

using minihost::Call;
using minihost::Depth;
using minihost::FrameRequest;
using minihost::FrameResult;
using minihost::Image;
using minihost::Rect;
using namespace test;

class SmartRender : public ModuleTest {
protected:
    void Set(PF_ParamIndex i, double v) { ASSERT_EQ(host.set_value(i, v), PF_Err_NONE) << "parameter " << i; }

    static FrameRequest At(Depth d) {
        FrameRequest r;
        r.depth = d;
        return r;
    }

    // The smart render events of a frame (after pre-render's).
    static std::vector<minihost::Event> RenderEvents(const FrameResult& r, Call call) {
        std::vector<minihost::Event> all = r.accounting.events_of(call);
        if (call == Call::CheckoutParam || call == Call::CheckinParam) all.erase(all.begin());  // pre-render's
        return all;
    }

    static int64_t PixelCheckouts(const FrameResult& r, A_long id) {
        const auto ev = r.accounting.events_of(Call::CheckoutLayerPixels);
        return std::count_if(ev.begin(), ev.end(), [&](const minihost::Event& e) { return e.arg == id; });
    }
};

// ---- the UV pass from layer pixels ------------------------------------------------

struct PlaneCase {
    const char* name;
    Depth depth;
    bool mask_from_alpha;
};

class LayerPixels : public SmartRender, public ::testing::WithParamInterface<PlaneCase> {};

// "Clean UV" shows the pass's U and V in red and green and its coverage in
// alpha, so the output tells which bytes of the input each plane read: U
// red, V green, and the mask blue, or alpha when asked. The other candidate
// for the mask holds 0, so a wrong mask plane shows as an empty pixel.
TEST_P(LayerPixels, PlanesAtTheirChannels) {
    const PlaneCase& c = GetParam();
    const double white = minihost::white(c.depth);
    Image pass(5, 3, c.depth);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const double u = (8.0 * x + 2) / 64, v = (8.0 * y + 5) / 64;
            pass.set_pixel(x, y, c.mask_from_alpha ? white : 0, u * white, v * white, c.mask_from_alpha ? 0 : white);
        }
    host.set_layer(kParamInput, MakeLayer(pass));
    Set(kParamUvSource, kLayerPixels);
    Set(kParamOutput, kCleanUV);
    if (c.mask_from_alpha) Set(kParamMaskFrom, kMaskAlpha);
    const FrameResult r = host.render(At(c.depth));
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    ASSERT_EQ(r.output.width(), 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            EXPECT_EQ(r.output.get(x, y, 0), white);
            EXPECT_EQ(r.output.get(x, y, 1), pass.get(x, y, 1));
            EXPECT_EQ(r.output.get(x, y, 2), pass.get(x, y, 2));
            EXPECT_EQ(r.output.get(x, y, 3), 0.0);
        }
    // Layer pixels need no channel, but the channel suite is held all the same.
    EXPECT_EQ(r.accounting.count(Call::ChannelCount), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, LayerPixels,
                         ::testing::Values(PlaneCase{"bits8", Depth::Bits8, false},
                                           PlaneCase{"bits16", Depth::Bits16, false},
                                           PlaneCase{"float", Depth::Float32, false},
                                           PlaneCase{"bits8_mask_from_alpha", Depth::Bits8, true},
                                           PlaneCase{"bits16_mask_from_alpha", Depth::Bits16, true},
                                           PlaneCase{"float_mask_from_alpha", Depth::Float32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the UV pass from EXR channels ------------------------------------------------

struct NamedChannel {
    const char* name;
    int32_t dimension = 1;
};

struct ExrCase {
    const char* name;
    std::vector<NamedChannel> channels;
    int u, v, mask;  // indices of the channels expected in each role; -1: no UV pass
};

class ExrChannels : public SmartRender, public ::testing::WithParamInterface<ExrCase> {};

// Channel i holds 0.1 × (i + 1) everywhere. With an unpremultiplied pass
// "Clean UV" shows U, V and the mask as they are stored, so the output names
// the channel each role took; without a UV pass every pixel is empty.
TEST_P(ExrChannels, ChosenByName) {
    const ExrCase& c = GetParam();
    std::vector<minihost::Channel> channels;
    for (size_t i = 0; i < c.channels.size(); ++i) {
        minihost::Channel ch = minihost::Channel::make(c.channels[i].name, 4, 3);
        ch.dimension = c.channels[i].dimension;
        ch.values.assign(static_cast<size_t>(4 * 3 * ch.dimension), 0.1f * static_cast<float>(i + 1));
        channels.push_back(std::move(ch));
    }
    host.set_layer(kParamInput, MakeLayer(Image(4, 3, Depth::Float32), channels));
    Set(kParamOutput, kCleanUV);
    Set(kParamUvPremultiplied, 0);
    const FrameResult r = host.render(At(Depth::Float32));
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    const bool found = c.u >= 0;
    EXPECT_EQ(r.accounting.count(Call::CheckoutChannel), found ? 3 : 0);
    auto value = [](int i) { return 0.1f * static_cast<float>(i + 1); };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            if (!found) {
                for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(r.output.get(x, y, ch), 0.0);
                continue;
            }
            EXPECT_NEAR(r.output.get(x, y, 0), value(c.mask), 1e-6);
            EXPECT_NEAR(r.output.get(x, y, 1), value(c.u), 1e-6);
            EXPECT_NEAR(r.output.get(x, y, 2), value(c.v), 1e-6);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExrChannels,
    ::testing::Values(ExrCase{"exact_names", {{"R"}, {"G"}, {"B"}, {"A"}}, 0, 1, 2},
                      ExrCase{"layer_qualified", {{"uv.A"}, {"uv.B"}, {"uv.G"}, {"uv.R"}}, 3, 2, 1},
                      ExrCase{"exact_and_qualified_mixed", {{"R"}, {"G"}, {"pass.blue"}}, 0, 1, 2},
                      ExrCase{"no_blue_channel", {{"uv.red"}, {"uv.green"}}, -1, -1, -1},
                      ExrCase{"bare_suffix", {{".R"}, {"G"}, {"B"}}, -1, -1, -1},
                      ExrCase{"one_letter_prefix", {{"x.R"}, {"G"}, {"B"}}, 0, 1, 2},
                      ExrCase{"three_values_per_pixel_skipped", {{"R", 3}, {"uv.R"}, {"G"}, {"B"}}, 1, 2, 3},
                      ExrCase{"first_of_two_greens", {{"R"}, {"a.green"}, {"b.green"}, {"B"}}, 0, 1, 3},
                      ExrCase{"no_channels", {}, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// No blue channel means no UV pass even when the mask is not read from it.
TEST_F(SmartRender, AllThreeChannelsRequiredWhateverTheMask) {
    auto channels = PassChannels(4, 3, "uv.red", "uv.green", "uv.alpha");
    host.set_layer(kParamInput, MakeLayer(PassImage(4, 3), channels));
    Set(kParamMaskFrom, kMaskNone);
    Set(kParamOutput, kDiagnosticMask);
    const FrameResult r = host.render(At(Depth::Bits8));
    ASSERT_EQ(r.error, PF_Err_NONE);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(r.output.get(1, 1, ch), ch == 2 ? 0 : 255);  // magenta
}

// U and V from the channels, the mask from the layer's own alpha.
TEST_F(SmartRender, ChannelsWithTheMaskFromAlpha) {
    auto channels = PassChannels(4, 3);
    for (float& m : channels[2].values) m = 0.0f;  // the blue channel would leave nothing covered
    Image pass(4, 3, Depth::Float32);
    pass.fill(0.5, 0, 0, 0);
    host.set_layer(kParamInput, MakeLayer(pass, channels));
    Set(kParamMaskFrom, kMaskAlpha);
    Set(kParamOutput, kDiagnosticMask);
    const FrameResult r = host.render(At(Depth::Float32));
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(r.output.get(2, 2, 1), 0.5);
    EXPECT_EQ(r.accounting.count(Call::CheckoutChannel), 3);
}

// ---- what each mode fetches and runs ------------------------------------------------

struct ModeCase {
    const char* name;
    double output, filter;
    bool clean;
    int64_t texture_checkouts, glare_checkouts, iterate_calls;
};

class Fetches : public SmartRender, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Fetches, OnlyWhatTheModeNeeds) {
    const ModeCase& c = GetParam();
    host.set_layer(kParamInput, MakeLayer(PassImage(12, 10), PassChannels(12, 10)));
    host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(8, 8)));
    host.set_layer(kParamGlareLayer, MakeLayer(CodedTexture(12, 10)));
    Set(kParamGlareAmount, 25);
    Set(kParamOutput, c.output);
    Set(kParamFilter, c.filter);
    Set(kParamCleanGrain, c.clean ? 1 : 0);
    const FrameResult r = host.render(At(Depth::Bits16));
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(PixelCheckouts(r, kCheckoutInput), 1);
    EXPECT_EQ(PixelCheckouts(r, kCheckoutTextureExtent), 0);
    EXPECT_EQ(PixelCheckouts(r, kCheckoutTexture), c.texture_checkouts);
    EXPECT_EQ(PixelCheckouts(r, kCheckoutGlare), c.glare_checkouts);
    EXPECT_EQ(r.accounting.count(Call::IterateGeneric), c.iterate_calls);
    EXPECT_EQ(r.accounting.count(Call::CheckinLayerPixels), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Fetches,
                         ::testing::Values(ModeCase{"mapped", kMapped, kBilinear, false, 1, 1, 1},
                                           // Mipmap: the 8 x 8 texture's chain is too small for a
                                           // pass of its own; it is filled on the render's thread.
                                           ModeCase{"mapped_cleaned", kMapped, kMipmap, true, 1, 1, 2},
                                           ModeCase{"mapped_elliptical", kMapped, kElliptical, false, 1, 1, 1},
                                           ModeCase{"clean_uv_cleaned", kCleanUV, kBilinear, true, 0, 0, 2},
                                           ModeCase{"diagnostic_uv", kDiagnosticUV, kBilinear, true, 0, 0, 2},
                                           ModeCase{"diagnostic_mask_never_cleans", kDiagnosticMask, kMipmap, true, 0,
                                                    0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the pre-render record there is no glare, and channel steps stay 1.
TEST_F(SmartRender, WithoutThePreRenderRecord) {
    host.set_layer(kParamInput, MakeLayer(PassImage(6, 4), PassChannels(6, 4)));
    host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(4, 4)));
    host.set_layer(kParamGlareLayer, MakeLayer(CodedTexture(6, 4)));
    Set(kParamGlareAmount, 50);
    minihost::Frame f = host.frame(At(Depth::Float32));
    ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
    f.delete_pre_render_data();
    const minihost::CommandResult r = f.smart_render();
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    const auto ev = r.accounting.events_of(Call::CheckoutLayerPixels);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].arg, kCheckoutInput);
    EXPECT_EQ(ev[1].arg, kCheckoutTexture);
}

// ---- geometry -------------------------------------------------------------------

// At half resolution full-size channels are read two pixels per output
// pixel, and the texture's extent is its size at that resolution.
TEST_F(SmartRender, HalfResolution) {
    std::vector<minihost::Channel> ch{minihost::Channel::make("R", 8, 8), minihost::Channel::make("G", 8, 8),
                                      minihost::Channel::make("B", 8, 8)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            ch[0].at(x, y) = (x + 0.5f) / 8;
            ch[1].at(x, y) = (y + 0.5f) / 8;
            ch[2].at(x, y) = 1.0f;
        }
    host.set_layer(kParamInput, MakeLayer(Image(8, 8, Depth::Float32), ch));
    const Image texture = CodedTexture(8, 8);
    host.set_layer(kParamTextureLayer, MakeLayer(texture));
    Set(kParamFilter, kNearest);
    Set(kParamSamples, kOneSample);
    Set(kParamVUp, 0);
    FrameRequest req = At(Depth::Float32);
    req.downsample_x = req.downsample_y = {1, 2};

    Set(kParamOutput, kCleanUV);
    FrameResult r = host.render(req);
    ASSERT_EQ(r.error, PF_Err_NONE);
    ASSERT_EQ(r.output.width(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(r.output.get(x, y, 1), (2 * x + 1.5f) / 8) << x << ", " << y;
            EXPECT_EQ(r.output.get(x, y, 2), (2 * y + 1.5f) / 8) << x << ", " << y;
        }

    // Output pixel x reads U (2x + 1.5) / 8, which lies in texel x of the
    // 4-texel half-resolution texture.
    Set(kParamOutput, kMapped);
    r = host.render(req);
    ASSERT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    const Image half = texture.resampled({1, 2}, {1, 2});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_TRUE(SamePixel(r.output, x, y, half, x, y)) << x << ", " << y;
}

struct TileCase {
    const char* name;
    bool channels;
    bool clean;
    double filter;
};

class Tiles : public SmartRender, public ::testing::WithParamInterface<TileCase> {};

// A frame rendered in four tiles gives the pixels of the frame rendered
// whole. (With cleaning over layer pixels the input's margin limits what the
// cleaner sees near a tile's edge, so that combination is not among these.)
TEST_P(Tiles, SameAsWhole) {
    const TileCase& c = GetParam();
    const int32_t w = 17, h = 13;
    host.set_layer(kParamInput, MakeLayer(PassImage(w, h), PassChannels(w, h)));
    host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(9, 7)));
    host.set_layer(kParamGlareLayer, MakeLayer(CodedTexture(w, h)));
    Set(kParamGlareAmount, 30);
    Set(kParamUvSource, c.channels ? kExrChannels : kLayerPixels);
    Set(kParamCleanGrain, c.clean ? 1 : 0);
    Set(kParamFilter, c.filter);
    const FrameResult whole = host.render(At(Depth::Float32));
    ASSERT_EQ(whole.error, PF_Err_NONE);
    ASSERT_EQ(whole.output.width(), w);
    const Rect tiles[] = {{0, 0, 9, 6}, {9, 0, w, 6}, {0, 6, 9, h}, {9, 6, w, h}};
    for (const Rect& t : tiles) {
        FrameRequest req = At(Depth::Float32);
        req.region = t;
        const FrameResult part = host.render(req);
        ASSERT_EQ(part.error, PF_Err_NONE);
        EXPECT_TRUE(part.balanced()) << part.accounting.describe();
        ASSERT_EQ(part.origin_x, t.left);
        ASSERT_EQ(part.output.width(), t.width());
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x)
                ASSERT_TRUE(SamePixel(part.output, x, y, whole.output, t.left + x, t.top + y))
                    << "pixel " << t.left + x << ", " << t.top + y;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Tiles,
                         ::testing::Values(TileCase{"channels", true, false, kBilinear},
                                           TileCase{"channels_cleaned_mipmapped", true, true, kMipmap},
                                           TileCase{"layer_pixels", false, false, kBilinear},
                                           TileCase{"layer_pixels_mipmapped", false, false, kMipmap},
                                           TileCase{"channels_cleaned_elliptical", true, true, kElliptical}),
                         [](const auto& info) { return std::string(info.param.name); });

// Channels smaller than the layer, read pixel for pixel (no pre-render
// record, so steps 1): an output beyond them has nothing to clean, and
// renders all the same.
TEST_F(SmartRender, OutputBeyondTheUPlaneIsNotCleaned) {
    host.set_layer(kParamInput, MakeLayer(Image(16, 16, Depth::Float32), PassChannels(4, 4)));
    Set(kParamCleanGrain, 1);
    Set(kParamOutput, kDiagnosticUV);
    FrameRequest req = At(Depth::Float32);
    req.region = Rect{8, 8, 16, 16};
    minihost::Frame f = host.frame(req);
    ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
    f.delete_pre_render_data();
    const minihost::CommandResult r = f.smart_render();
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(r.accounting.count(Call::IterateGeneric), 1);
    EXPECT_EQ(f.output()->get(3, 3, 0), 1.0);  // uncovered: opaque black
}

// The rows' split over threads changes nothing.
TEST_F(SmartRender, SameOnOneThreadAndOnAll) {
    host.set_layer(kParamInput, MakeLayer(PassImage(23, 19), PassChannels(23, 19)));
    host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(16, 16)));
    Set(kParamCleanGrain, 1);
    Set(kParamFilter, kMipmap);
    const FrameResult all = host.render(At(Depth::Float32));
    host.set_threads(1);
    const FrameResult one = host.render(At(Depth::Float32));
    ASSERT_EQ(all.error, PF_Err_NONE);
    ASSERT_EQ(one.error, PF_Err_NONE);
    EXPECT_TRUE(all.output.same_pixels(one.output));
}

// The elliptical filter end to end: a checkerboard of single texels shown
// eight times smaller comes out as its mean grey where the mask is full,
// where the bilinear filter aliases; "Filter sharpness" and the pixel filter
// reach the render.
TEST_F(SmartRender, EllipticalFilterFiltersAMinifiedTexture) {
    constexpr int32_t kW = 16, kTex = 128;
    Image checker(kTex, kTex, Depth::Float32);
    for (int32_t y = 0; y < kTex; ++y)
        for (int32_t x = 0; x < kTex; ++x) {
            const double c = (x + y) % 2;
            checker.set_pixel(x, y, 1.0, c, c, c);
        }
    host.set_layer(kParamInput, MakeLayer(PassImage(kW, kW), PassChannels(kW, kW)));
    host.set_layer(kParamTextureLayer, MakeLayer(std::move(checker)));
    Set(kParamSamples, kOneSample);
    const auto worst = [](const FrameResult& r) {
        double most = 0.0;
        for (int32_t y = 3; y < kW - 3; ++y)
            for (int32_t x = 3; x < kW - 3; ++x) most = std::max(most, std::fabs(r.output.get(x, y, 1) - 0.5));
        return most;
    };
    Set(kParamFilter, kBilinear);
    const FrameResult bilinear = host.render(At(Depth::Float32));
    Set(kParamFilter, kElliptical);
    const FrameResult elliptical = host.render(At(Depth::Float32));
    Set(kParamFilterSharpness, 2.0);
    const FrameResult sharper = host.render(At(Depth::Float32));
    // The pixel filter the render was drawn with reaches the elliptical
    // filter too (a box of 1 px spreads less than the default
    // Blackman-Harris 1.5 px), and no other filter.
    Set(kParamFilterSharpness, 1.0);
    Set(kParamPixelFilter, 3);  // Box
    Set(kParamPixelFilterWidth, 1.0);
    const FrameResult box = host.render(At(Depth::Float32));
    Set(kParamFilter, kBilinear);
    const FrameResult box_bilinear = host.render(At(Depth::Float32));
    for (const FrameResult* r : {&bilinear, &elliptical, &sharper, &box, &box_bilinear}) {
        ASSERT_EQ(r->error, PF_Err_NONE);
        EXPECT_TRUE(r->balanced()) << r->accounting.describe();
    }
    EXPECT_GT(worst(bilinear), 0.3);
    EXPECT_LT(worst(elliptical), 0.02);
    EXPECT_FALSE(sharper.output.same_pixels(elliptical.output));
    EXPECT_FALSE(box.output.same_pixels(elliptical.output));
    EXPECT_TRUE(box_bilinear.output.same_pixels(bilinear.output));  // other filters ignore it
}

// ---- failures -------------------------------------------------------------------

class Failures : public SmartRender {
protected:
    void SetUp() override {
        SmartRender::SetUp();
        host.set_layer(kParamInput, MakeLayer(PassImage(12, 9), PassChannels(12, 9)));
        host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(8, 8)));
    }
};

// A failing checkout of "Filter", the 17th value parameter: the 16 before it
// go back in index order and nothing else is asked.
TEST_F(Failures, ParameterCheckout) {
    FrameRequest req = At(Depth::Bits8);
    req.faults.fail(Call::CheckoutParam, 1 + 17, 999);  // after pre-render's one
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, 999);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    std::vector<int64_t> back;
    for (const auto& e : RenderEvents(r, Call::CheckinParam)) back.push_back(e.arg);
    EXPECT_EQ(back, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20}));
    EXPECT_EQ(r.accounting.count(Call::CheckoutLayerPixels), 0);
    EXPECT_EQ(r.accounting.count(Call::AcquireSuite), 0);
}

// The parameters of a render are checked out in their own order, with
// "Outside the texture" after the fine-tune controls, and back in index order.
TEST_F(Failures, ParameterOrders) {
    const FrameResult r = host.render(At(Depth::Bits8));
    ASSERT_EQ(r.error, PF_Err_NONE);
    std::vector<int64_t> out, back;
    for (const auto& e : RenderEvents(r, Call::CheckoutParam)) out.push_back(e.arg);
    for (const auto& e : RenderEvents(r, Call::CheckinParam)) back.push_back(e.arg);
    EXPECT_EQ(out, (std::vector<int64_t>{1,  2,  3,  4,  5,  6,  9,  10, 11, 12, 16, 17, 18, 19, 20,
                                         13, 23, 24, 25, 26, 28, 29, 32, 34, 35, 36, 37, 38, 39, 40}));
    std::vector<int64_t> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(back, sorted);
}

// The V channel's checkout fails: U goes back, the mask is never asked for.
TEST_F(Failures, VChannelCheckout) {
    FrameRequest req = At(Depth::Float32);
    req.faults.fail(Call::CheckoutChannel, 2, 888);
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, 888);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(r.accounting.count(Call::CheckoutChannel), 2);
    EXPECT_EQ(r.accounting.count(Call::CheckinChannel), 1);
    EXPECT_EQ(r.accounting.count(Call::IterateGeneric), 0);
}

struct HostFault {
    const char* name;
    Call call;
    int64_t nth;
};

class FailingCall : public Failures, public ::testing::WithParamInterface<HostFault> {};

// Every host call of a cleaned, mipmapped, glared frame in channels mode,
// failed in turn: the frame returns that code and gives everything back.
TEST_P(FailingCall, ReturnsItsCodeAndGivesEverythingBack) {
    const HostFault& c = GetParam();
    // Large enough for one level of its chain to be a pass of its own.
    host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(512, 256)));
    host.set_layer(kParamGlareLayer, MakeLayer(CodedTexture(12, 9)));
    Set(kParamGlareAmount, 10);
    Set(kParamCleanGrain, 1);
    Set(kParamFilter, kMipmap);
    FrameRequest req = At(Depth::Bits16);
    req.faults.fail(c.call, c.nth, 4242);
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, 4242);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCall,
                         ::testing::Values(HostFault{"input_pixels", Call::CheckoutLayerPixels, 1},
                                           HostFault{"texture_pixels", Call::CheckoutLayerPixels, 2},
                                           HostFault{"glare_pixels", Call::CheckoutLayerPixels, 3},
                                           HostFault{"output", Call::CheckoutOutput, 1},
                                           HostFault{"pixel_format", Call::GetPixelFormat, 1},
                                           HostFault{"u_channel", Call::CheckoutChannel, 1},
                                           HostFault{"mask_channel", Call::CheckoutChannel, 3},
                                           HostFault{"u_checkin", Call::CheckinChannel, 1},
                                           HostFault{"mask_checkin", Call::CheckinChannel, 3},
                                           // The 512 x 256 texture's chain: level 1 (256 x 128) is a pass on
                                           // the host's threads; the coarser levels are filled on the render's.
                                           HostFault{"mip_level", Call::IterateGeneric, 1},
                                           HostFault{"grain_bands", Call::IterateGeneric, 2},
                                           HostFault{"render", Call::IterateGeneric, 3},
                                           HostFault{"last_parameter_checkin", Call::CheckinParam, 1 + 23}),
                         [](const auto& info) { return std::string(info.param.name); });

// Channel errors that only mean "no UV pass": the render goes on.
TEST_F(Failures, UnreadableChannelsAreNoPass) {
    for (Call call : {Call::ChannelCount, Call::ChannelRefAndDesc}) {
        FrameRequest req = At(Depth::Bits8);
        req.faults.fail_from(call, 1, 777);
        Set(kParamOutput, kDiagnosticMask);
        const FrameResult r = host.render(req);
        EXPECT_EQ(r.error, PF_Err_NONE) << minihost::call_name(call);
        EXPECT_TRUE(r.balanced()) << r.accounting.describe();
        EXPECT_EQ(r.output.get(0, 0, 1), 255) << minihost::call_name(call);  // magenta
        EXPECT_EQ(r.output.get(0, 0, 2), 0) << minihost::call_name(call);
    }
}

TEST_F(Failures, NoOutputBuffer) {
    FrameRequest req = At(Depth::Bits8);
    req.no_output = true;
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_FALSE(r.had_output);
    EXPECT_EQ(r.accounting.count(Call::AcquireSuite), 0);
    EXPECT_EQ(RenderEvents(r, Call::CheckinParam).size(), 30u);
}

struct SuiteCase {
    const char* name;
    const char* suite;
    bool clean;
};

class MissingSuite : public Failures, public ::testing::WithParamInterface<SuiteCase> {};

// A suite the host refuses: 13, the message shown, and the suites and
// loans held before it given back.
TEST_P(MissingSuite, ReportsAndGivesBack) {
    Set(kParamCleanGrain, GetParam().clean ? 1 : 0);
    FrameRequest req = At(Depth::Bits8);
    req.faults.refuse_suite(GetParam().suite);
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, A_Err_MISSING_SUITE);
    EXPECT_EQ(r.message, "Not able to acquire AEFX Suite.");
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

INSTANTIATE_TEST_SUITE_P(Suites, MissingSuite,
                         ::testing::Values(SuiteCase{"world", kPFWorldSuite, false},
                                           SuiteCase{"channel", kPFChannelSuite1, false},
                                           SuiteCase{"iterate_for_the_render", kPFIterate8Suite, false},
                                           SuiteCase{"iterate_for_cleaning", kPFIterate8Suite, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel during cleaning ends it and skips the render; one during
// the render leaves the rows already done written.
TEST_F(Failures, CancelDuringCleaning) {
    host.set_threads(1);
    Set(kParamCleanGrain, 1);
    FrameRequest req = At(Depth::Bits8);
    req.output_fill = {1, 2, 3, 4};
    req.faults.cancel_after(0);  // at the poll after the first band of cleaning
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, PF_Interrupt_CANCEL);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(r.accounting.count(Call::IterateGeneric), 1);
    EXPECT_EQ(r.output.get(5, 5, 0), 1);  // nothing rendered
}

TEST_F(Failures, CancelDuringTheRender) {
    host.set_threads(1);
    FrameRequest req = At(Depth::Bits8);
    req.output_fill = {1, 2, 3, 4};
    req.faults.cancel_after(2);
    const FrameResult r = host.render(req);
    EXPECT_EQ(r.error, PF_Interrupt_CANCEL);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    EXPECT_EQ(r.accounting.count(Call::Abort), 3);
    // Rows 0 to 2 are written (row 0's corner is uncovered: transparent), the rest untouched.
    EXPECT_EQ(r.output.get(0, 0, 0), 0);
    EXPECT_NE(r.output.get(6, 2, 0), 1);
    EXPECT_EQ(r.output.get(6, 3, 0), 1);
}

// ---- out of memory ------------------------------------------------------------------

// The module built with allocation faults: the n-th large allocation of the
// next smart render on this thread fails.
class OutOfMemory : public Failures {
protected:
    void SetUp() override {
        ASSERT_EQ(host.open(VELORA_FAULTS_MODULE_PATH), "");
        void* self = dlopen(VELORA_FAULTS_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(self, nullptr);
        fail_allocation = reinterpret_cast<void (*)(int64_t)>(dlsym(self, "KestoTorviaFailAllocation"));
        dlclose(self);
        ASSERT_NE(fail_allocation, nullptr);
        host.set_layer(kParamInput, MakeLayer(PassImage(12, 9), PassChannels(12, 9)));
        host.set_layer(kParamTextureLayer, MakeLayer(CodedTexture(8, 8)));
    }
    void TearDown() override {
        if (fail_allocation) fail_allocation(0);
    }
    void (*fail_allocation)(int64_t) = nullptr;
};

// Every large allocation of a cleaned, mipmapped frame failed in turn: 4 each
// time, everything given back, until the sweep passes the last allocation.
TEST_F(OutOfMemory, EveryAllocationOfChainAndCleaner) {
    Set(kParamCleanGrain, 1);
    Set(kParamFilter, kMipmap);
    int failures = 0;
    for (int64_t n = 1; n < 100; ++n) {
        FrameRequest req = At(Depth::Bits8);
        req.output_fill = {9, 9, 9, 9};
        minihost::Frame f = host.frame(req);
        ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
        fail_allocation(n);
        const minihost::CommandResult r = f.smart_render();
        fail_allocation(0);
        EXPECT_TRUE(r.balanced()) << "allocation " << n << ": " << r.accounting.describe();
        if (r.error == PF_Err_NONE) break;
        ASSERT_EQ(r.error, PF_Err_OUT_OF_MEMORY) << "allocation " << n;
        EXPECT_EQ(f.output()->get(4, 4, 0), 9) << "allocation " << n;  // nothing rendered
        ++failures;
    }
    // The chain's levels and the cleaner's seven grids at the least.
    EXPECT_GE(failures, 8);
}

struct NoAllocCase {
    const char* name;
    double output, filter;
    bool clean;
};

class NoAllocation : public OutOfMemory, public ::testing::WithParamInterface<NoAllocCase> {};

// Modes that build neither a chain nor a cleaner allocate nothing.
TEST_P(NoAllocation, RendersWithEveryAllocationFailing) {
    Set(kParamOutput, GetParam().output);
    Set(kParamFilter, GetParam().filter);
    Set(kParamCleanGrain, GetParam().clean ? 1 : 0);
    minihost::Frame f = host.frame(At(Depth::Bits8));
    ASSERT_EQ(f.pre_render().error, PF_Err_NONE);
    fail_allocation(1);
    const minihost::CommandResult r = f.smart_render();
    fail_allocation(0);
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

INSTANTIATE_TEST_SUITE_P(Modes, NoAllocation,
                         ::testing::Values(NoAllocCase{"bilinear_builds_no_chain", kMapped, kBilinear, false},
                                           NoAllocCase{"diagnostic_mask_neither", kDiagnosticMask, kMipmap, true},
                                           NoAllocCase{"clean_uv_builds_no_chain", kCleanUV, kMipmap, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velora
