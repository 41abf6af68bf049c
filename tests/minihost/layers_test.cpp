// Layer checkouts as the real host answers them: pre-render's results (the
// layer's bounds at the downsample, full-resolution reference sizes, empty
// for none), and smart render's worlds (the request clipped to the layer,
// origin at its top-left in layer coordinates, at the frame's depth).
// Narrow a failure with --gtest_filter='Geometry.*' (or Layers).
#include <cstring>

#include "probe_fixture.h"

namespace velora::minihost {
namespace {

using testing::Labelled;
using testing::Probe;

// What the probe saw of one layer through pre-render and smart render.
struct Seen {
    // Both error fields start at -1, so a callback that was not reached can't pass for a success,
    // which is 0.
    PF_Err checkout_err = -1;
    PF_CheckoutResult result{};
    PF_Err pixels_err = -1;
    bool world = false;
    PF_EffectWorld copy{};             // its data pointer is dangling once the frame is done
    std::vector<unsigned char> bytes;  // the world's bytes, copied during smart render
    PF_PixelFormat format = 0;
};

// run() installs a probe that takes one layer through both phases of a frame and returns what it
// saw. The frame's own result stays in last, for tests that also check the accounting.
class Layers : public Probe {
protected:
    // Renders a frame in which pre-render checks out parameter `index` under
    // id 0 with `rect`, and smart render takes its pixels.
    Seen run(int32_t index, Rect rect, FrameRequest request = {}, bool preserve = false) {
        Seen seen;
        // The handler refers to this call's locals, so it must not serve a frame after run() has
        // returned. A test that renders again calls run() or installs its own handler with on()
        // first.
        on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) -> PF_Err {
            if (cmd == PF_Cmd_SMART_PRE_RENDER) {
                auto* pre = static_cast<PF_PreRenderExtra*>(extra);
                // Starting from the host's own request keeps its other fields valid; just the
                // rectangle and the zero-alpha flag are replaced.
                PF_RenderRequest req = pre->input->output_request;
                req.rect = {rect.left, rect.top, rect.right, rect.bottom};
                req.preserve_rgb_of_zero_alpha = preserve;
                seen.checkout_err = pre->cb->checkout_layer(in->effect_ref, index, 0, &req, in->current_time,
                                                            in->time_step, in->time_scale, &seen.result);
                // The result covers the whole output request whatever was asked of the layer, so
                // the frame's area doesn't depend on the rectangle under test.
                pre->output->result_rect = pre->input->output_request.rect;
                return PF_Err_NONE;
            }
            if (cmd == PF_Cmd_SMART_RENDER) {
                auto* sr = static_cast<PF_SmartRenderExtra*>(extra);
                PF_EffectWorld* w = nullptr;
                seen.pixels_err = sr->cb->checkout_layer_pixels(in->effect_ref, 0, &w);
                // A null world is a valid answer for a layer that is none, so it is recorded as
                // world = false and not treated as an error here.
                if (w) {
                    seen.world = true;
                    seen.copy = *w;
                    const auto* d = static_cast<const unsigned char*>(w->data);
                    // The bytes must be copied now, while the checkout is still open. Row padding
                    // is copied too, so later reads have to step by rowbytes. An empty world has
                    // null data and leaves bytes empty.
                    if (d) seen.bytes.assign(d, d + size_t(w->rowbytes) * size_t(w->height));
                    const void* suite = nullptr;
                    // The format isn't a field of the world, so it is asked of the suite. The
                    // release pairs with the acquire and is made only when that succeeded.
                    if (in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite) == 0) {
                        static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(w, &seen.format);
                        in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
                    }
                }
                return PF_Err_NONE;
            }
            return kProbeUnhandled;
        });
        last = host.render(request);
        return seen;
    }
    FrameResult last;
};

