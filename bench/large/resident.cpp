// The resident-memory probes of resident.h.
#include "bench/large/resident.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velora::bench {
namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
uint64_t status_field(const char* name) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    uint64_t kib = 0;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            unsigned long long v = 0;
            if (std::sscanf(line + n + 1, "%llu", &v) == 1) kib = v;
            break;
        }
    }
    std::fclose(f);
    return kib * 1024;
}

// The resident pages from /proc/self/statm: cheaper to read than the status
// file, so the sampler can poll it often.
uint64_t statm_resident() {
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * page : 0;
}

}  // namespace

uint64_t resident_bytes() { return status_field("VmRSS"); }
uint64_t resident_peak_bytes() { return status_field("VmHWM"); }

bool reset_resident_peak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool wrote = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && wrote;
}

uint64_t process_peak_bytes() {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
    return static_cast<uint64_t>(u.ru_maxrss) * 1024;  // Linux reports KiB
}

ResidentSampler::ResidentSampler(std::chrono::microseconds period) : start_(std::chrono::steady_clock::now()) {
    // Room for a long render up front, so the sampler itself does not grow
    // while it measures (beyond this it still works, with a reallocation).
    samples_.reserve(1 << 18);
    thread_ = std::thread([this, period] {
        while (!quit_.load(std::memory_order_relaxed)) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            samples_.push_back({t, statm_resident()});
            std::this_thread::sleep_for(period);
        }
    });
}

ResidentSampler::~ResidentSampler() { stop(); }

const std::vector<ResidentSampler::Sample>& ResidentSampler::stop() {
    quit_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
    return samples_;
}

uint64_t ResidentSampler::max_bytes() const {
    uint64_t m = 0;
    for (const Sample& s : samples_) m = std::max(m, s.bytes);
    return m;
}

uint64_t ResidentSampler::at_fraction(double f) const {
    if (samples_.empty()) return 0;
    const double t = samples_.back().seconds * std::clamp(f, 0.0, 1.0);
    auto it =
        std::upper_bound(samples_.begin(), samples_.end(), t, [](double v, const Sample& s) { return v < s.seconds; });
    return it == samples_.begin() ? samples_.front().bytes : std::prev(it)->bytes;
}

}  // namespace velora::bench
