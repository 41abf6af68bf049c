// The pool behind iterate_generic: every iteration exactly once, the first
// error returned only after every started call ended, nothing started after
// it, and thread indices that name one running thread each.
// Narrow a failure with --gtest_filter='PoolRuns.*' (or Pool).
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "minihost/thread_pool.h"

namespace velora::minihost {
namespace {

struct PoolCase {
    const char* name;
    int threads;
    int32_t count;
};

class PoolRuns : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolRuns, EveryIterationOnceWithDistinctLiveIndices) {
    const PoolCase& c = GetParam();
    ThreadPool pool(c.threads);
    std::vector<std::atomic<int>> hits(static_cast<size_t>(std::max(c.count, 0)));
    std::vector<std::atomic<int>> busy(static_cast<size_t>(pool.threads()));
    std::atomic<int> clashes{0}, bad_index{0};
    const int32_t err = pool.run(c.count, [&](int32_t thread, int32_t i) -> int32_t {
        if (thread < 0 || thread >= pool.threads()) {
            ++bad_index;
            return 0;
        }
        if (busy[static_cast<size_t>(thread)].fetch_add(1) != 0)
            ++clashes;  // two calls running under one index at once
        ++hits[static_cast<size_t>(i)];
        busy[static_cast<size_t>(thread)].fetch_sub(1);
        return 0;
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(bad_index.load(), 0);
    EXPECT_EQ(clashes.load(), 0);
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "iteration " << i;
}

const PoolCase kPoolCases[] = {
    {"one_thread", 1, 100},    {"four_threads", 4, 1000},         {"more_threads_than_rows", 8, 3}, {"no_rows", 4, 0},
    {"negative_count", 4, -5}, {"zero_threads_means_one", 0, 10}, {"many_rows", 6, 100000},
};
INSTANTIATE_TEST_SUITE_P(Pool, PoolRuns, ::testing::ValuesIn(kPoolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With as many rows as threads and every call waiting for all the others,
// the job can only finish if all threads run at once, one per index.
// The default is the cores the process may run on, as taskset or a container
// limits them, not every core of the machine.
TEST(Pool, DefaultThreadsFollowTheAllowedCores) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int limited = ThreadPool::default_threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(limited, 1);
    EXPECT_EQ(ThreadPool::default_threads(), CPU_COUNT(&before));
}

TEST(Pool, RunsAllThreadsAtOnceUnderIndicesZeroToN) {
    ThreadPool pool(4);
    std::atomic<int> arrived{0};
    std::vector<std::atomic<int>> seen(4);
    const int32_t err = pool.run(4, [&](int32_t thread, int32_t) -> int32_t {
        ++seen[static_cast<size_t>(thread)];
        ++arrived;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < 4)
            if (std::chrono::steady_clock::now() > deadline) return 99;
        return 0;
    });
    EXPECT_EQ(err, 0);
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
}

// Small jobs wake only some of the sleeping workers; every worker must still
// be reachable for the next job that needs them all at once, whichever
// workers the small jobs woke and in what order they went back to sleep.
TEST(Pool, SmallJobsLeaveEveryWorkerWakeableForALargeOne) {
    constexpr int kThreads = 6;
    ThreadPool pool(kThreads);
    for (int round = 0; round < 50; ++round) {
        for (int32_t rows = 1; rows < kThreads; ++rows)
            ASSERT_EQ(pool.run(rows, [](int32_t, int32_t) -> int32_t { return 0; }), 0);
        std::atomic<int> arrived{0};
        const int32_t err = pool.run(kThreads, [&](int32_t, int32_t) -> int32_t {
            ++arrived;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived.load() < kThreads)
                if (std::chrono::steady_clock::now() > deadline) return 99;
            return 0;
        });
        ASSERT_EQ(err, 0) << "round " << round;
    }
}

TEST(Pool, OneThreadStopsRightAfterTheFailingIteration) {
    ThreadPool pool(1);
    std::vector<int32_t> order;
    const int32_t err = pool.run(10, [&](int32_t thread, int32_t i) -> int32_t {
        EXPECT_EQ(thread, 0);
        order.push_back(i);
        return i == 4 ? 77 : 0;
    });
    EXPECT_EQ(err, 77);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// A slow call still running when another fails: run must wait for it, and
// return the first error, not a later one.
TEST(Pool, ReturnsTheFirstErrorAfterEveryStartedCallEnded) {
    ThreadPool pool(4);
    std::atomic<bool> slow_started{false}, slow_finished{false};
    std::atomic<int> started{0};
    const int32_t err = pool.run(2000, [&](int32_t, int32_t i) -> int32_t {
        ++started;
        if (i == 0) {
            slow_started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            slow_finished = true;
            return 0;
        }
        if (i == 1) {
            while (!slow_started.load()) std::this_thread::yield();
            return 5;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return i > 1 ? 6 : 0;  // later failures do not replace the first
    });
    EXPECT_TRUE(slow_finished.load());
    EXPECT_TRUE(err == 5 || err == 6);
    EXPECT_LT(started.load(), 2000) << "iterations kept being handed out after an error";
}

TEST(Pool, ErrorsStopTheHandingOut) {
    ThreadPool pool(4);
    std::atomic<int> started{0};
    const int32_t err = pool.run(100000, [&](int32_t, int32_t i) -> int32_t {
        ++started;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return i == 10 ? 3 : 0;
    });
    EXPECT_EQ(err, 3);
    EXPECT_LT(started.load(), 50000);
}

TEST(Pool, AnExceptionCountsAsAnError) {
    ThreadPool pool(3);
    const int32_t err = pool.run(50, [&](int32_t, int32_t i) -> int32_t {
        if (i == 7) throw std::runtime_error("row 7");
        return 0;
    });
    EXPECT_EQ(err, ThreadPool::kExceptionError);
}

// Jobs from several frames at once share the workers; each still sees every
// iteration once and its own index 0.
TEST(Pool, ConcurrentJobsKeepTheirOwnIterationsAndIndices) {
    ThreadPool pool(4);
    constexpr int kJobs = 6;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int j = 0; j < kJobs; ++j)
        callers.emplace_back([&, j] {
            for (int rep = 0; rep < 20; ++rep) {
                std::vector<std::atomic<int>> hits(500);
                std::vector<std::atomic<int>> busy(4);
                const int32_t err = pool.run(500, [&](int32_t thread, int32_t i) -> int32_t {
                    if (busy[static_cast<size_t>(thread)].fetch_add(1) != 0) ++failures;
                    ++hits[static_cast<size_t>(i)];
                    busy[static_cast<size_t>(thread)].fetch_sub(1);
                    return 0;
                });
                if (err != 0) ++failures;
                for (auto& h : hits)
                    if (h.load() != 1) ++failures;
            }
            (void)j;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A call may itself iterate (a nested job); the caller takes part, so this
// finishes even when every worker is busy.
TEST(Pool, NestedJobsFinish) {
    ThreadPool pool(3);
    std::atomic<int> inner{0};
    const int32_t err = pool.run(6, [&](int32_t, int32_t) -> int32_t {
        return pool.run(10, [&](int32_t, int32_t) -> int32_t {
            ++inner;
            return 0;
        });
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(inner.load(), 60);
}

}  // namespace
}  // namespace velora::minihost
