// torvia_large_bench: the heaviest frame we expect, an 8K UV pass read from
// float EXR channels with 8 x 8 samples, "Mipmap", the grain cleaner at
// radius 8 and glare, rendered through minihost on all cores, and the same
// frame at 4K and 2K. Google Benchmark times each render (wall clock); around
// every render the program measures the resident set (the kernel's peak,
// reset just before the render, and a sampler thread's timeline), and it
// prints those beside the bytes the frame needs by design: the inputs the
// host holds, the output, the mip chain and the cleaner's grids. Peak memory
// that tracks those buffers across the three sizes, with a flat timeline
// while the rows render, shows that nothing grows per row or per pixel.
//
//   torvia_large_bench [--sizes=2k,4k,8k] [--band=ROWS | --quick] [--runs=N]
//                      [--threads=N] [--depth=32|8] [--texture=WxH]
//                      [--glare=PERCENT] [--timeline] [--in-process] [--module=PATH]
//                      [--loop=N] [benchmark options]
//
// --loop=N then renders each size's frame N times in a row through the same
// host and prints the resident set along the way, which stays flat when
// nothing accumulates from frame to frame.
//
// --band renders a horizontal band of ROWS rows through the middle of each
// frame (a region request) in place of the whole frame; --quick is a band of
// an eighth of each frame's height.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/frame/jobs.h"
#include "bench/frame/scene.h"
#include "bench/large/resident.h"
#include "bench/options.h"
#include "minihost/cores.h"
#include "minihost/minihost.h"

namespace velora::bench {
namespace {

namespace mh = velora::minihost;

constexpr int32_t kGrainRadius = 8;
// The cleaner works on the output's area grown by this many pass pixels.
constexpr int32_t kCleanMargin = 3;
// Pre-render asks for the input grown by this many pixels.
constexpr int32_t kInputGrowth = 2;

struct FrameSize {
    const char* name;
    int32_t width;
    int32_t height;
};
constexpr FrameSize kSizes[] = {{"2K", 1920, 1080}, {"4K", 3840, 2160}, {"8K", 7680, 4320}};

struct Options {
    std::vector<FrameSize> sizes;
    int32_t band = 0;  // rows; 0 renders the whole frame
    bool quick = false;
    bool timeline = false;  // print the resident set every quarter second of each render
    // All sizes in this process; by default each size gets a process of its
    // own, so no size's buffers come from memory an earlier one left with
    // the allocator, and ru_maxrss is that size's alone.
    bool in_process = false;
    int runs = 1;
    int loop = 0;  // frames rendered back to back after the timed runs, the resident set followed
    unsigned threads = static_cast<unsigned>(mh::usable_cores());
    mh::Depth depth = mh::Depth::Float32;
    int32_t texture_width = 3840;
    int32_t texture_height = 2160;
    double glare = 35;
    std::string module = VELORA_BENCH_MODULE_PATH;
};

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }
double mib(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

uint64_t area(int64_t w, int64_t h) { return static_cast<uint64_t>(std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0)); }

// Runs fn(y) for every row on every core the process may use; rows are
// independent.
template <class RowFn>
void for_rows(int32_t rows, RowFn&& fn) {
    const int32_t threads = mh::usable_cores();
    std::vector<std::jthread> pool;
    for (int32_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int32_t y = t; y < rows; y += threads) fn(y);
        });
}

// The input layer as the command line builds it from a float EXR: pixels
// A, R, G, B = coverage, U, V, coverage at the frame's depth, and the pass's
// own planes as the channels R, G and B (moved, not copied, so the host holds
// each plane once).
mh::Layer input_layer(UVPass pass, mh::Depth depth) {
    mh::Image img(pass.width, pass.height, depth);
    const double white = mh::white(depth);
    for_rows(pass.height, [&](int32_t y) {
        for (int32_t x = 0; x < pass.width; ++x) {
            const size_t i = pass.index(x, y);
            if (depth == mh::Depth::Float32) {
                const float px[4] = {pass.mask[i], pass.u[i], pass.v[i], pass.mask[i]};
                std::memcpy(img.pixel(x, y), px, sizeof px);
            } else {
                img.set_pixel(x, y, pass.mask[i] * white, pass.u[i] * white, pass.v[i] * white, pass.mask[i] * white);
            }
        }
    });
    std::vector<float>* planes[3] = {&pass.u, &pass.v, &pass.mask};
    std::vector<mh::Channel> channels;
    const char* names[3] = {"R", "G", "B"};
    for (int k = 0; k < 3; ++k) {
        mh::Channel c;
        c.name = names[k];
        c.width = pass.width;
        c.height = pass.height;
        c.values.assign(planes[k]->begin(), planes[k]->end());
        std::vector<float>().swap(*planes[k]);
        channels.push_back(std::move(c));
    }
    return mh::Layer(std::move(img), std::move(channels));
}

