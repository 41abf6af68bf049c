// The persistent worker threads behind the host's iterate_generic. One job
// hands its iterations out one at a time from an atomic counter, so a slow row
// never holds up the rest, and stops handing them out at the first error. A
// job wakes only as many sleeping workers as it has thread indices to give
// (one fewer than min(threads, count)): a job of a few rows does not pay for
// waking every core.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velora::minihost {

class ThreadPool {
public:
    // The per-iteration call, in the host API's generic-iteration shape:
    // refcon, thread index, iteration index, iteration count; 0 = no error.
    using Body = int32_t (*)(void* refcon, int32_t thread_index, int32_t iteration, int32_t count);

    // The error an exception escaping a call is reported as (the host API's
    // "internal structure damaged"): a host cannot let it cross its threads.
    static constexpr int32_t kExceptionError = 512;

    // `threads` callers take part in every job: the calling thread as index 0
    // and threads − 1 persistent workers as 1 .. threads − 1. Values below 1
    // mean one. Where the system cannot start them all, the pool has fewer
    // (threads() says how many).
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return threads_; }

    // Calls body for every iteration 0 .. count − 1, each once, spread over up
    // to threads() threads, each thread index held by one thread at a time
    // within the job. After the first non-zero result no further iteration
    // starts; run returns once every started call has returned, with that
    // first result (0 when every call succeeded or count ≤ 0). Several
    // threads may run jobs at once; each gets its own indices 0 .. threads − 1.
    int32_t run(int32_t count, void* refcon, Body body);

    // The same for any callable int32_t(int32_t thread_index, int32_t iteration).
    template <class F>
    int32_t run(int32_t count, F&& f) {
        return run(count, &f, [](void* refcon, int32_t thread, int32_t i, int32_t) -> int32_t {
            return (*static_cast<F*>(refcon))(thread, i);
        });
    }

    // The machine's core count, at least 1.
    static int default_threads();

private:
    struct Job;
    void worker();
    static void work(Job& job, int32_t thread_index);

    int threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> open_;  // jobs with thread indices still unclaimed
    int32_t sleeping_ = 0;   // workers waiting on wake_
    bool quit_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velora::minihost
