// torvia_frame_bench: whole frames of Kesto Torvia, rendered through minihost,
// against the fastest libraries doing the same work on the same inputs in the
// same run, at one thread and at all cores. Google Benchmark times every job
// (one frame per repetition, wall clock, after one untimed warm-up run); the
// program then prints one table of medians with min and max and the ratio
// Torvia / peer.
//
//   torvia_frame_bench [--quick] [--runs=N] [--threads=N] [--module=PATH]
//                      [--no-4k] [--csv FILE] [benchmark options, e.g. --benchmark_filter=]
//
// --csv FILE also writes the table's rows to FILE, one line each:
// configuration, threads, torvia_ms, peer, peer_ms, ratio (medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/frame/jobs.h"
#include "bench/frame/scene.h"
#include "bench/options.h"
#include "minihost/cores.h"

namespace velora::bench {
namespace {

struct Options {
    bool quick = false;
    bool uhd = true;
    int runs = 7;
    unsigned threads = static_cast<unsigned>(minihost::usable_cores());
    std::string module;
    std::string csv;  // also write the table here, as CSV
};

// The inputs, made once and shared by every job of the run.
struct Inputs {
    TestCard card;
    std::map<std::pair<View, int32_t>, UVPass> passes;  // by view and frame height

    const UVPass& pass(int32_t height, View view = View::Bench) {
        const auto key = std::make_pair(view, height);
        auto it = passes.find(key);
        if (it == passes.end()) it = passes.emplace(key, make_view_pass(view, height * 16 / 9, height)).first;
        return it->second;
    }
};

Inputs& inputs() {
    static Inputs in{make_test_card(1920, 1080), {}};
    return in;
}

using Factory = std::function<std::unique_ptr<FrameJob>(std::string& why)>;

struct Bench {
    std::string job;  // jobs of one name are made once and shared by their thread counts
    unsigned threads = 1;
    Factory make;
};

// The job of the benchmarks now running. Repetitions of a benchmark, and its
// thread counts, follow one another, so one live job at a time keeps memory
// to one configuration's buffers.
struct LiveJob {
    std::string name;
    std::unique_ptr<FrameJob> job;
    std::string why;
    std::set<unsigned> warmed;
    unsigned threads = 0;  // as last set on the job; 0 before the first
};

LiveJob& live() {
    static LiveJob j;
    return j;
}

void run_bench(benchmark::State& state, const Bench& b) {
    LiveJob& j = live();
    if (j.name != b.job) {
        j.job.reset();
        j.name = b.job;
        j.why.clear();
        j.warmed.clear();
        j.threads = 0;
        j.job = b.make(j.why);
        if (!j.job && j.why.empty()) j.why = "not available";
    }
    if (!j.job) {
        state.SkipWithError(j.why.c_str());
        return;
    }
    // Only on a change: minihost builds a new pool on every call, and a
    // repetition should not start on threads that have just been made.
    if (j.threads != b.threads) {
        j.job->set_threads(b.threads);
        j.threads = b.threads;
    }
    if (!j.warmed.count(b.threads)) {
        const std::string err = j.job->run();
        if (!err.empty()) {
            j.why = err;
            j.job.reset();
            state.SkipWithError(j.why.c_str());
            return;
        }
        j.warmed.insert(b.threads);
    }
    for (auto _ : state) {
        const std::string err = j.job->run();
        if (!err.empty()) {
            state.SkipWithError(err.c_str());
            break;
        }
    }
}

struct Stats {
    bool ok = false;
    std::string error;
    double median = 0, min = 0, max = 0;  // milliseconds
};

// Keeps the median, min and max of every benchmark and shows a line per
// benchmark on standard error while the run goes on.
class Collector final : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.run_name.function_name;
            Stats& s = stats[name];
            if (r.error_occurred) {
                if (s.error.empty()) std::fprintf(stderr, "  %-40s n/a: %s\n", name.c_str(), r.error_message.c_str());
                s.error = r.error_message;
                continue;
            }
            if (r.run_type != Run::RT_Aggregate) continue;
            const double ms = r.GetAdjustedRealTime();
            if (r.aggregate_name == "median") s.median = ms, s.ok = true;
            if (r.aggregate_name == "min") s.min = ms;
            if (r.aggregate_name == "max") s.max = ms;
            if (r.aggregate_name == "max")
                std::fprintf(stderr, "  %-40s %9.2f ms (%.2f-%.2f)\n", name.c_str(), s.median, s.min, s.max);
        }
    }
    std::map<std::string, Stats> stats;
};