// A glare pass: a soft diagonal streak of warm light over a faint haze. Its
// alpha is above 0 everywhere, so the host has no colour under zero alpha to
// clear and can lend the layer in place, as it would a real glare render.
mh::Image glare_image(int32_t width, int32_t height, mh::Depth depth) {
    mh::Image img(width, height, depth);
    const double white = mh::white(depth);
    for_rows(height, [&](int32_t y) {
        for (int32_t x = 0; x < width; ++x) {
            const double t = (static_cast<double>(x) / width + static_cast<double>(y) / height) * 0.5 - 0.4;
            const double streak = std::exp(-(t * t) / (2 * 0.05 * 0.05));
            const double a = 0.1 + 0.9 * streak;
            if (depth == mh::Depth::Float32) {
                const float px[4] = {static_cast<float>(a), 1.0f, static_cast<float>(0.85 + 0.1 * streak), 0.7f};
                std::memcpy(img.pixel(x, y), px, sizeof px);
            } else {
                img.set_pixel(x, y, a * white, white, (0.85 + 0.1 * streak) * white, 0.7 * white);
            }
        }
    });
    return img;
}

mh::Image texture_image(int32_t width, int32_t height, mh::Depth depth) {
    TestCard card = make_test_card(width, height);
    mh::Image img(width, height, mh::Depth::Float32);
    const size_t row = static_cast<size_t>(width) * img.pixel_bytes();
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(img.pixel(0, y), reinterpret_cast<const unsigned char*>(card.argb32.data()) + row * y, row);
    if (depth == mh::Depth::Float32) return img;
    // Other depths: the card's float values converted as a host converts.
    return img.converted(depth);
}

// One item of what the frame needs: held by the host before the render
// starts (the inputs), or made during it.
struct Need {
    std::string what;
    uint64_t bytes;
    bool during_render;
};

struct Measure {
    double seconds = 0;
    uint64_t before = 0;         // resident set just before the render
    uint64_t maxrss_before = 0;  // ru_maxrss then: making the inputs (the peak reset also resets it)
    uint64_t peak = 0;           // the peak during the render
    bool kernel_peak = false;    // peak from VmHWM after a reset (else the sampler's maximum)
    uint64_t sampled_peak = 0;
    std::vector<uint64_t> timeline;              // resident set at 10 %, 20 %, ... 90 % of the render
    std::vector<ResidentSampler::Sample> trace;  // every quarter second, with --timeline
    uint64_t after = 0;                          // once the frame's result is freed
};

struct SizeResult {
    FrameSize size{};
    mh::Rect region;
    std::vector<Need> needs;
    std::vector<Measure> runs;
    std::string error;
};

class LargeBench {
public:
    explicit LargeBench(Options o) : o_(std::move(o)) {}

    std::string open() {
        std::string why = host_.open(o_.module);
        if (!why.empty()) return why;
        struct Choice {
            const char* name;
            const char* value;
        };
        for (const Choice& c : {Choice{"UV source", "EXR channels (R, G, B)"}, Choice{"Filter", "Mipmap"},
                                Choice{"Samples per pixel", "8x8"}, Choice{"Outside the texture", "Black"}}) {
            if (host_.set_choice(host_.find_param(c.name), c.value) != 0)
                return std::string("cannot set ") + c.name + " to " + c.value;
        }
        if (host_.set_value("Clean UV grain", 1) != 0 || host_.set_value("Grain radius", kGrainRadius) != 0)
            return "cannot set the grain cleaner";
        if (host_.set_value("Glare amount", o_.glare) != 0) return "cannot set the glare amount";
        texture_index_ = host_.find_param("Texture layer");
        glare_index_ = host_.find_param("Glare layer");
        if (texture_index_ < 0 || glare_index_ < 0) return "the module declares no texture or glare layer";
        mh::Image texture = texture_image(o_.texture_width, o_.texture_height, o_.depth);
        texture_clears_ = texture.has_rgb_of_zero_alpha();
        host_.set_layer(texture_index_, mh::Layer{std::move(texture), {}});
        host_.set_threads(static_cast<int>(o_.threads));
        return {};
    }

