// The grain cleaner's passes over a full-HD region on one thread: prepare,
// seed, median and fit, each alone, and all three together, at radius 2 and 8;
// all three with the vector lanes off (the scalar passes); and a render's
// banded run, its preparation included, on a fresh cleaner each time as a
// render has.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/lane_targets.h"
#include "grain/grain_cleaner.h"
#include "grain/grain_lanes.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// A float ARGB host buffer holding a grainy UV ramp under a mask that covers
// most of the frame, with a soft rim, so all branches of the passes run.
struct Scene {
    std::vector<float> argb;
    velora::UVSource source;

    Scene() : argb(static_cast<std::size_t>(kWidth) * kHeight * 4) {
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
                const float noise = static_cast<float>(h % 1000u) / 1000.0f - 0.5f;
                const double ex = (x - 960.0) / 900.0, ey = (y - 540.0) / 500.0;
                const double d = ex * ex + ey * ey;
                const float m = d < 0.95 ? 1.0f : (d < 1.0 ? 0.5f : 0.0f);
                float* p = &argb[(static_cast<std::size_t>(y) * kWidth + x) * 4];
                p[0] = 1.0f;
                p[1] = (static_cast<float>(x) / kWidth + 0.002f * noise) * m;
                p[2] = (1.0f - static_cast<float>(y) / kHeight + 0.002f * noise) * m;
                p[3] = m;
            }
        }
        const auto* base = reinterpret_cast<const unsigned char*>(argb.data());
        for (int k = 0; k < 3; ++k) {
            velora::PlaneView& plane = k == 0 ? source.u : (k == 1 ? source.v : source.mask);
            plane.data = base + 4 * (k + 1);
            plane.pixel_stride = 16;
            plane.row_bytes = 16 * static_cast<int64_t>(kWidth);
            plane.width = kWidth;
            plane.height = kHeight;
            plane.depth = velora::PixelDepth::Float32;
        }
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

enum Stage { kPrepare, kSeed, kMedian, kFit, kAll, kAllScalar };

void run_stage(velora::GrainCleaner& g, Stage stage) {
    const bool all = stage == kAll || stage == kAllScalar;
    if (stage == kSeed || all)
        for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
    if (stage == kMedian || all)
        for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
    if (stage == kFit || all)
        for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
}

template <Stage S>
void BM_Grain(benchmark::State& state) {
    const int32_t radius = static_cast<int32_t>(state.range(0));
    velora::GrainCleaner g;
    g.prepare(scene().source, velora::Settings{}, radius, 0, 0, kWidth, kHeight);
    // The passes before the one measured, once.
    if (S == kMedian || S == kFit) run_stage(g, kSeed);
    if (S == kFit) run_stage(g, kMedian);
    if (S == kAllScalar)
        velora::detail::force_lane_target(velora::detail::LaneFamily::Grain, -1);  // no such set: the lanes are off
    for (auto _ : state) {
        if (S == kPrepare) g.prepare(scene().source, velora::Settings{}, radius, 0, 0, kWidth, kHeight);
        else run_stage(g, S);
        benchmark::DoNotOptimize(g.clean_u.data());
        benchmark::ClobberMemory();
    }
    if (S == kAllScalar) velora::detail::force_lane_target(velora::detail::LaneFamily::Grain, 0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void BM_Bands(benchmark::State& state) {
    const int32_t radius = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        velora::GrainCleaner g;
        g.prepare_bands(scene().source, velora::Settings{}, radius, 0, 0, kWidth, kHeight);
        for (int32_t b = 0; b < g.bands; ++b) g.clean_band(b, 0);
        benchmark::DoNotOptimize(g.clean_u.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

BENCHMARK(BM_Bands)->Name("Bands")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Grain, kPrepare)->Name("Prepare")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Grain, kSeed)->Name("SeedPass")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Grain, kMedian)->Name("MedianPass")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Grain, kFit)->Name("FitPass")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Grain, kAll)->Name("AllPasses")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Grain, kAllScalar)->Name("AllPassesScalar")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