// One line of the table: two benchmarks set side by side.
struct Row {
    std::string label;
    unsigned threads;
    std::string torvia;  // benchmark names
    std::string peer;
    std::string peer_label;
};

struct Plan {
    std::vector<std::pair<std::string, Bench>> benches;  // by name, in run order
    std::set<std::string> known;
    std::vector<Row> rows;

    void add(const std::string& name, Bench b) {
        if (known.insert(name).second) benches.emplace_back(name, std::move(b));
    }
};

const char* depth_name(Depth d) { return d == Depth::Bits8 ? "8-bit" : "float"; }
const char* depth_tag(Depth d) { return d == Depth::Bits8 ? "8" : "32"; }

// The view's part of a benchmark's name ("" for the bench screen) and of a
// row's label.
std::string view_tag(View v) {
    switch (v) {
        case View::Bench: return "";
        case View::Minified4: return "min4-";
        case View::Minified10: return "min10-";
        case View::Minified25: return "min25-";
        case View::Grazing: return "grazing-";
        case View::Seam: return "seam-";
        case View::Folded: return "folded-";
    }
    return "";
}

std::string view_label(View v) {
    switch (v) {
        case View::Minified4: return "minified 4x";
        case View::Minified10: return "minified 10x";
        case View::Minified25: return "minified 25x";
        case View::Grazing: return "grazing";
        case View::Seam: return "seam pass";
        case View::Folded: return "folded pass";
        case View::Bench: break;
    }
    return "";
}

std::string method_label(Method m) {
    switch (m) {
        case Method::Bilinear: return "samples 1, Bilinear";
        case Method::Nearest: return "samples 1, Nearest";
        case Method::Supersample3: return "3x3, Bilinear (defaults)";
        case Method::Mipmap: return "samples 1, Mipmap";
        case Method::Elliptical: return "samples 1, Elliptical";
        case Method::Mipmap3: return "3x3, Mipmap";
    }
    return "";
}

std::string method_tag(Method m) {
    switch (m) {
        case Method::Bilinear: return "bilinear";
        case Method::Nearest: return "nearest";
        case Method::Supersample3: return "3x3";
        case Method::Mipmap: return "mipmap";
        case Method::Elliptical: return "elliptical";
        case Method::Mipmap3: return "mipmap3";
    }
    return "";
}

std::string peer_label(Method m) {
    switch (m) {
        case Method::Bilinear: return "cv::remap linear + maps";
        case Method::Nearest: return "cv::remap nearest + maps";
        case Method::Supersample3: return "x3 resize, remap, area";
        case Method::Mipmap:
        case Method::Elliptical: return "OIIO texture() aniso 16";
        case Method::Mipmap3: return "";
    }
    return "";
}

// Bytes the frame must read (the U, V and mask planes and the texture) and
// write (the output) at a depth.
std::vector<ByteSpan> frame_reads(const UVPass& pass, const TestCard& card, Depth depth) {
    const size_t plane = pass.u.size() * sizeof(float);
    return {{reinterpret_cast<const unsigned char*>(pass.u.data()), plane},
            {reinterpret_cast<const unsigned char*>(pass.v.data()), plane},
            {reinterpret_cast<const unsigned char*>(pass.mask.data()), plane},
            depth == Depth::Bits8
                ? ByteSpan{card.argb8.data(), card.argb8.size()}
                : ByteSpan{reinterpret_cast<const unsigned char*>(card.argb32.data()), texture_bytes(card, depth)}};
}