    // Makes a size's inputs current (the previous size's are freed first).
    void prepare(const FrameSize& size) {
        if (current_ == size.name) return;
        host_.set_layer_none(0);
        host_.set_layer_none(glare_index_);
        current_ = size.name;
        host_.set_layer(0, input_layer(make_uv_pass(size.width, size.height), o_.depth));
        mh::Image glare = glare_image(size.width, size.height, o_.depth);
        const bool glare_clears = glare.has_rgb_of_zero_alpha();
        host_.set_layer(glare_index_, mh::Layer{std::move(glare), {}});

        SizeResult& res = results_[size.name];
        res.size = size;
        res.region = region_of(size);
        res.needs = needs_of(size, res.region, glare_clears);
    }

    void run(benchmark::State& state, const FrameSize& size) {
        prepare(size);
        SizeResult& res = results_[size.name];
        mh::FrameRequest request;
        request.depth = o_.depth;
        if (o_.band > 0 || o_.quick) request.region = res.region;
        for (auto _ : state) {
            Measure m;
            std::string err;
            m.before = resident_bytes();
            m.maxrss_before = process_peak_bytes();
            m.kernel_peak = reset_resident_peak();
            {
                ResidentSampler sampler;
                const auto t0 = std::chrono::steady_clock::now();
                mh::FrameResult r = host_.render(request);
                m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                sampler.stop();
                state.SetIterationTime(m.seconds);
                m.sampled_peak = sampler.max_bytes();
                m.peak = m.kernel_peak ? resident_peak_bytes() : m.sampled_peak;
                for (int k = 1; k <= 9; ++k) m.timeline.push_back(sampler.at_fraction(k / 10.0));
                if (o_.timeline) {
                    double next = 0;
                    for (const ResidentSampler::Sample& x : sampler.stop())
                        if (x.seconds >= next) m.trace.push_back(x), next = x.seconds + 0.25;
                }
                err = check(r);
                // As a host's buffer pool does, the next frame writes into this one.
                host_.recycle(std::move(r.output));
            }
            m.after = resident_bytes();
            if (!err.empty()) {
                res.error = err;
                state.SkipWithError(err.c_str());
                break;
            }
            state.counters["peak_MiB"] = mib(m.peak);
            state.counters["growth_MiB"] = mib(static_cast<int64_t>(m.peak - m.before));
            uint64_t made = 0;
            for (const Need& n : res.needs)
                if (n.during_render) made += n.bytes;
            state.counters["made_MiB"] = mib(made);
            res.runs.push_back(std::move(m));
        }
    }

    // Renders the size's frame `frames` times in a row through the same
    // host, each output handed back as a host's pool takes it, and prints
    // the resident set after chosen frames: a flat line shows that nothing
    // accumulates from frame to frame.
    bool loop(const FrameSize& size, int frames) {
        prepare(size);
        const SizeResult& res = results_[size.name];
        mh::FrameRequest request;
        request.depth = o_.depth;
        if (o_.band > 0 || o_.quick) request.region = res.region;
        std::printf("\n%s frame rendered %d times in a row (%s): resident set after frame n, MiB\n", size.name, frames,
                    o_.band > 0 || o_.quick ? "a band" : "whole frames");
        std::printf("%8s %12s %14s\n", "frame", "resident", "since frame 2");
        uint64_t second = 0, last = 0;
        for (int n = 1; n <= frames; ++n) {
            mh::FrameResult r = host_.render(request);
            if (const std::string err = check(r); !err.empty()) {
                std::fprintf(stderr, "torvia_large_bench: frame %d: %s\n", n, err.c_str());
                return false;
            }
            host_.recycle(std::move(r.output));
            last = resident_bytes();
            if (n == 2) second = last;
            if (n <= 3 || n == 10 || n == frames / 2 || n == frames || n % 25 == 0)
                std::printf("%8d %12.1f %14s\n", n, mib(last),
                            n >= 2
                                ? std::to_string(static_cast<int64_t>(mib(static_cast<int64_t>(last - second)))).c_str()
                                : "");
        }
        if (frames >= 2)
            std::printf("growth from frame 2 to frame %d: %.1f MiB\n", frames,
                        mib(static_cast<int64_t>(last) - static_cast<int64_t>(second)));
        return true;
    }