// The size is in full-resolution pixels, but request, max_result and world are all in the
// downsampled frame's coordinates.
struct GeometryCase {
    const char* name;
    int32_t width;  // of the layer at full resolution; 0: the layer is none
    int32_t height;
    Scale downsample;
    Rect request;
    Rect max_result;
    Rect world;  // where the pixels world lies; empty: a 0 × 0 world
};

// Layers already derives from gtest's Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class Geometry : public Layers, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, AnswersLikeTheRealHost) {
    const GeometryCase& c = GetParam();
    // For the none case nothing is set, and the parameter stays as the fixture left it.
    if (c.width > 0) host.set_layer(testing::kTextureLayer, Layer{Labelled(c.width, c.height), {}});
    FrameRequest request;
    request.downsample_x = request.downsample_y = c.downsample;
    const Seen s = run(testing::kTextureLayer, c.request, request);
    ASSERT_EQ(s.checkout_err, 0);
    EXPECT_EQ(Rect(s.result.max_result_rect.left, s.result.max_result_rect.top, s.result.max_result_rect.right,
                   s.result.max_result_rect.bottom),
              c.max_result);
    // The reference size ignores the downsample: a 101 × 51 layer at half resolution reports 101 ×
    // 51 here, though its bounds are 51 × 26.
    EXPECT_EQ(s.result.ref_width, c.width);
    EXPECT_EQ(s.result.ref_height, c.height);
    const Rect got{s.result.result_rect.left, s.result.result_rect.top, s.result.result_rect.right,
                   s.result.result_rect.bottom};
    EXPECT_EQ(got, c.world);
    ASSERT_EQ(s.pixels_err, 0);
    // Without a world s.copy holds only zeros, so the none case ends before the checks on it.
    if (c.width == 0) {
        EXPECT_FALSE(s.world) << "a layer set to none gives a null world";
        return;
    }
    ASSERT_TRUE(s.world);
    EXPECT_EQ(s.copy.origin_x, c.world.left);
    EXPECT_EQ(s.copy.origin_y, c.world.top);
    EXPECT_EQ(s.copy.width, c.world.width());
    EXPECT_EQ(s.copy.height, c.world.height());
    // A request that misses the layer still gets a world, 0 × 0 with null data, unlike a layer
    // that is none.
    EXPECT_EQ(s.copy.data == nullptr, c.world.empty());
    EXPECT_TRUE(last.balanced()) << last.accounting.describe();
}

