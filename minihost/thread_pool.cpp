#include "minihost/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "minihost/cores.h"

namespace velora::minihost {

struct ThreadPool::Job {
    int32_t count = 0;
    void* refcon = nullptr;
    Body body = nullptr;
    // 64-bit so that every thread overshooting the last iteration once cannot
    // wrap the counter, whatever the count.
    std::atomic<int64_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<int32_t> first_error{0};
    // Guarded by the pool's mutex.
    int32_t indices = 1;  // thread indices this job uses
    int32_t claimed = 1;  // index 0 belongs to the caller
    int32_t active = 0;   // workers inside work() for this job
    bool closed = false;
    std::condition_variable finished;
};

int ThreadPool::default_threads() { return usable_cores(); }

ThreadPool::ThreadPool(int threads) : threads_(std::max(threads, 1)) {
    workers_.reserve(static_cast<size_t>(threads_ - 1));
    // A thread the system cannot start (no address space left for its stack,
    // a limit on tasks) leaves the pool smaller rather than ending the
    // process: every job runs on the threads there are.
    try {
        for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {}
    threads_ = static_cast<int>(workers_.size()) + 1;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::work(Job& job, int32_t thread_index) {
    for (;;) {
        if (job.stop.load()) return;
        const int64_t i = job.next.fetch_add(1);
        if (i >= job.count) return;
        // An iteration counts as handed out only if no error was recorded
        // before it was taken; the flag is read again after taking it so that
        // nothing starts once the first error is in.
        if (job.stop.load()) return;
        int32_t err = 0;
        try {
            err = job.body(job.refcon, thread_index, static_cast<int32_t>(i), job.count);
        } catch (...) {
            err = kExceptionError;
        }
        if (err != 0) {
            int32_t none = 0;
            job.first_error.compare_exchange_strong(none, err);
            job.stop.store(true);
            return;
        }
    }
}

void ThreadPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!quit_ && open_.empty()) {
            ++sleeping_;
            wake_.wait(lock, [this] { return quit_ || !open_.empty(); });
            --sleeping_;
        }
        if (quit_) return;
        Job* job = open_.front();
        const int32_t index = job->claimed++;
        if (job->claimed == job->indices) open_.pop_front();
        ++job->active;
        lock.unlock();
        work(*job, index);
        lock.lock();
        if (--job->active == 0 && job->closed) job->finished.notify_all();
    }
}

int32_t ThreadPool::run(int32_t count, void* refcon, Body body) {
    if (count <= 0) return 0;
    Job job;
    job.count = count;
    job.refcon = refcon;
    job.body = body;
    job.indices = std::min<int32_t>(threads_, count);
    if (job.indices > 1) {
        // Workers busy elsewhere look at the open jobs before they sleep
        // again, so only sleeping ones need waking, and no more of them than
        // the job has indices for. Waking every sleeper is one call.
        int32_t wake = 0;
        bool all = false;
        {
            std::lock_guard lock(mutex_);
            open_.push_back(&job);
            wake = std::min(sleeping_, job.indices - 1);
            all = wake > 0 && wake == sleeping_;
        }
        if (all) wake_.notify_all();
        else
            for (int32_t i = 0; i < wake; ++i) wake_.notify_one();
    }
    work(job, 0);
    if (job.indices > 1) {
        // No worker may pick the job up from here on; wait for those inside.
        std::unique_lock lock(mutex_);
        job.closed = true;
        open_.erase(std::remove(open_.begin(), open_.end(), &job), open_.end());
        job.finished.wait(lock, [&] { return job.active == 0; });
    }
    return job.first_error.load();
}

}  // namespace velora::minihost
