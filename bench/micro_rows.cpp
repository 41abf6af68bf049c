// The row renderer over a whole 1920 x 1080 frame on one thread, as smart
// render runs it (the frame bench's screen and test card, the UV pass as float
// channels), at every instruction set the lanes run on and with the lanes
// turned off: the cost of the rows without any host around them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/lane_targets.h"
#include "bench/frame/scene.h"
#include "core/row_renderer.h"
#include "lanes/lanes.h"
#include "sampling/mip_chain.h"

namespace {

using namespace velora;

struct Frame {
    bench::UVPass pass = bench::make_uv_pass(1920, 1080);
    bench::TestCard card = bench::make_test_card(1920, 1080);
};

// Built on the first call and shared by all the benchmarks here, so the pass and card are made
// once, before any timed loop.
Frame& frame() {
    static Frame f;
    return f;
}

// The view borrows the vector's memory, so the vector must outlive it and keep its size. Strides
// are in bytes: 4 per float, and 7680 per row at a width of 1920.
PlaneView float_plane(const std::vector<float>& values, int32_t w, int32_t h) {
    PlaneView p;
    p.data = reinterpret_cast<const unsigned char*>(values.data());
    p.pixel_stride = 4;
    p.row_bytes = 4LL * w;
    p.width = w;
    p.height = h;
    p.depth = PixelDepth::Float32;
    return p;
}

void run(benchmark::State& state, PixelDepth depth, int samples, Filter filter, int64_t target, int threads) {
    const Frame& f = frame();
    const int32_t w = f.pass.width, h = f.pass.height;
    UVSource source;
    source.u = float_plane(f.pass.u, w, h);
    source.v = float_plane(f.pass.v, w, h);
    source.mask = float_plane(f.pass.mask, w, h);

    Texture texture;
    texture.data = depth == PixelDepth::Float32 ? reinterpret_cast<const unsigned char*>(f.card.argb32.data())
                                                : f.card.argb8.data();
    texture.depth = depth;
    texture.row_bytes = static_cast<int64_t>(f.card.width) * 4 * channel_size(depth);
    texture.width = f.card.width;
    texture.height = f.card.height;
    texture.extent_x = f.card.width;
    texture.extent_y = f.card.height;
    MipChain chain;
    if (filter == Filter::Mipmap) {
        chain.build(texture);
        texture.mips = &chain;
    }

    Settings s;
    s.samples = samples;
    s.filter = filter;
    s.outside = Outside::Black;

    const int64_t channel = channel_size(depth);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4 * channel);
    RowJob job;
    job.output.data = out.data();
    job.output.row_bytes = w * 4 * channel;
    job.output.width = w;
    job.output.depth = depth;
    job.source = &source;
    job.texture = &texture;
    job.settings = &s;

    detail::force_lane_target(detail::LaneFamily::Shading, target);
    for (auto _ : state) {
        if (threads <= 1) {
            for (int32_t row = 0; row < h; ++row) render_row(job, row);
        } else {
            // Bands of rows handed out in order to a few threads, as a host
            // splits a frame: the rows compete for the memory bus.
            constexpr int32_t kBand = 8;
            std::atomic<int32_t> next{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    for (int32_t r0; (r0 = next.fetch_add(kBand)) < h;)
                        for (int32_t row = r0; row < std::min(h, r0 + kBand); ++row) render_row(job, row);
                });
            for (std::thread& t : pool) t.join();
        }
        benchmark::DoNotOptimize(out.data());
    }
    detail::force_lane_target(detail::LaneFamily::Shading, 0);
    state.SetItemsProcessed(state.iterations() * w * h);
}

struct Config {
    const char* name;
    PixelDepth depth;
    int samples;
    Filter filter;
};

const Config kConfigs[] = {
    {"bilinear-8", PixelDepth::Bits8, 1, Filter::Bilinear}, {"bilinear-32", PixelDepth::Float32, 1, Filter::Bilinear},
    {"nearest-8", PixelDepth::Bits8, 1, Filter::Nearest},   {"nearest-32", PixelDepth::Float32, 1, Filter::Nearest},
    {"3x3-8", PixelDepth::Bits8, 3, Filter::Bilinear},      {"3x3-32", PixelDepth::Float32, 3, Filter::Bilinear},
    {"mipmap-8", PixelDepth::Bits8, 1, Filter::Mipmap},     {"mipmap-32", PixelDepth::Float32, 1, Filter::Mipmap},
    {"3x3-mipmap-8", PixelDepth::Bits8, 3, Filter::Mipmap}, {"3x3-mipmap-32", PixelDepth::Float32, 3, Filter::Mipmap},
};

// Registered at start-up: the instruction sets are known only at run time.
const bool kRegistered = [] {
    std::vector<int64_t> targets = detail::lane_targets(detail::LaneFamily::Shading);
    targets.push_back(-1);
    for (const Config& c : kConfigs)
        for (int64_t t : targets) {
            const std::string name =
                std::string("rows/") + c.name + "/" + (t == -1 ? "scalar" : detail::lane_target_name(t));
            benchmark::RegisterBenchmark(name.c_str(), [c, t](benchmark::State& st) {
                run(st, c.depth, c.samples, c.filter, t, 1);
            })->Unit(benchmark::kMillisecond);
        }
    // The best instruction set on four threads, where the frame's memory
    // traffic rather than its arithmetic sets the pace.
    for (const Config& c : kConfigs) {
        const int64_t best = targets.front();  // best first; -1 alone where the lanes have no set
        const std::string name =
            std::string("rows/") + c.name + "/" + (best == -1 ? "scalar" : detail::lane_target_name(best)) + "/t4";
        benchmark::RegisterBenchmark(
            name.c_str(), [c, best](benchmark::State& st) { run(st, c.depth, c.samples, c.filter, best, 4); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
