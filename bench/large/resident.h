// Resident memory of this process as the kernel counts it: the current and
// peak resident set, a reset of the peak so that one stretch of work can be
// measured alone, and a sampler thread that follows the resident set while
// that work runs (so a buffer growing row by row would show as a slope).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace velora::bench {

// Bytes, from /proc/self/status (VmRSS, VmHWM); 0 when unreadable.
uint64_t resident_bytes();
uint64_t resident_peak_bytes();
// Writes "5" to /proc/self/clear_refs, which sets the peak back to the
// current resident set; false where the kernel refuses.
bool reset_resident_peak();
// getrusage(RUSAGE_SELF).ru_maxrss in bytes: the peak of the whole process
// so far, which no reset touches.
uint64_t process_peak_bytes();

// Samples the resident set every `period` from a thread of its own between
// construction and stop().
class ResidentSampler {
public:
    struct Sample {
        double seconds;  // since construction
        uint64_t bytes;
    };

    explicit ResidentSampler(std::chrono::microseconds period = std::chrono::microseconds(1000));
    ~ResidentSampler();
    ResidentSampler(const ResidentSampler&) = delete;
    ResidentSampler& operator=(const ResidentSampler&) = delete;

    // Joins the thread; the samples are complete afterwards.
    const std::vector<Sample>& stop();

    uint64_t max_bytes() const;
    // The resident set at a fraction 0..1 of the sampled time (the sample
    // nearest before it).
    uint64_t at_fraction(double f) const;

private:
    std::chrono::steady_clock::time_point start_;
    std::vector<Sample> samples_;  // written by the thread until stop()
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace velora::bench
