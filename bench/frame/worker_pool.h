// A small persistent pool for the benchmark's own parallel work (the memory
// floor): threads are made once, so a timed run pays for handing out tasks,
// not for starting threads, just as minihost's, OpenCV's and OpenImageIO's
// pools do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velora::bench {

class WorkerPool {
public:
    // `threads` counts the calling thread, which works too; 1 runs inline.
    explicit WorkerPool(unsigned threads) { resize(threads); }
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    void resize(unsigned threads) {
        if (threads < 1) threads = 1;
        if (threads == this->threads() && started_) return;
        stop();
        started_ = true;
        quit_ = false;
        for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    // Runs task(i) for every i in [0, count) and returns when all are done.
    // Tasks are claimed one at a time, so uneven tasks balance out.
    void run(size_t count, const std::function<void(size_t)>& task) {
        if (workers_.empty() || count <= 1) {
            for (size_t i = 0; i < count; ++i) task(i);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &task;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            busy_ = workers_.size();
            ++generation_;
        }
        wake_.notify_all();
        drain(task, count);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        task_ = nullptr;
    }

private:
    void drain(const std::function<void(size_t)>& task, size_t count) {
        for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next_.fetch_add(1, std::memory_order_relaxed))
            task(i);
    }

    void work() {
        unsigned long seen = 0;
        for (;;) {
            const std::function<void(size_t)>* task = nullptr;
            size_t count = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation_;
                task = task_;
                count = count_;
            }
            drain(*task, count);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (--busy_ == 0) done_.notify_one();
            }
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
        workers_.clear();
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    size_t busy_ = 0;
    unsigned long generation_ = 0;
    bool quit_ = false;
    bool started_ = false;
};

}  // namespace velora::bench
