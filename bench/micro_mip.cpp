// Cost of the mip chain build on a full HD texture, and of one mipmapped
// lookup at 1, 4 and 16 probes (each probe blending two levels).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/settings.h"
#include "base/views.h"
#include "sampling/mip_chain.h"
#include "sampling/mip_lookup.h"

namespace {

using velora::PixelDepth;

// An opaque-ish noise texture in host layout (A, R, G, B) at a depth.
struct HostTexture {
    std::vector<unsigned char> bytes;
    velora::Texture texture;

    HostTexture(int32_t w, int32_t h, PixelDepth d) {
        const int64_t c = velora::channel_size(d);
        const int64_t row = w * 4 * c;
        bytes.resize(static_cast<size_t>(row * h));
        uint32_t state = 12345;
        for (auto& b : bytes) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(state >> 24);
        }
        if (d == PixelDepth::Float32) {
            // Reinterpreting random bytes as floats would give NaNs; store
            // values in 0..1 instead.
            auto* f = reinterpret_cast<float*>(bytes.data());
            for (int64_t i = 0; i < static_cast<int64_t>(w) * h * 4; ++i) f[i] = (i * 2654435761u % 1000) / 999.0f;
        }
        texture.data = bytes.data();
        texture.row_bytes = row;
        texture.width = w;
        texture.height = h;
        texture.depth = d;
        texture.extent_x = w;
        texture.extent_y = h;
    }
};

void BM_MipChainBuild(benchmark::State& state) {
    const auto depth = static_cast<PixelDepth>(state.range(0));
    const HostTexture tex(1920, 1080, depth);
    velora::MipChain chain;
    for (auto _ : state) {
        chain.build(tex.texture);
        benchmark::DoNotOptimize(chain.levels.data());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);  // source texels
}
BENCHMARK(BM_MipChainBuild)
    ->ArgName("depth")
    ->Arg(static_cast<int>(PixelDepth::Bits8))
    ->Arg(static_cast<int>(PixelDepth::Bits16))
    ->Arg(static_cast<int>(PixelDepth::Float32))
    ->Unit(benchmark::kMillisecond);

// Footprints whose major axis is `probes` times the minor one, the minor one
// 3 texels (level of detail log2 3: two levels blended per probe).
void BM_SampleTextureMip(benchmark::State& state) {
    const auto probes = static_cast<double>(state.range(0));
    HostTexture tex(1920, 1080, PixelDepth::Bits8);
    velora::MipChain chain;
    chain.build(tex.texture);
    tex.texture.mips = &chain;
    velora::Settings s;
    s.filter = velora::Filter::Mipmap;
    s.outside = velora::Outside::Repeat;
    const double minor = 3.0, major = 3.0 * probes;
    // Walk the texture in rows, as a render over a screen would.
    int32_t x = 0, y = 0;
    for (auto _ : state) {
        const double u = (x + 0.5) / 1920.0, v = (y + 0.5) / 1080.0;
        if (++x == 1920) {
            x = 0;
            y = (y + 7) % 1080;
        }
        benchmark::DoNotOptimize(
            velora::sample_texture_mip(tex.texture, s, u, v, major * 0.8, major * 0.6, -minor * 0.6, minor * 0.8));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleTextureMip)->ArgName("probes")->Arg(1)->Arg(4)->Arg(16);

}  // namespace
