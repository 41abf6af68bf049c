#include "imageio/memory_limit.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "imageio/errors.h"

namespace velora::imageio {
namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

// Less address space than this left for threads, pictures, codecs and the
// render is too little to read and render any frame.
constexpr int64_t kLeastForWork = int64_t{96} << 20;

std::atomic<int64_t> g_max_memory{0};  // 0: no --max-memory

std::string megabytes(double bytes) {
    return std::to_string(static_cast<long long>(std::ceil(bytes / (1024.0 * 1024.0)))) + " MB";
}

// A number from a control-group file: "max" and values near 2^63 (cgroup v1's
// "no limit") are none.
int64_t limit_in(const std::string& path) {
    std::ifstream f(path);
    std::string text;
    if (!(f >> text) || text == "max") return kNone;
    try {
        size_t used = 0;
        const unsigned long long v = std::stoull(text, &used);
        if (used != text.size() || v >= (1ull << 62)) return kNone;
        return static_cast<int64_t>(v);
    } catch (const std::exception&) {
        return kNone;
    }
}

// The smallest limit in `file` along the group's path below `base`, from
// the group itself up to the root (a parent's limit holds its children).
int64_t smallest_along(const std::string& base, std::string path, const std::string& file) {
    int64_t least = kNone;
    for (;;) {
        least = std::min(least, limit_in(base + path + "/" + file));
        if (path.empty() || path == "/") break;
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return least;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Bytes of this process: its address space (virtual size) or its resident set.
int64_t process_bytes(bool resident) {
    std::ifstream f("/proc/self/statm");
    int64_t size = 0, rss = 0;
    if (!(f >> size >> rss)) return 0;
    return (resident ? rss : size) * ::sysconf(_SC_PAGESIZE);
}

// The default stack of a new thread and its guard, as the address space
// counts them.
int64_t thread_reservation() {
    size_t stack = 8u << 20;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) == 0) {
        size_t s = 0;
        if (::pthread_attr_getstacksize(&attr, &s) == 0 && s > 0) stack = s;
        ::pthread_attr_destroy(&attr);
    }
    return static_cast<int64_t>(stack) + (int64_t{64} << 10);
}

// How many threads the system starts at once, up to `n`: they are started
// and wait until all are made, then end.
int threads_that_start(int n) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::thread> probes;
    try {
        probes.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            probes.emplace_back([&] {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return done; });
            });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {}
    {
        const std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    for (std::thread& t : probes) t.join();
    return static_cast<int>(probes.size());
}

}  // namespace

int64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kNone;
    return static_cast<int64_t>(pages) * page;
}

void set_memory_budget(int64_t bytes) { g_max_memory.store(bytes); }

int64_t address_space_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= static_cast<rlim_t>(kNone))
        return kNone;
    return static_cast<int64_t>(r.rlim_cur);
}

int64_t cgroup_memory_limit() {
    std::ifstream f("/proc/self/cgroup");
    int64_t least = kNone;
    std::string line;
    while (std::getline(f, line)) {
        // "ID:CONTROLLERS:PATH"; cgroup v2 is "0::PATH".
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (id == "0" && controllers.empty()) {
            for (const char* base : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                if (exists(std::string(base) + "/cgroup.controllers"))
                    least = std::min(least, smallest_along(base, path, "memory.max"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            least = std::min(least, smallest_along("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
        }
    }
    return least;
}

MemoryLimit memory_limit() {
    const int64_t asked = g_max_memory.load(), physical = physical_memory();
    MemoryLimit limit;
    if (asked > 0 && asked <= physical)
        limit = {asked, "the memory limit of " + megabytes(static_cast<double>(asked)) + " (see --max-memory)"};
    else if (asked > 0)
        limit = {physical, "the machine's physical memory of " + megabytes(static_cast<double>(physical)) +
                               " (less than --max-memory)"};
    else limit = {physical, "the memory limit of " + megabytes(static_cast<double>(physical)) + " (see --max-memory)"};
    // A control group's limit counts resident memory; an address-space
    // limit counts every mapping, the libraries' and the threads' stacks
    // among them. What is in use now is not there to take.
    static const int64_t group = cgroup_memory_limit();
    if (group != kNone) {
        const int64_t left = std::max<int64_t>(group - process_bytes(true), 0);
        if (left < limit.bytes)
            limit = {left, "the " + megabytes(static_cast<double>(left)) +
                               " left by the control group's memory limit of " + megabytes(static_cast<double>(group))};
    }
    const int64_t space = address_space_limit();
    if (space != kNone) {
        const int64_t left = std::max<int64_t>(space - process_bytes(false), 0);
        if (left < limit.bytes)
            limit = {left, "the " + megabytes(static_cast<double>(left)) + " left by the address-space limit of " +
                               megabytes(static_cast<double>(space)) + " (ulimit -v)"};
    }
    return limit;
}

int64_t memory_budget() { return memory_limit().bytes; }

void fit_process_to_limits() {
    if (address_space_limit() == kNone) return;
    // Every thread that allocates would otherwise get an arena of its own,
    // each reserving 64 MB of address space.
    mallopt(M_ARENA_MAX, 2);
    // A thread's stack is reserved whole (8 MB by default, as ulimit -s
    // says); the file and render threads need a fraction of 2 MB, as the
    // codecs' threads do on systems whose default that is or less.
    constexpr size_t kStack = size_t{2} << 20;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) != 0) return;
    size_t stack = 0;
    if (::pthread_attr_getstacksize(&attr, &stack) == 0 && stack > kStack &&
        ::pthread_attr_setstacksize(&attr, kStack) == 0)
        ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
}

int threads_within_limits(int wanted, int pools) {
    wanted = std::max(wanted, 1);
    pools = std::max(pools, 1);
    const int64_t space = address_space_limit();
    if (space == kNone) return wanted;
    // The allocator's second arena reserves its 64 MB once a second thread
    // allocates.
    const int64_t unused = space - process_bytes(false);
    const int64_t left = unused - (int64_t{64} << 20);
    if (left < kLeastForWork)
        throw OutOfMemory("the address-space limit of " + megabytes(static_cast<double>(space)) +
                          " (ulimit -v) leaves " + megabytes(static_cast<double>(std::max<int64_t>(unused, 0))) +
                          " once the libraries and the render's threads are in place, too little to read and "
                          "render a frame");
    // A quarter of what is left for the threads' stacks, the rest for the
    // pictures and the codecs' work.
    const int64_t fit = left / 4 / (thread_reservation() * pools);
    int n = static_cast<int>(std::clamp<int64_t>(fit, 1, wanted));
    // The pools start n - 1 to n threads each; make sure as many start.
    const int started = threads_that_start(n * pools);
    if (started < n * pools) n = std::max(1, started / pools);
    return n;
}

}  // namespace velora::imageio