    void report() const;
    // One line per size for the parent's scaling table: name, best wall
    // seconds, held, made, peak in the render, growth, process peak (bytes).
    std::string summary() const;
    const Options& options() const { return o_; }

private:
    mh::Rect region_of(const FrameSize& size) const {
        const int32_t rows = o_.band > 0 ? std::min(o_.band, size.height)
                             : o_.quick  ? std::max(1, size.height / 8)
                                         : size.height;
        const int32_t top = (size.height - rows) / 2;
        return {0, top, size.width, top + rows};
    }

    // The bytes of every buffer the frame needs at this size, by the effect's
    // and the host's design (see the table printed by report()).
    std::vector<Need> needs_of(const FrameSize& size, const mh::Rect& region, bool glare_clears) const {
        const uint64_t px = static_cast<uint64_t>(4 * velora::channel_size(o_.depth));
        const mh::Rect whole{0, 0, size.width, size.height};
        std::vector<Need> n;
        n.push_back({"input layer pixels", area(size.width, size.height) * px, false});
        n.push_back({"input channels R, G, B (float)", area(size.width, size.height) * 3 * 4, false});
        n.push_back({"glare layer", area(size.width, size.height) * px, false});
        n.push_back({"texture layer", area(o_.texture_width, o_.texture_height) * px, false});
        // The host lends a layer in place when the world would be all of it
        // unchanged; a part of a layer, or one whose colour under zero alpha
        // must be cleared, is a copy made for the frame.
        const mh::Rect grown{region.left - kInputGrowth, region.top - kInputGrowth, region.right + kInputGrowth,
                             region.bottom + kInputGrowth};
        const mh::Rect input_got = mh::intersect(grown, whole);
        if (!(input_got == whole))
            n.push_back({"host's copy of the input's part", area(input_got.width(), input_got.height()) * px, true});
        if (!(region == whole) || glare_clears)
            n.push_back({"host's copy of the glare's part", area(region.width(), region.height()) * px, true});
        if (texture_clears_)
            n.push_back({"host's copy of the texture (zero-alpha colour cleared)",
                         area(o_.texture_width, o_.texture_height) * px, true});
        n.push_back({"output", area(region.width(), region.height()) * px, true});
        n.push_back({"mip chain (16 bytes a texel)", mip_level_bytes(o_.texture_width, o_.texture_height), true});
        // The cleaner's region: the output grown by the margin, clipped to the pass.
        const int64_t cw = std::min(region.right + kCleanMargin, size.width) - std::max(region.left - kCleanMargin, 0);
        const int64_t chh =
            std::min(region.bottom + kCleanMargin, size.height) - std::max(region.top - kCleanMargin, 0);
        const int64_t r = kGrainRadius;
        n.push_back({"cleaner seed grids (9 bytes)", area(cw + 2 * r + 2, chh + 2 * r + 2) * 9, true});
        n.push_back({"cleaner median grids (8 bytes)", area(cw + 2 * r, chh + 2 * r) * 8, true});
        n.push_back({"cleaner clean U, V (8 bytes)", area(cw, chh) * 8, true});
        return n;
    }

    // The frame must have rendered, given everything back, and written pixels.
    static std::string check(const mh::FrameResult& r) {
        if (r.error != 0) return "the effect returned error " + std::to_string(r.error) + " " + r.message;
        if (!r.balanced()) return "the frame left a checkout, suite or record unreturned";
        const mh::Image& out = r.output;
        if (out.empty()) return "no output";
        const unsigned char* p = out.pixel(0, out.height() / 2);
        const size_t n = static_cast<size_t>(out.width()) * out.pixel_bytes();
        if (std::all_of(p, p + n, [](unsigned char b) { return b == 0; })) return "smart render wrote no pixels";
        return {};
    }

