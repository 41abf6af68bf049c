// The real effect through minihost, frame by frame: whatever the effect
// computes, the host must give it the same pixels however the frame is cut
// into regions, however many threads run the rows and however many frames
// render at once.
// Narrow a failure with --gtest_filter='RealModuleDepths.*' (or RealModule).
#include <gtest/gtest.h>

#include <thread>

#include "minihost/minihost.h"

#ifdef VELORA_MODULE_PATH

namespace velora::minihost {
namespace {

class RealModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host.open(VELORA_MODULE_PATH), "");
        // A UV pass as the input's own pixels: U across, V down, full mask.
        Image uv(kW, kH, Depth::Float32);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) uv.set_pixel(x, y, 1.0, (x + 0.5) / kW, (y + 0.5) / kH, 1.0);
        host.set_layer(0, Layer{uv, {}});
        Image tex(8, 8, Depth::Bits8);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) tex.set_pixel(x, y, 255, 30 * x, 30 * y, 100);
        const int32_t texture = host.find_param("Texture layer");
        ASSERT_GT(texture, 0);
        host.set_layer(texture, Layer{tex, {}});
        ASSERT_EQ(host.set_choice(host.find_param("UV source"), "Layer pixels"), PF_Err_NONE);
    }

    FrameResult render(Depth depth, std::optional<Rect> region = std::nullopt) {
        FrameRequest request;
        request.depth = depth;
        request.region = region;
        request.output_fill = {1, 2, 3, 4};
        return host.render(request);
    }

    static constexpr int32_t kW = 24;
    static constexpr int32_t kH = 18;
    Host host;
};

class RealModuleDepths : public RealModule, public ::testing::WithParamInterface<Depth> {};

TEST_P(RealModuleDepths, RendersAWholeFrameAndGivesEverythingBack) {
    const FrameResult r = render(GetParam());
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
    ASSERT_TRUE(r.had_output);
    EXPECT_EQ(r.output.width(), kW);
    EXPECT_EQ(r.output.height(), kH);
    EXPECT_EQ(r.output.depth(), GetParam());
    // Fully covered and an opaque texture: the effect wrote opaque pixels
    // over the host's fill.
    EXPECT_EQ(r.output.get(kW / 2, kH / 2, 0), white(GetParam()));
}

// Tiles of one frame, each rendered as its own region, put together give
// the pixels of the frame rendered whole.
TEST_P(RealModuleDepths, TilesMatchTheWholeFrame) {
    const FrameResult whole = render(GetParam());
    ASSERT_EQ(whole.error, 0);
    Image joined(kW, kH, GetParam());
    for (const Rect tile : {Rect{0, 0, 10, 7}, Rect{10, 0, kW, 7}, Rect{0, 7, 13, kH}, Rect{13, 7, kW, kH}}) {
        const FrameResult part = render(GetParam(), tile);
        ASSERT_EQ(part.error, 0);
        ASSERT_EQ(part.origin_x, tile.left);
        ASSERT_EQ(part.origin_y, tile.top);
        ASSERT_EQ(part.output.width(), tile.width());
        for (int32_t y = 0; y < part.output.height(); ++y)
            for (int32_t x = 0; x < part.output.width(); ++x)
                for (int c = 0; c < 4; ++c) joined.set(tile.left + x, tile.top + y, c, part.output.get(x, y, c));
    }
    EXPECT_TRUE(joined.same_pixels(whole.output));
}

INSTANTIATE_TEST_SUITE_P(Depths, RealModuleDepths, ::testing::Values(Depth::Bits8, Depth::Bits16, Depth::Float32),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "bit"; });

// The same UV pass offered as the input's named float channels instead of
// its pixels gives the same picture.
TEST_F(RealModule, ChannelsCarryThePassLikePixels) {
    const FrameResult from_pixels = render(Depth::Float32);
    Layer input = *host.layer(0);
    for (const auto& [name, c] : {std::pair{"R", 1}, std::pair{"G", 2}, std::pair{"B", 3}}) {
        Channel ch = Channel::make(name, kW, kH);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) ch.at(x, y) = static_cast<float>(input.pixels().get(x, y, c));
        input.channels.push_back(ch);
    }
    host.set_layer(0, input);
    ASSERT_EQ(host.set_choice(host.find_param("UV source"), "EXR channels (R, G, B)"), PF_Err_NONE);
    const FrameResult from_channels = render(Depth::Float32);
    ASSERT_EQ(from_channels.error, 0);
    EXPECT_TRUE(from_channels.balanced()) << from_channels.accounting.describe();
    EXPECT_EQ(from_channels.accounting.lent_count(Loan::Channel), 3);
    EXPECT_TRUE(from_channels.output.same_pixels(from_pixels.output));
}

// Rows with slack at their ends, as many hosts' buffers have, change no pixel.
TEST_F(RealModule, PaddedRowsGiveTheSamePixels) {
    const FrameResult packed = render(Depth::Bits16);
    FrameRequest request;
    request.depth = Depth::Bits16;
    request.output_fill = {1, 2, 3, 4};
    request.row_padding = 5;
    const FrameResult padded = host.render(request);
    ASSERT_EQ(padded.error, 0);
    EXPECT_EQ(padded.output.row_padding(), 5);
    EXPECT_TRUE(padded.output.cropped({0, 0, kW, kH}, 0).same_pixels(packed.output));
}

TEST_F(RealModule, SameOutputOnOneThreadAndOnAll) {
    host.set_threads(1);
    const FrameResult one = render(Depth::Float32);
    host.set_threads(ThreadPool::default_threads());
    const FrameResult all = render(Depth::Float32);
    ASSERT_EQ(one.error, 0);
    EXPECT_TRUE(one.output.same_pixels(all.output));
}

TEST_F(RealModule, FramesRenderingAtOnceMatchOneAtATime) {
    const FrameResult alone = render(Depth::Bits16);
    std::vector<FrameResult> results(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = render(Depth::Bits16); });
    for (auto& t : threads) t.join();
    for (const FrameResult& r : results) {
        EXPECT_EQ(r.error, 0);
        EXPECT_TRUE(r.balanced());
        EXPECT_TRUE(r.output.same_pixels(alone.output));
    }
}

TEST_F(RealModule, HalfResolutionGivesAHalfSizeOutput) {
    FrameRequest request;
    request.downsample_x = request.downsample_y = {1, 2};
    const FrameResult r = host.render(request);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.output.width(), kW / 2);
    EXPECT_EQ(r.output.height(), kH / 2);
    EXPECT_TRUE(r.balanced()) << r.accounting.describe();
}

}  // namespace
}  // namespace velora::minihost

#endif