Plan make_plan(const Options& opt) {
    Plan plan;
    std::vector<unsigned> thread_counts{1};
    if (opt.threads > 1) thread_counts.push_back(opt.threads);
    const std::string module = opt.module;

    auto torvia_name = [](int32_t h, const FrameConfig& c) {
        return "torvia/" + std::to_string(h) + "p/" + view_tag(c.view) + (c.clean_grain ? "grain-" : "") +
               method_tag(c.method) + "-" + depth_tag(c.depth);
    };
    auto add_torvia = [&](int32_t h, const FrameConfig& c, unsigned t) {
        const std::string job = torvia_name(h, c);
        plan.add(job + "/t" + std::to_string(t), {job, t, [=](std::string& why) {
                                                      Inputs& in = inputs();
                                                      return make_torvia_frame(module, in.pass(h, c.view), in.card, c,
                                                                               why);
                                                  }});
        return job + "/t" + std::to_string(t);
    };
    auto add_peer = [&](int32_t h, const FrameConfig& c, unsigned t) {
        // Mipmap and Elliptical share OpenImageIO's one job on the other
        // views; the bench screen keeps a job for each, as it always had.
        const bool shared = c.view != View::Bench && (c.method == Method::Mipmap || c.method == Method::Elliptical);
        const std::string job = "peer/" + std::to_string(h) + "p/" + view_tag(c.view) +
                                (shared ? std::string("oiio") : method_tag(c.method)) + "-" + depth_tag(c.depth);
        plan.add(job + "/t" + std::to_string(t),
                 {job, t, [=](std::string& why) {
                      Inputs& in = inputs();
                      return c.method == Method::Mipmap || c.method == Method::Elliptical
                                 ? make_oiio_peer(in.pass(h, c.view), in.card, c, why)
                                 : make_opencv_peer(in.pass(h, c.view), in.card, c, why);
                  }});
        return job + "/t" + std::to_string(t);
    };
    auto add_floor = [&](int32_t h, Depth d, unsigned t) {
        const std::string job = "floor/" + std::to_string(h) + "p/frame-" + depth_tag(d);
        plan.add(job + "/t" + std::to_string(t), {job, t, [=](std::string&) {
                                                      Inputs& in = inputs();
                                                      const UVPass& pass = in.pass(h);
                                                      return make_memory_floor(frame_reads(pass, in.card, d),
                                                                               frame_bytes(pass.width, pass.height, d));
                                                  }});
        return job + "/t" + std::to_string(t);
    };

    std::vector<int32_t> heights{1080};
    if (opt.uhd && !opt.quick) heights.push_back(2160);
    for (int32_t h : heights) {
        const std::string res = h == 1080 ? "1080p " : "2160p ";
        std::vector<FrameConfig> configs;
        for (Method m : {Method::Bilinear, Method::Nearest, Method::Supersample3, Method::Mipmap})
            for (Depth d : {Depth::Bits8, Depth::Float32}) configs.push_back({m, d, false});
        for (Depth d : {Depth::Bits8, Depth::Float32}) configs.push_back({Method::Elliptical, d, false});
        if (h != 1080) {
            // At 4K the configurations that the targets name, in a few runs'
            // time: the x3 peer alone would hold 3 GB there.
            configs = {{Method::Bilinear, Depth::Bits8, false},
                       {Method::Bilinear, Depth::Float32, false},
                       {Method::Mipmap, Depth::Float32, false}};
        }
        for (const FrameConfig& c : configs) {
            for (unsigned t : thread_counts) {
                const std::string tv = add_torvia(h, c, t);
                plan.rows.push_back({res + method_label(c.method) + ", " + depth_name(c.depth), t, tv, "", ""});
            }
            for (size_t k = 0; k < thread_counts.size(); ++k) {
                Row& row = plan.rows[plan.rows.size() - thread_counts.size() + k];
                row.peer = add_peer(h, c, thread_counts[k]);
                row.peer_label = peer_label(c.method);
            }
        }
        // The floor beside samples 1, Bilinear: its Torvia timings are reused.
        for (Depth d : {Depth::Bits8, Depth::Float32}) {
            if (h != 1080 && d == Depth::Bits8) continue;
            for (unsigned t : thread_counts) {
                const std::string tv = torvia_name(h, {Method::Bilinear, d, false}) + "/t" + std::to_string(t);
                plan.rows.push_back({res + "samples 1, Bilinear, " + std::string(depth_name(d)) + " vs memory floor", t,
                                     tv, add_floor(h, d, t), "copy of frame bytes"});
            }
        }
    }

    // The elliptical filter at samples 1 (Torvia column) against the
    // mipmapped one (peer column) at samples 1 and at 3 x 3.
    for (Depth d : {Depth::Bits8, Depth::Float32})
        for (unsigned t : thread_counts) {
            plan.rows.push_back({"1080p samples 1, Elliptical vs Mipmap, " + std::string(depth_name(d)), t,
                                 add_torvia(1080, {Method::Elliptical, d, false}, t),
                                 torvia_name(1080, {Method::Mipmap, d, false}) + "/t" + std::to_string(t),
                                 "same render, Mipmap"});
        }
    for (Depth d : {Depth::Bits8, Depth::Float32})
        for (unsigned t : thread_counts) {
            plan.rows.push_back({"1080p samples 1, Elliptical vs 3x3 Mipmap, " + std::string(depth_name(d)), t,
                                 torvia_name(1080, {Method::Elliptical, d, false}) + "/t" + std::to_string(t),
                                 add_torvia(1080, {Method::Mipmap3, d, false}, t), "same render, Mipmap 3x3"});
        }

    // The elliptical regime: minified views and a grazing one, Elliptical
    // and Mipmap each against OpenImageIO, and against each other.
    for (View v : {View::Minified4, View::Minified10, View::Minified25, View::Grazing}) {
        for (Depth d : {Depth::Bits8, Depth::Float32}) {
            const std::string tail = std::string(", ") + depth_name(d);
            for (Method m : {Method::Elliptical, Method::Mipmap})
                for (unsigned t : thread_counts) {
                    const FrameConfig c{m, d, false, v};
                    plan.rows.push_back({"1080p " + view_label(v) + ", " + method_label(m) + tail, t,
                                         add_torvia(1080, c, t), add_peer(1080, c, t), peer_label(m)});
                }
            for (unsigned t : thread_counts) {
                const std::string ts = "/t" + std::to_string(t);
                plan.rows.push_back({"1080p " + view_label(v) + ", Elliptical vs Mipmap" + tail, t,
                                     torvia_name(1080, {Method::Elliptical, d, false, v}) + ts,
                                     torvia_name(1080, {Method::Mipmap, d, false, v}) + ts, "same render, Mipmap"});
            }
        }
    }

    // What seams cost: the bench screen with the card twice across it, U
    // jumping from 1 to 0 in the middle (Torvia column), against the same
    // screen with U running back to 0 instead (peer column), both under
    // Repeat and in 0..1, so that only the jump differs.
    for (Method m : {Method::Elliptical, Method::Mipmap})
        for (Depth d : {Depth::Bits8, Depth::Float32})
            for (unsigned t : thread_counts) {
                plan.rows.push_back({"1080p seam vs folded pass, " + method_label(m) + ", " + depth_name(d), t,
                                     add_torvia(1080, {m, d, false, View::Seam}, t),
                                     add_torvia(1080, {m, d, false, View::Folded}, t), "same render, folded"});
            }

    // "Clean UV grain" radius 2: on (Torvia column) against off (peer column).
    const FrameConfig grain{Method::Bilinear, Depth::Float32, true};
    for (unsigned t : thread_counts) {
        plan.rows.push_back({"1080p Clean UV grain r2 on vs off, s1 Bilinear float", t, add_torvia(1080, grain, t),
                             torvia_name(1080, {Method::Bilinear, Depth::Float32, false}) + "/t" + std::to_string(t),
                             "same render, grain off"});
    }

    // The mip chain build (one thread, as the effect builds it) against one
    // read of the texture and one write of its levels.
    for (Depth d : {Depth::Bits8, Depth::Float32}) {
        const std::string tag = depth_tag(d);
        plan.add("torvia/mip-build-" + tag + "/t1", {"torvia/mip-build-" + tag, 1, [=](std::string& why) {
                                                         return make_mip_build(inputs().card, d, why);
                                                     }});
        plan.add("floor/mip-build-" + tag + "/t1",
                 {"floor/mip-build-" + tag, 1, [=](std::string&) {
                      const TestCard& card = inputs().card;
                      return make_memory_floor(
                          {{d == Depth::Bits8 ? card.argb8.data()
                                              : reinterpret_cast<const unsigned char*>(card.argb32.data()),
                            texture_bytes(card, d)}},
                          mip_level_bytes(card.width, card.height));
                  }});
        plan.rows.push_back({std::string("mip chain build, 1920x1080 ") + depth_name(d), 1,
                             "torvia/mip-build-" + tag + "/t1", "floor/mip-build-" + tag + "/t1",
                             "read texture + write levels"});
    }
    return plan;
}