    Options o_;
    mh::Host host_;
    int32_t texture_index_ = -1;
    int32_t glare_index_ = -1;
    bool texture_clears_ = false;
    std::string current_;
    std::map<std::string, SizeResult> results_;
};

void LargeBench::report() const {
    const char* depth = o_.depth == mh::Depth::Float32 ? "float" : o_.depth == mh::Depth::Bits16 ? "16-bit" : "8-bit";
    std::printf(
        "\nLarge frames: UV pass from float EXR channels, %s buffers, texture %dx%d, 8x8 samples, Mipmap,\n"
        "Clean UV grain radius %d, glare %.1f %%, %u threads; MiB = 2^20 bytes.\n",
        depth, o_.texture_width, o_.texture_height, kGrainRadius, o_.glare, o_.threads);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("Machine load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    for (const FrameSize& s : o_.sizes) {
        auto it = results_.find(s.name);
        if (it == results_.end()) continue;
        const SizeResult& res = it->second;
        const bool band = !(res.region == mh::Rect{0, 0, s.width, s.height});
        std::printf("\n== %s: %dx%d frame", s.name, s.width, s.height);
        if (band)
            std::printf(", band of rows %d to %d (%d rows)", res.region.top, res.region.bottom, res.region.height());
        std::printf(" ==\n");
        if (!res.error.empty()) {
            std::printf("  failed: %s\n", res.error.c_str());
            continue;
        }
        uint64_t held = 0, made = 0;
        std::printf("  %-56s %10s\n", "buffer the frame needs", "MiB");
        for (const Need& n : res.needs) {
            std::printf("  %-56s %10.1f%s\n", n.what.c_str(), mib(n.bytes),
                        n.during_render ? "  (made in the render)" : "");
            (n.during_render ? made : held) += n.bytes;
        }
        std::printf("  %-56s %10.1f\n", "inputs held by the host", mib(held));
        std::printf("  %-56s %10.1f\n", "made during the render", mib(made));
        std::printf("  %-56s %10.1f\n", "total", mib(held + made));
        for (size_t i = 0; i < res.runs.size(); ++i) {
            const Measure& m = res.runs[i];
            const int64_t growth = static_cast<int64_t>(m.peak) - static_cast<int64_t>(m.before);
            std::printf(
                "  run %zu: %.2f s wall; resident before %.1f MiB, peak in the render %.1f MiB (%s), "
                "sampled peak %.1f MiB\n",
                i + 1, m.seconds, mib(m.before), mib(m.peak), m.kernel_peak ? "VmHWM" : "sampler", mib(m.sampled_peak));
            std::printf(
                "         growth in the render %.1f MiB against %.1f MiB made (%+.1f MiB, %+.2f %%); "
                "peak against the total %+.1f MiB; resident after %.1f MiB\n",
                mib(growth), mib(made), mib(growth - static_cast<int64_t>(made)),
                made ? 100.0 * (static_cast<double>(growth) - made) / made : 0.0,
                mib(static_cast<int64_t>(m.peak) - static_cast<int64_t>(held + made)), mib(m.after));
            std::printf("         resident above 'before' at 10..90 %% of the render (MiB):");
            for (uint64_t b : m.timeline)
                std::printf(" %.0f", mib(static_cast<int64_t>(b) - static_cast<int64_t>(m.before)));
            std::printf("\n");
            if (!m.trace.empty()) {
                std::printf("         timeline (s: MiB above 'before'):");
                for (const ResidentSampler::Sample& x : m.trace)
                    std::printf(" %.2f:%.0f", x.seconds,
                                mib(static_cast<int64_t>(x.bytes) - static_cast<int64_t>(m.before)));
                std::printf("\n");
            }
        }
    }
    // Resetting the peak resets the high-water mark ru_maxrss reads too, so
    // the figure before the first reset (making the inputs) is kept apart.
    uint64_t inputs_peak = 0;
    for (const auto& [name, res] : results_)
        for (const Measure& m : res.runs) inputs_peak = std::max(inputs_peak, m.maxrss_before);
    std::printf(
        "\nProcess peak (getrusage ru_maxrss): %.1f MiB; while making the inputs, before any render: %.1f MiB\n",
        mib(std::max(process_peak_bytes(), inputs_peak)), mib(inputs_peak));
}