// The bounds round up at the downsample: 101 / 2 gives 51 and 51 / 2 gives 26. The request {-2,
// -2, 60, 30} is then clipped to those bounds, giving {0, 0, 51, 26}. A request wholly outside
// gives an empty rectangle at the origin, not one at 200.
const GeometryCase kGeometryCases[] = {
    {"inside", 100, 50, {1, 1}, {10, 10, 30, 20}, {0, 0, 100, 50}, {10, 10, 30, 20}},
    {"grown_past_every_edge", 100, 50, {1, 1}, {-2, -2, 102, 52}, {0, 0, 100, 50}, {0, 0, 100, 50}},
    {"half_resolution_odd_size", 101, 51, {1, 2}, {-2, -2, 60, 30}, {0, 0, 51, 26}, {0, 0, 51, 26}},
    {"third_resolution", 90, 60, {1, 3}, {5, 5, 10, 10}, {0, 0, 30, 20}, {5, 5, 10, 10}},
    {"outside_the_layer", 100, 50, {1, 1}, {200, 200, 300, 300}, {0, 0, 100, 50}, {}},
    {"none", 0, 0, {1, 1}, {0, 0, 10, 10}, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Layers, Geometry, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Layers, WorldPixelsAreTheLayerPixelsAtTheirCoordinates) {
    host.set_layer(0, Layer{Labelled(40, 30), {}});
    FrameRequest request;
    request.row_padding = 3;
    std::vector<std::string> wrong;
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            auto* pre = static_cast<PF_PreRenderExtra*>(extra);
            PF_RenderRequest req = pre->input->output_request;
            // The bottom edge lies past the 30-row layer, so the world is {5, 7, 25, 30}: 20 wide
            // and 23 high.
            req.rect = {5, 7, 25, 50};
            PF_CheckoutResult r{};
            // The checkout id, 3, differs on purpose from the parameter index, 0. Smart render has
            // to ask by the id.
            return pre->cb->checkout_layer(in->effect_ref, 0, 3, &req, 0, 1, 24, &r);
        }
        if (cmd == PF_Cmd_SMART_RENDER) {
            PF_EffectWorld* w = nullptr;
            static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_layer_pixels(in->effect_ref, 3, &w);
            // Three pixels of padding follow the 20 of each row, so a row takes 23 * 4 = 92 bytes.
            EXPECT_EQ(w->rowbytes, (20 + 3) * 4);
            for (int32_t y = 0; y < w->height; ++y)
                for (int32_t x = 0; x < w->width; ++x) {
                    const auto* p = static_cast<const unsigned char*>(w->data) + y * w->rowbytes + x * 4;
                    // Labelled stores a pixel's own x in red and y in green, with alpha 255 and
                    // blue 7. World pixel (0, 0) must therefore hold red 5 and green 7, and a
                    // wrong origin or row step shows at once.
                    if (p[0] != 255 || p[1] != w->origin_x + x || p[2] != w->origin_y + y || p[3] != 7)
                        wrong.push_back(std::to_string(x) + "," + std::to_string(y));
                }
            return PF_Err_NONE;
        }
        return kProbeUnhandled;
    });
    const FrameResult r = host.render(request);
    EXPECT_EQ(r.error, 0);
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels wrong, first " << wrong.front();
}

// A picture shared with the host is lent to the effect as it is: the world
// points into the caller's own pixels, and nothing holds a copy.
TEST_F(Layers, ASharedPictureIsLentAsItIs) {
    const auto picture = std::make_shared<const Image>(Labelled(8, 6));
    host.set_layer(0, Layer(picture));
    // The request is the whole picture at its own depth, and its pixels are opaque, so there is
    // nothing to crop, convert or clear.
    const Seen s = run(0, {0, 0, 8, 6});
    ASSERT_TRUE(s.world);
    // Only the address is compared; the world's data is not read after the frame.
    EXPECT_EQ(s.copy.data, picture->data());
    EXPECT_EQ(host.layer(0)->image, picture);
}

TEST_F(Layers, PixelsComeAtTheFramesDepth) {
    host.set_layer(0, Layer{Labelled(4, 4), {}});
    FrameRequest request;
    request.depth = Depth::Bits16;
    const Seen s = run(0, {0, 0, 4, 4}, request);
    ASSERT_TRUE(s.world);
    EXPECT_EQ(s.format, PF_PixelFormat_ARGB64);
    uint16_t px[4];
    // This is pixel (3, 2): two rows down and three pixels of 8 bytes in. memcpy avoids reading a
    // byte buffer through a uint16_t pointer.
    std::memcpy(px, s.bytes.data() + s.copy.rowbytes * 2 + 8 * 3, sizeof px);
    EXPECT_EQ(px[0], 32768);  // alpha 255 is 16-bit white
    EXPECT_EQ(px[1], 386);    // red x = 3: 385.5 rounds up
    EXPECT_EQ(px[2], 257);    // green y = 2: 257.004

    request.depth = Depth::Float32;
    EXPECT_EQ(run(0, {0, 0, 4, 4}, request).format, PF_PixelFormat_ARGB128);
    request.depth = Depth::Bits8;
    EXPECT_EQ(run(0, {0, 0, 4, 4}, request).format, PF_PixelFormat_ARGB32);
}

