// Cost of one elliptical lookup beside one mipmapped lookup of the same
// footprint: minor axis `minor` texels, major axis `aniso` times longer, at
// 37 degrees, walked over the texture in rows as a render would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/settings.h"
#include "base/views.h"
#include "sampling/ewa_lookup.h"
#include "sampling/mip_chain.h"
#include "sampling/mip_lookup.h"

namespace {

using velora::PixelDepth;

// An 8-bit noise texture in host layout (A, R, G, B) with its chain.
struct NoiseTexture {
    std::vector<unsigned char> bytes;
    velora::Texture texture;
    velora::MipChain chain;

    NoiseTexture(int32_t w, int32_t h) {
        bytes.resize(static_cast<size_t>(w) * h * 4);
        uint32_t state = 12345;
        for (auto& b : bytes) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(state >> 24);
        }
        texture.data = bytes.data();
        texture.row_bytes = static_cast<int64_t>(w) * 4;
        texture.width = w;
        texture.height = h;
        texture.depth = PixelDepth::Bits8;
        texture.extent_x = w;
        texture.extent_y = h;
        chain.build(texture);
        texture.mips = &chain;
    }
};

template <velora::Filter F>
void BM_Lookup(benchmark::State& state) {
    static const NoiseTexture tex(1920, 1080);
    const double minor = state.range(0) / 10.0, major = minor * state.range(1);
    velora::Settings s;
    s.filter = F;
    s.outside = velora::Outside::Repeat;
    int32_t x = 0, y = 0;
    int64_t texels = 0;
    for (auto _ : state) {
        const double u = (x + 0.5) / 1920.0, v = (y + 0.5) / 1080.0;
        if (++x == 1920) {
            x = 0;
            y = (y + 7) % 1080;
        }
        const double ax = major * 0.8, ay = major * 0.6, bx = -minor * 0.6, by = minor * 0.8;
        if constexpr (F == velora::Filter::Elliptical) {
            velora::EwaStats st;
            benchmark::DoNotOptimize(velora::sample_texture_ewa(tex.texture, s, u, v, ax, ay, bx, by, &st));
            texels += st.texels;
        } else {
            benchmark::DoNotOptimize(velora::sample_texture_mip(tex.texture, s, u, v, ax, ay, bx, by));
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (F == velora::Filter::Elliptical)
        state.counters["texels"] = benchmark::Counter(static_cast<double>(texels) / state.iterations());
}

// Arguments: minor axis in tenths of a texel, anisotropy.
void Footprints(benchmark::internal::Benchmark* b) {
    b->ArgNames({"minor10", "aniso"});
    // 3 and 6 tenths: magnified footprints, which the tent sums read (three
    // of them, the footprint being turned); 15 on, the elliptical average.
    for (int64_t minor : {3, 6, 15, 30, 80})
        for (int64_t aniso : {1, 4, 16}) b->Args({minor, aniso});
}
BENCHMARK(BM_Lookup<velora::Filter::Mipmap>)->Apply(Footprints);
BENCHMARK(BM_Lookup<velora::Filter::Elliptical>)->Apply(Footprints);

}  // namespace
