// Cost of one job on minihost's pool, the stand-in for the host's threads:
// a job of `rows` iterations of about a microsecond each, as the rows of a
// small frame are, on `threads` threads. What the job costs beyond
// rows / threads microseconds is the pool's hand-out, wake-up and join;
// the CPU column counts every thread of the process, spinning included.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "minihost/thread_pool.h"

namespace {

// About a microsecond of arithmetic that the compiler cannot drop.
int32_t Row(int32_t i) {
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
    for (int k = 0; k < 400; ++k) x = x * 1664525u + 1013904223u;
    benchmark::DoNotOptimize(x);
    return 0;
}

void BM_PoolJob(benchmark::State& state) {
    velora::minihost::ThreadPool pool(static_cast<int>(state.range(0)));
    const auto rows = static_cast<int32_t>(state.range(1));
    for (auto _ : state) pool.run(rows, [](int32_t, int32_t i) { return Row(i); });
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_PoolJob)
    ->ArgNames({"threads", "rows"})
    ->ArgsProduct({{1, 4, velora::minihost::ThreadPool::default_threads()}, {4, 64, 1080}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Jobs back to back with a little serial work between them, as one frame's
// passes are (a level of a chain, then the rows that read it).
void BM_PoolJobsWithGaps(benchmark::State& state) {
    velora::minihost::ThreadPool pool(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (int j = 0; j < 8; ++j) {
            for (int k = 0; k < 20; ++k) Row(k);  // ~20 us on the calling thread alone
            pool.run(270, [](int32_t, int32_t i) { return Row(i); });
        }
}
BENCHMARK(BM_PoolJobsWithGaps)
    ->ArgName("threads")
    ->Arg(velora::minihost::ThreadPool::default_threads())
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