TEST_F(Layers, ZeroAlphaColourSurvivesOnlyWhenAskedFor) {
    Image img(2, 1, Depth::Bits8);
    img.set_pixel(0, 0, 0, 9, 8, 7);
    img.set_pixel(1, 0, 255, 9, 8, 7);
    host.set_layer(0, Layer{img, {}});
    // Both passes use the same layer, cleared first and preserved second. Pixels cleared for the
    // first must not answer the second.
    for (bool preserve : {false, true}) {
        const Seen s = run(0, {0, 0, 2, 1}, {}, preserve);
        ASSERT_TRUE(s.world);
        const unsigned char* p = s.bytes.data();
        // Bytes run alpha, red, green, blue, so p[1] is the red of the first pixel and p[5] that
        // of the second.
        EXPECT_EQ(p[1], preserve ? 9 : 0) << "preserve " << preserve;
        EXPECT_EQ(p[5], 9);  // the opaque pixel keeps its colour either way
    }
}

TEST_F(Layers, HalfResolutionPixelsAreBoxAverages) {
    Image img(4, 2, Depth::Bits8);
    const double red[] = {0, 10, 20, 30, 40, 50, 60, 70};
    for (int i = 0; i < 8; ++i) img.set_pixel(i % 4, i / 4, 255, red[i], 0, 0);
    host.set_layer(0, Layer{img, {}});
    FrameRequest request;
    request.downsample_x = request.downsample_y = {1, 2};
    // The rectangle is in half-resolution pixels: {0, 0, 2, 1} covers the whole 4 × 2 image.
    const Seen s = run(0, {0, 0, 2, 1}, request);
    ASSERT_TRUE(s.world);
    const unsigned char* p = s.bytes.data();
    EXPECT_EQ(p[1], 25);
    EXPECT_EQ(p[5], 45);
}

TEST_F(Layers, RefusesWhatIsNotALayer) {
    host.set_layer(0, Layer{Labelled(4, 4), {}});
    // All three start at 0, the success code, so a callback that is not reached fails the checks
    // below.
    PF_Err not_layer = 0, past_end = 0, unknown_id = 0;
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            auto* pre = static_cast<PF_PreRenderExtra*>(extra);
            PF_CheckoutResult r{};
            not_layer =
                pre->cb->checkout_layer(in->effect_ref, testing::kAmount, 0, &pre->input->output_request, 0, 1, 24, &r);
            past_end = pre->cb->checkout_layer(in->effect_ref, 99, 1, &pre->input->output_request, 0, 1, 24, &r);
            pre->output->result_rect = pre->input->output_request.rect;
            // Pre-render reports success despite the refusals, so that the frame goes on to smart
            // render and id 0 can be tried there.
            return PF_Err_NONE;
        }
        if (cmd == PF_Cmd_SMART_RENDER) {
            PF_EffectWorld* w = nullptr;
            unknown_id = static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_layer_pixels(in->effect_ref, 0, &w);
            return PF_Err_NONE;
        }
        return kProbeUnhandled;
    });
    const FrameResult r = host.render({});
    EXPECT_EQ(not_layer, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(past_end, PF_Err_INVALID_INDEX);
    EXPECT_EQ(unknown_id, PF_Err_BAD_CALLBACK_PARAM) << "checkout 0 failed, so id 0 has no pixels";
    // Refused checkouts are recorded too, and a frame that had them doesn't count as balanced.
    EXPECT_EQ(r.checkouts.size(), 2u);
    EXPECT_FALSE(r.balanced());
}