std::string LargeBench::summary() const {
    std::string out;
    for (const auto& [name, res] : results_) {
        if (!res.error.empty() || res.runs.empty()) continue;
        uint64_t held = 0, made = 0;
        for (const Need& n : res.needs) (n.during_render ? made : held) += n.bytes;
        double best = res.runs[0].seconds;
        uint64_t peak = 0, growth = 0, process = process_peak_bytes();
        for (const Measure& m : res.runs) {
            process = std::max(process, m.maxrss_before);
            best = std::min(best, m.seconds);
            peak = std::max(peak, m.peak);
            growth = std::max(growth, m.peak > m.before ? m.peak - m.before : 0);
        }
        char line[256];
        std::snprintf(line, sizeof line, "%s %.6f %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                      name.c_str(), best, held, made, peak, growth, process);
        out += line;
    }
    return out;
}

// The sizes side by side, from the lines each size's process sent.
void print_scaling(const std::string& lines) {
    std::printf("\n== Scaling (each size rendered in a process of its own; MiB) ==\n");
    std::printf("  %-4s %9s %10s %10s %10s %10s %10s %10s %12s\n", "size", "wall s", "inputs", "made", "growth",
                "needed", "peak", "peak-need", "ru_maxrss");
    size_t at = 0;
    while (at < lines.size()) {
        const size_t end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        char name[16];
        double secs = 0;
        unsigned long long held = 0, made = 0, peak = 0, growth = 0, proc = 0;
        if (std::sscanf(line.c_str(), "%15s %lf %llu %llu %llu %llu %llu", name, &secs, &held, &made, &peak, &growth,
                        &proc) != 7)
            continue;
        std::printf("  %-4s %9.2f %10.1f %10.1f %10.1f %10.1f %10.1f %+10.1f %12.1f\n", name, secs, mib(uint64_t{held}),
                    mib(uint64_t{made}), mib(uint64_t{growth}), mib(uint64_t{held + made}), mib(uint64_t{peak}),
                    mib(static_cast<int64_t>(peak) - static_cast<int64_t>(held + made)), mib(uint64_t{proc}));
    }
    std::printf(
        "  inputs: held by the host before the render; made: the buffers the render makes (output, host\n"
        "  copies, mip chain, cleaner grids); growth: peak in the render minus the resident set before it;\n"
        "  peak-need: peak in the render minus inputs plus made; ru_maxrss: the process's peak, making\n"
        "  the inputs included.\n");
}

bool parse_size(const std::string& v, int32_t& w, int32_t& h) {
    return std::sscanf(v.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 32768 && h <= 32768;
}

// Reads the options into `o`, leaving Google Benchmark's own in `app`.
// Returns -1 to go on, else the status to exit with.
int read_options(CLI::App& app, int argc, char** argv, Options& o) {
    app.allow_extras();
    std::string sizes = "2k,4k,8k";
    std::string depth = "32";
    std::string texture;
    app.add_option("--sizes", sizes, "Frame sizes, comma separated: 2k, 4k, 8k");
    app.add_option("--band", o.band, "Render a band of this many rows through the middle of each frame")
        ->check(CLI::Range(1, 32768));
    app.add_flag("--quick", o.quick, "A band of an eighth of each frame's height");
    app.add_option("--runs", o.runs, "Timed renders of each size")->check(CLI::Range(1, 1000));
    app.add_option("--threads", o.threads, "Render threads")->check(CLI::Range(1, 1024));
    app.add_option("--depth", depth, "Pixel depth: 8, 16 or 32")->check(CLI::IsMember({"8", "16", "32"}));
    app.add_option("--texture", texture, "Texture size, WxH")->check([](const std::string& v) {
        int32_t w = 0, h = 0;
        return parse_size(v, w, h) ? std::string() : std::string("--texture wants WxH");
    });
    app.add_option("--glare", o.glare, "Glare amount, percent, above 0 and up to 100")->check([](const std::string& v) {
        const double g = std::strtod(v.c_str(), nullptr);
        return g > 0 && g <= 100 ? std::string() : std::string("--glare wants a percentage above 0, up to 100");
    });
    app.add_flag("--timeline", o.timeline, "Print the resident set every quarter second of each render");
    app.add_flag("--in-process", o.in_process, "Every size in this process, not one process each");
    app.add_option("--module", o.module, "The effect module (else TORVIA_MODULE, else the build's)");
    app.add_option("--loop", o.loop, "Then render each size's frame this many times in a row")
        ->check(CLI::Range(1, 100000));
    if (const int status = parse_options(app, argc, argv); status >= 0) return status;
    o.depth = depth == "8" ? mh::Depth::Bits8 : depth == "16" ? mh::Depth::Bits16 : mh::Depth::Float32;
    if (!texture.empty()) parse_size(texture, o.texture_width, o.texture_height);
    if (const char* env = std::getenv("TORVIA_MODULE"); env && *env && o.module == VELORA_BENCH_MODULE_PATH)
        o.module = env;
    for (size_t at = 0; at <= sizes.size();) {
        const size_t comma = std::min(sizes.find(',', at), sizes.size());
        std::string name = sizes.substr(at, comma - at);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const FrameSize* found = nullptr;
        for (const FrameSize& s : kSizes)
            if (name == s.name) found = &s;
        if (!found) {
            std::fprintf(stderr, "torvia_large_bench: --sizes takes 2k, 4k and 8k, comma separated\n");
            return 2;
        }
        o.sizes.push_back(*found);
        at = comma + 1;
    }
    // Small to large, so a larger frame's buffers are never served from
    // memory a smaller one left behind.
    std::sort(o.sizes.begin(), o.sizes.end(), [](const FrameSize& a, const FrameSize& b) { return a.width < b.width; });
    return -1;
}

}  // namespace
}  // namespace velora::bench

