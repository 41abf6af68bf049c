// The pixel shader over a whole 1920 x 1080 frame on one thread, per depth and
// configuration: the cost of the per-pixel path without any host around it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/pixel_shader.h"
#include "core/shader.h"
#include "sampling/mip_chain.h"

namespace {

using namespace velora;

constexpr int kW = 1920, kH = 1080;

// An interleaved four-channel image that owns its bytes. The view points into them, so a copied
// Buffer would have a view of the original's memory, not its own.
struct Buffer {
    std::vector<unsigned char> bytes;
    PixelView view;
    Buffer(int w, int h, PixelDepth d) {
        const int64_t c = channel_size(d);
        bytes.assign(static_cast<size_t>(w) * h * 4 * c, 0);
        view.data = bytes.data();
        view.row_bytes = static_cast<int64_t>(w) * 4 * c;
        view.width = w;
        view.height = h;
        view.depth = d;
    }
    // Stores v in the buffer's own depth. Integer depths cap it at 1 and round to nearest: 0.5
    // becomes 128 at 8 bits and 16384 at 16 bits, where full scale is 32768. Negative values are
    // not clamped, and x, y and ch are not checked.
    void set(int x, int y, int ch, float v) {
        unsigned char* p =
            bytes.data() + y * view.row_bytes + (static_cast<int64_t>(x) * 4 + ch) * channel_size(view.depth);
        if (view.depth == PixelDepth::Float32) {
            std::memcpy(p, &v, 4);
        } else if (view.depth == PixelDepth::Bits16) {
            const uint16_t s = static_cast<uint16_t>(std::min(v, 1.0f) * 32768.0f + 0.5f);
            std::memcpy(p, &s, 2);
        } else {
            *p = static_cast<unsigned char>(std::min(v, 1.0f) * 255.0f + 0.5f);
        }
    }
    // One channel seen as a plane without copying: it starts ch channels in and steps over four.
    // At 16 bits, channel 2 starts at byte 4 and steps by 8.
    PlaneView plane(int ch) const {
        PlaneView p;
        const int64_t c = channel_size(view.depth);
        p.data = view.data + ch * c;
        p.pixel_stride = 4 * c;
        p.row_bytes = view.row_bytes;
        p.width = view.width;
        p.height = view.height;
        p.depth = view.depth;
        return p;
    }
};

// A screen in perspective covering the middle of the frame, premultiplied,
// with box-filtered edges; and a detailed test card.
struct Scene {
    Buffer pass, card;
    MipChain chain;
    explicit Scene(PixelDepth d) : pass(kW, kH, d), card(kW, kH, d) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Positions are taken at pixel centres. The screen spans 0.2 to 0.8 of the width
                // and 0.15 to 0.85 of the height.
                const double sx = (x + 0.5) / kW, sy = (y + 0.5) / kH;
                const double u = (sx - 0.2) / 0.6, v = (sy - 0.15) / 0.7;
                // The divisor runs from about 0.67 to 1.33 across the frame, so it cannot reach
                // zero. It makes U uneven: u = 0.5 stays 0.5, while u = 1 gives 1 / 1.2, about
                // 0.83.
                const double w = 1.0 + 0.4 * (u - 0.5);
                const double uu = u / w, vv = 1.0 - v;
                const double m = (u >= 0 && u <= 1 && v >= 0 && v <= 1) ? 1.0 : 0.0;
                pass.set(x, y, 0, static_cast<float>(m));
                pass.set(x, y, 1, static_cast<float>(uu * m));
                pass.set(x, y, 2, static_cast<float>(vv * m));
                pass.set(x, y, 3, static_cast<float>(m));
                card.set(x, y, 0, 1.0f);
                card.set(x, y, 1, ((x / 8 + y / 8) & 1) ? 0.9f : 0.1f);
                // The ramps wrap every few dozen pixels: x = 36 gives 252/255 and x = 37 gives
                // 3/255, so the card has sharp jumps as well as slopes.
                card.set(x, y, 2, static_cast<float>((x * 7 % 256) / 255.0));
                card.set(x, y, 3, static_cast<float>((y * 3 % 256) / 255.0));
            }
    }
    UVSource source() const {
        UVSource s;
        s.u = pass.plane(1);
        s.v = pass.plane(2);
        s.mask = pass.plane(3);
        return s;
    }
    // The result points into this scene's card and chain, so the scene must outlive it. Each call
    // with mip set rebuilds that one shared chain.
    Texture texture(bool mip) {
        Texture t;
        // Assigns only the PixelView part of the texture; the extents and mips are set separately.
        static_cast<PixelView&>(t) = card.view;
        t.extent_x = kW;
        t.extent_y = kH;
        if (mip) {
            chain.build(t);
            t.mips = &chain;
        }
        return t;
    }
};

// One decoding serves all three shader parameters, which holds because Scene makes the pass and
// the card at the same depth.
template <Decode D>
void run_fixed(const UVSource& src, const Texture& tex, const Settings& s, float& acc) {
    const detail::PixelShader<D, D, D> shader(src, tex, s);
    for (int y = 0; y < kH; ++y) shader.shade_span(0, kW, y, [&](int32_t, const Rgba& c) { acc += c.a; });
}

// fixed: the shader made once with the decodings fixed, as the row renderer
// uses it; otherwise velora::shade_pixel per pixel.
void run(benchmark::State& state, PixelDepth d, int samples, Filter f, bool fixed) {
    // One scene per depth, made on first use and kept until the process ends, so benchmarks of the
    // same depth share it. The depth's enum value is the index and must stay below 3.
    static Scene* scenes[3] = {};
    Scene*& scene = scenes[static_cast<int>(d)];
    if (!scene) scene = new Scene(d);
    const UVSource src = scene->source();
    const Texture tex = scene->texture(f == Filter::Mipmap);
    Settings s;
    s.samples = samples;
    s.filter = f;
    for (auto _ : state) {
        // Summing the alphas and handing the total to DoNotOptimize keeps the compiler from
        // dropping the shading as unused work.
        float acc = 0;
        if (!fixed) {
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) acc += shade_pixel(src, tex, s, x, y).a;
        } else if (d == PixelDepth::Bits8) {
            run_fixed<Decode::Bits8>(src, tex, s, acc);
        } else if (d == PixelDepth::Bits16) {
            run_fixed<Decode::Bits16>(src, tex, s, acc);
        } else {
            run_fixed<Decode::Float32>(src, tex, s, acc);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Each use registers a pair that differs only in the last argument, so the two paths can be
// compared on equal work: b8_s1_bilinear gives b8_s1_bilinear_reference and b8_s1_bilinear_fixed.
// The final semicolon is left to the caller.
#define SHADE_BENCH(name, depth, samples, filter)                                               \
    BENCHMARK_CAPTURE(run, name##_reference, PixelDepth::depth, samples, Filter::filter, false) \
        ->Unit(benchmark::kMillisecond);                                                        \
    BENCHMARK_CAPTURE(run, name##_fixed, PixelDepth::depth, samples, Filter::filter, true)      \
        ->Unit(benchmark::kMillisecond)

SHADE_BENCH(b8_s1_bilinear, Bits8, 1, Bilinear);
SHADE_BENCH(f32_s1_bilinear, Float32, 1, Bilinear);
SHADE_BENCH(b8_s1_nearest, Bits8, 1, Nearest);
SHADE_BENCH(b8_s3_bilinear, Bits8, 3, Bilinear);
SHADE_BENCH(f32_s3_bilinear, Float32, 3, Bilinear);
SHADE_BENCH(b8_s1_mipmap, Bits8, 1, Mipmap);

}  // namespace