TEST_F(Layers, OutputCoversTheResultRectangleAndStartsAsFilled) {
    host.set_layer(0, Layer{Labelled(40, 30), {}});
    on([&](PF_Cmd cmd, PF_InData*, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            static_cast<PF_PreRenderExtra*>(extra)->output->result_rect = {5, 6, 15, 10};
            return PF_Err_NONE;
        }
        if (cmd == PF_Cmd_SMART_RENDER) {
            return PF_Err_NONE;  // writes nothing
        }
        return kProbeUnhandled;
    });
    FrameRequest request;
    request.depth = Depth::Float32;
    // The fill is in channel order alpha, red, green, blue. The -1 and 7 lie outside 0 to 1 and
    // must survive, as a float output isn't clamped.
    request.output_fill = {0.5, 0.25, -1, 7};
    // The output is only made when the effect asks for it.
    FrameResult r = host.render(request);
    EXPECT_FALSE(r.had_output);

    // This handler replaces the one above and differs only in checking out the output, still
    // without writing to it. What the output holds afterwards is the host's fill.
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            static_cast<PF_PreRenderExtra*>(extra)->output->result_rect = {5, 6, 15, 10};
            return PF_Err_NONE;
        }
        if (cmd == PF_Cmd_SMART_RENDER) {
            PF_EffectWorld* w = nullptr;
            return static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(in->effect_ref, &w);
        }
        return kProbeUnhandled;
    });
    r = host.render(request);
    ASSERT_TRUE(r.had_output);
    // The output is as large as the result rectangle {5, 6, 15, 10}, so 10 × 4 with its origin at
    // (5, 6). Pixel (9, 3) below is its last one.
    EXPECT_EQ(r.origin_x, 5);
    EXPECT_EQ(r.origin_y, 6);
    EXPECT_EQ(r.output.width(), 10);
    EXPECT_EQ(r.output.height(), 4);
    EXPECT_EQ(r.output.get(9, 3, 0), 0.5);
    EXPECT_EQ(r.output.get(0, 0, 2), -1);
    EXPECT_EQ(r.output.get(0, 0, 3), 7);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();

    // The effect still asks for its output, but with this flag the frame must end without one and
    // without an error.
    request.no_output = true;
    r = host.render(request);
    EXPECT_FALSE(r.had_output);
    EXPECT_EQ(r.error, 0);
}

// A layer's pixels at the frame's depth and crop are made once and serve
// every later frame while the layer stays set; a new layer, or another
// depth or crop, gets pixels of its own.
TEST_F(Layers, PixelsMadeFromAStillLayerServeLaterFramesUntilItChanges) {
    Image img = Labelled(6, 5);
    // The zero alpha forces a changed copy of the crop, so the addresses compared below belong to
    // pixels the host made and not to the layer's own.
    img.set_pixel(2, 1, 0, 9, 8, 7);  // colour under zero alpha: the crop is cleared
    host.set_layer(0, Layer{img, {}});
    FrameRequest deep;
    deep.depth = Depth::Bits16;
    const Seen first = run(0, {1, 1, 5, 4}, deep);
    ASSERT_TRUE(first.world);
    // A second frame while a third is still open: both see the pixels the
    // first frame made.
    std::vector<const void*> data;
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            auto* pre = static_cast<PF_PreRenderExtra*>(extra);
            PF_RenderRequest req = pre->input->output_request;
            req.rect = {1, 1, 5, 4};
            PF_CheckoutResult r{};
            return pre->cb->checkout_layer(in->effect_ref, 0, 0, &req, 0, 1, 24, &r);
        }
        if (cmd == PF_Cmd_SMART_RENDER) {
            PF_EffectWorld* w = nullptr;
            const PF_Err err =
                static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_layer_pixels(in->effect_ref, 0, &w);
            // One address is added for each smart render, the open frame's first and the complete
            // frame's second.
            data.push_back(w ? w->data : nullptr);
            return err;
        }
        return kProbeUnhandled;
    });
    // This frame is driven by hand and left open after smart render, so the next render runs while
    // its checkout is still out.
    Frame open = host.frame(deep);
    open.pre_render();
    open.smart_render();
    EXPECT_EQ(host.render(deep).error, 0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0], first.copy.data) << "the same pixels, not made again";
    EXPECT_EQ(data[1], first.copy.data);
    uint16_t px[4];
    // The crop starts at (1, 1), so the second pixel of its first row, 8 bytes in, is layer pixel
    // (2, 1).
    std::memcpy(px, first.bytes.data() + 8, sizeof px);  // layer pixel (2, 1)
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 0) << "colour under zero alpha cleared";

    // Another crop and another depth are made for themselves.
    const Seen other_crop = run(0, {0, 0, 6, 5}, deep);
    EXPECT_NE(other_crop.copy.data, first.copy.data);
    EXPECT_EQ(other_crop.copy.width, 6);
    // The same crop at the default depth has four bytes a pixel, so bytes 1 and 5 are the reds of
    // the first two pixels.
    const Seen eight = run(0, {1, 1, 5, 4});
    ASSERT_TRUE(eight.world);
    EXPECT_EQ(eight.bytes[1], 1);  // red of layer pixel (1, 1)
    EXPECT_EQ(eight.bytes[5], 0);  // layer pixel (2, 1), cleared

    // A new layer's pixels show at once.
    Image changed = Labelled(6, 5);
    changed.set_pixel(1, 1, 255, 200, 100, 50);
    host.set_layer(0, Layer{changed, {}});
    const Seen after = run(0, {1, 1, 5, 4}, deep);
    ASSERT_TRUE(after.world);
    std::memcpy(px, after.bytes.data(), sizeof px);  // layer pixel (1, 1)
    // 200 / 255 * 32768 is 25700.39, stored as 25700. Pixels left from the old layer would show
    // red 1 there, which is 129 at 16 bits.
    EXPECT_EQ(px[1], static_cast<uint16_t>(200 / 255.0 * 32768 + 0.5));
    EXPECT_TRUE(last.balanced()) << last.accounting.describe();
}