namespace velora::bench {
namespace {

// Renders the sizes of `o` in this process; the summary lines go to
// `summary_fd` when it is open.
int run_sizes(const Options& o, int argc, char** argv, int summary_fd) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    LargeBench bench(o);
    if (std::string why = bench.open(); !why.empty()) {
        std::fprintf(stderr, "torvia_large_bench: %s\n", why.c_str());
        return 1;
    }
    for (const FrameSize& s : o.sizes) {
        const std::string name = std::string("large/") + s.name;
        benchmark::RegisterBenchmark(name.c_str(), [&bench, s](benchmark::State& st) { bench.run(st, s); })
            ->Iterations(1)
            ->Repetitions(o.runs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    bench.report();
    benchmark::Shutdown();
    if (o.loop > 0)
        for (const FrameSize& s : o.sizes)
            if (!bench.loop(s, o.loop)) return 1;
    if (summary_fd >= 0) {
        const std::string s = bench.summary();
        for (size_t at = 0; at < s.size();) {
            const ssize_t n = write(summary_fd, s.data() + at, s.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    }
    return 0;
}

}  // namespace
}  // namespace velora::bench

int main(int argc, char** argv) {
    using namespace velora::bench;
    Options o;
    CLI::App app{"An 8K frame (and 4K and 2K) at the heaviest settings through minihost, timed, with its memory."};
    if (const int status = read_options(app, argc, argv, o); status >= 0) return status;
    std::vector<std::string> texts;
    std::vector<char*> rest = benchmark_argv(app, argv[0], texts);
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    if (o.in_process || o.sizes.size() == 1) return run_sizes(o, argc, argv, -1);

    // One child per size, one after another; this process starts no thread,
    // so forking it is safe.
    std::string lines;
    int status_all = 0;
    for (const FrameSize& s : o.sizes) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("torvia_large_bench: pipe");
            return 1;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("torvia_large_bench: fork");
            return 1;
        }
        if (pid == 0) {
            close(fds[0]);
            Options one = o;
            one.sizes = {s};
            const int rc = run_sizes(one, argc, argv, fds[1]);
            close(fds[1]);
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(rc);
        }
        close(fds[1]);
        char buf[512];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "torvia_large_bench: the %s run failed\n", s.name);
            status_all = 1;
        }
    }
    print_scaling(lines);
    return status_all;
}