std::string cell(const Stats* s) {
    if (!s || !s->ok) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f (%.2f-%.2f)", s->median, s->min, s->max);
    return buf;
}

// The machine's one-minute load average: other work on the cores shows in
// the all-cores rows, so the table says how busy the machine was.
std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "unknown";
    char buf[32] = {};
    const bool ok = std::fscanf(f, "%31s", buf) == 1;
    std::fclose(f);
    return ok ? buf : "unknown";
}

void print_table(const Plan& plan, const Collector& col, const Options& opt, const std::string& load_before) {
    auto find = [&](const std::string& name) -> const Stats* {
        auto it = col.stats.find(name);
        return it == col.stats.end() ? nullptr : &it->second;
    };
    std::printf(
        "\nKesto Torvia frame benchmark: UV pass 1920x1080%s, texture 1920x1080, %u cores; median of %d "
        "runs after a warm-up, ms (min-max); load average %s before, %s after\n\n",
        opt.uhd && !opt.quick ? " and 3840x2160" : "", opt.threads, opt.runs, load_before.c_str(),
        load_average().c_str());
    std::printf("%-58s %7s  %-26s %-28s %-26s %s\n", "configuration", "threads", "Torvia ms", "peer", "peer ms",
                "Torvia/peer");
    std::set<std::string> reasons;
    for (const Row& r : plan.rows) {
        const Stats* t = find(r.torvia);
        const Stats* p = find(r.peer);
        std::string ratio = "n/a";
        if (t && t->ok && p && p->ok && p->median > 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", t->median / p->median);
            ratio = buf;
        }
        std::printf("%-58s %7u  %-26s %-28s %-26s %s\n", r.label.c_str(), r.threads, cell(t).c_str(),
                    r.peer_label.c_str(), cell(p).c_str(), ratio.c_str());
        for (const Stats* s : {t, p})
            if (s && !s->ok && !s->error.empty()) reasons.insert(s->error);
    }
    // Speed-up from one thread to all cores, for the frame rows of both
    // sides (the floor and grain rows repeat frames already listed).
    if (opt.threads > 1) {
        std::printf("\nall cores (%u) against 1 thread, speed-up (1-thread median / all-cores median):\n", opt.threads);
        std::printf("%-58s  %-10s %-10s\n", "configuration", "Torvia", "peer");
        auto speedup = [&](const std::string& one, const std::string& all) {
            const Stats* a = find(one);
            const Stats* b = find(all);
            if (!a || !a->ok || !b || !b->ok || b->median <= 0) return std::string("n/a");
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2fx", a->median / b->median);
            return std::string(buf);
        };
        for (size_t i = 0; i + 1 < plan.rows.size(); ++i) {
            const Row& a = plan.rows[i];
            const Row& b = plan.rows[i + 1];
            if (a.threads != 1 || b.threads != opt.threads || a.label != b.label) continue;
            if (a.label.find(" vs ") != std::string::npos) continue;
            std::printf("%-58s  %-10s %-10s\n", a.label.c_str(), speedup(a.torvia, b.torvia).c_str(),
                        speedup(a.peer, b.peer).c_str());
        }
    }
    if (!reasons.empty()) {
        std::printf("\nn/a because:\n");
        for (const std::string& r : reasons) std::printf("  %s\n", r.c_str());
    }
}

