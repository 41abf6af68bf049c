// The benchmark's pool must run every task exactly once and return only when
// all are done, across resizes; the ThreadSanitizer run checks its handover.
// Narrow a failure with --gtest_filter='WorkerPool.*'.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "bench/frame/worker_pool.h"

namespace velora::bench {
namespace {

TEST(WorkerPool, RunsEveryTaskOnceAtAnyThreadCount) {
    WorkerPool pool(1);
    for (unsigned threads : {1u, 2u, 7u, 3u}) {
        pool.resize(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
            std::vector<std::atomic<int>> hits(count);
            pool.run(count, [&](size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, task " << i;
        }
    }
}

}  // namespace
}  // namespace velora::bench