// An output handed back is the memory the next frame of its size writes
// into, filled afresh.
TEST_F(Layers, AnOutputHandedBackIsReusedAndFilledAgain) {
    host.set_layer(0, Layer{Labelled(8, 6), {}});
    // The probe checks out the output and writes nothing, so each pixel read below comes from the
    // host's fill.
    on([&](PF_Cmd cmd, PF_InData* in, PF_OutData*, void* extra) -> PF_Err {
        if (cmd == PF_Cmd_SMART_PRE_RENDER) {
            auto* pre = static_cast<PF_PreRenderExtra*>(extra);
            pre->output->result_rect = pre->input->output_request.rect;
            return PF_Err_NONE;
        }
        if (cmd == PF_Cmd_SMART_RENDER) {
            PF_EffectWorld* w = nullptr;
            return static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(in->effect_ref, &w);
        }
        return kProbeUnhandled;
    });
    FrameRequest request;
    request.output_fill = {255, 1, 2, 3};
    FrameResult r = host.render(request);
    ASSERT_TRUE(r.had_output);
    // The address is taken before the image is moved away, to be compared with the next frame's.
    const unsigned char* memory = r.output.data();
    // Overwriting the pixels makes a missing refill visible: red would read 50 and not 1.
    r.output.fill(0, 50, 60, 70);  // the caller's own use of it
    host.recycle(std::move(r.output));
    r = host.render(request);
    ASSERT_TRUE(r.had_output);
    EXPECT_EQ(r.output.data(), memory);
    for (int32_t y = 0; y < r.output.height(); ++y)
        for (int32_t x = 0; x < r.output.width(); ++x) ASSERT_EQ(r.output.get(x, y, 1), 1) << x << "," << y;

    // Another size gets memory of its own.
    host.recycle(std::move(r.output));
    FrameRequest smaller = request;
    // A 4 × 4 region can't take over the 8 × 6 memory just handed back as it stands. The size and
    // the last pixel's blue, 3, show that the smaller output was made and filled for itself.
    smaller.region = Rect{0, 0, 4, 4};
    r = host.render(smaller);
    EXPECT_EQ(r.output.width(), 4);
    EXPECT_EQ(r.output.get(3, 3, 3), 3);
}

}  // namespace
}  // namespace velora::minihost