// A CSV field: quoted when it holds a comma, a quote or a line break, with
// quotes doubled inside.
std::string csv_field(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_number(const Stats* s) {
    if (!s || !s->ok) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s->median);
    return buf;
}

// The table's rows as CSV, one line per row after a header; a median that
// is not available is an empty field. False (with errno's reason printed)
// when the file cannot be written in full.
bool write_csv(const std::string& path, const Plan& plan, const Collector& col) {
    auto find = [&](const std::string& name) -> const Stats* {
        auto it = col.stats.find(name);
        return it == col.stats.end() ? nullptr : &it->second;
    };
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(("cannot write " + path).c_str());
        return false;
    }
    bool ok = std::fputs("configuration,threads,torvia_ms,peer,peer_ms,ratio\n", f) >= 0;
    for (const Row& r : plan.rows) {
        const Stats* t = find(r.torvia);
        const Stats* p = find(r.peer);
        std::string ratio;
        if (t && t->ok && p && p->ok && p->median > 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.3f", t->median / p->median);
            ratio = buf;
        }
        const std::string line = csv_field(r.label) + "," + std::to_string(r.threads) + "," + csv_number(t) + "," +
                                 csv_field(r.peer_label) + "," + csv_number(p) + "," + ratio + "\n";
        ok = ok && std::fputs(line.c_str(), f) >= 0;
    }
    ok = std::fflush(f) == 0 && ok;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) std::perror(("cannot write " + path).c_str());
    return ok;
}

}  // namespace
}  // namespace velora::bench

int main(int argc, char** argv) {
    using namespace velora::bench;
    Options opt;
#ifdef VELORA_BENCH_MODULE_PATH
    opt.module = VELORA_BENCH_MODULE_PATH;
#endif
    if (const char* env = std::getenv("TORVIA_MODULE"); env && *env) opt.module = env;

    CLI::App app{"Whole frames of Kesto Torvia through minihost against OpenCV and OpenImageIO."};
    // Google Benchmark's own options (--benchmark_filter=...) pass through.
    app.allow_extras();
    bool no_uhd = false;
    app.add_flag("--quick", opt.quick, "The 1080p frames only");
    app.add_flag("--no-4k", no_uhd, "Leave out the 3840x2160 frames");
    app.add_option("--runs", opt.runs, "Timed repetitions of every job")->check(CLI::Range(1, 1000));
    app.add_option("--threads", opt.threads, "The all-cores thread count")->check(CLI::Range(1, 1024));
    app.add_option("--module", opt.module, "The effect module (else TORVIA_MODULE, else the build's)");
    app.add_option("--csv", opt.csv, "Also write the table's rows to this file");
    if (const int status = parse_options(app, argc, argv); status >= 0) return status;
    opt.uhd = !no_uhd;

    std::vector<std::string> texts;
    std::vector<char*> rest = benchmark_argv(app, argv[0], texts);
    int bargc = static_cast<int>(rest.size());
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data())) return 2;

    const Plan plan = make_plan(opt);
    for (const auto& [name, b] : plan.benches) {
        const Bench bench = b;
        benchmark::RegisterBenchmark(name.c_str(), [bench](benchmark::State& s) { run_bench(s, bench); })
            ->Iterations(1)
            ->Repetitions(opt.runs)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ComputeStatistics("max",
                                [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    }
    const std::string load_before = load_average();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    live().job.reset();
    print_table(plan, collector, opt, load_before);
    benchmark::Shutdown();
    if (!opt.csv.empty() && !write_csv(opt.csv, plan, collector)) return 1;
    return 0;
}
