// The sequence bench: a shot of float EXR UV passes (zip, a screen in
// perspective that moves from frame to frame) and a still 8-bit texture, made
// once and kept, then timed through the whole road a user takes:
//   - the I/O floor: OpenImageIO reading every pass and writing an output of
//     the same format, channels and compression, on all cores;
//   - `torvia render` at the defaults and at one sample per pixel;
//   - `oiiotool --st_warp` on the same frames (its texture lookup included).
// Each time is printed beside the others as ratios, with the peak resident
// set of every program run; the render's peak is set against its memory
// budget: the frames in flight times the buffers one frame holds, plus the
// texture, plus 10 %.
//
// Usage: torvia_seq_bench --torvia=PATH [--sizes=1080p,4k] [--frames=24]
//                         [--runs=N] [--data=DIR] [--oiiotool=PATH]
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Size {
    std::string name;
    int width;
    int height;
};

const Size kSizes[] = {{"1080p", 1920, 1080}, {"4k", 3840, 2160}, {"8k", 7680, 4320}};
constexpr int kTexWidth = 2048, kTexHeight = 1152;

// The cores this process may run on (fewer than the machine's under
// taskset or a cgroup), which is what every program timed here can use.
int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Options {
    std::string torvia;
    std::string oiiotool = "oiiotool";
    std::vector<Size> sizes;
    int frames = 24;
    int runs = 1;
    fs::path data;
};

std::string frame_name(const fs::path& dir, const std::string& stem, int frame) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", frame);
    return (dir / (stem + "." + digits + ".exr")).string();
}

// The screen's four corners on frame t in 0..1, in picture fractions (x to
// the right, y down): top left, top right, bottom right, bottom left. It
// swings and drifts, so every frame's pass differs.
void corners(double t, double (&x)[4], double (&y)[4]) {
    const double s = std::sin(2.0 * M_PI * t);
    const double px[4] = {0.16 + 0.06 * s, 0.82 - 0.05 * t, 0.86 + 0.02 * s, 0.14 + 0.08 * t};
    const double py[4] = {0.14 + 0.04 * t, 0.10 + 0.05 * s, 0.88 - 0.06 * t, 0.82 + 0.03 * s};
    std::copy(px, px + 4, x);
    std::copy(py, py + 4, y);
}

// The projective map of the unit square (u right, s down) onto the corners,
// inverted: picture position to (u, s), with w <= 0 behind the eye.
struct InverseHomography {
    double m[3][3];
    InverseHomography(const double (&x)[4], const double (&y)[4]) {
        // Square to quadrilateral, corners (0,0) (1,0) (1,1) (0,1).
        const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dx3 = x[0] - x[1] + x[2] - x[3];
        const double dy1 = y[1] - y[2], dy2 = y[3] - y[2], dy3 = y[0] - y[1] + y[2] - y[3];
        const double den = dx1 * dy2 - dx2 * dy1;
        const double g = (dx3 * dy2 - dx2 * dy3) / den, h = (dx1 * dy3 - dx3 * dy1) / den;
        const double a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + h * x[3], c = x[0];
        const double d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + h * y[3], f = y[0];
        // Adjugate of [[a b c] [d e f] [g h 1]].
        m[0][0] = e - f * h, m[0][1] = c * h - b, m[0][2] = b * f - c * e;
        m[1][0] = f * g - d, m[1][1] = a - c * g, m[1][2] = c * d - a * f;
        m[2][0] = d * h - e * g, m[2][1] = b * g - a * h, m[2][2] = a * e - b * d;
    }
    bool map(double px, double py, double& u, double& s) const {
        const double w = m[2][0] * px + m[2][1] * py + m[2][2];
        if (w == 0.0) return false;
        u = (m[0][0] * px + m[0][1] * py + m[0][2]) / w;
        s = (m[1][0] * px + m[1][1] * py + m[1][2]) / w;
        return u >= 0.0 && u <= 1.0 && s >= 0.0 && s <= 1.0;
    }
};

void write_exr(const std::string& path, const OIIO::ImageSpec& spec, const void* pixels) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(spec.format, pixels) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + (out ? out->geterror() : OIIO::geterror()));
}

// One frame of the pass: U, V (V up) premultiplied by coverage, coverage in
// B and A, 2x2 samples per pixel for soft edges.
void make_pass(const std::string& path, int width, int height, double t) {
    double cx[4], cy[4];
    corners(t, cx, cy);
    const InverseHomography inv(cx, cy);
    std::vector<float> px(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double su = 0, sv = 0;
            int hits = 0;
            for (int k = 0; k < 4; ++k) {
                double u, s;
                if (inv.map((x + 0.25 + 0.5 * (k & 1)) / width, (y + 0.25 + 0.5 * (k >> 1)) / height, u, s)) {
                    su += u, sv += 1.0 - s, ++hits;
                }
            }
            float* p = &px[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<float>(su / 4), p[1] = static_cast<float>(sv / 4);
            p[2] = p[3] = static_cast<float>(hits / 4.0);
        }
    OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::FLOAT);
    spec.attribute("compression", "zip");
    write_exr(path, spec, px.data());
}

// A still 8-bit RGB card: a checker with colour ramps across it.
void make_texture(const std::string& path) {
    std::vector<unsigned char> px(static_cast<size_t>(kTexWidth) * kTexHeight * 3);
    for (int y = 0; y < kTexHeight; ++y)
        for (int x = 0; x < kTexWidth; ++x) {
            unsigned char* p = &px[(static_cast<size_t>(y) * kTexWidth + x) * 3];
            const bool check = ((x / 64) + (y / 64)) % 2;
            p[0] = static_cast<unsigned char>(x * 255 / kTexWidth);
            p[1] = static_cast<unsigned char>(y * 255 / kTexHeight);
            p[2] = check ? 230 : 30;
        }
    OIIO::ImageSpec spec(kTexWidth, kTexHeight, 3, OIIO::TypeDesc::UINT8);
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, spec) || !out->write_image(spec.format, px.data()) || !out->close())
        throw std::runtime_error("cannot write " + path);
}

// The inputs of one size, made unless a complete set is already there.
fs::path ensure_inputs(const Options& o, const Size& size) {
    const fs::path dir = o.data / (size.name + "-" + std::to_string(o.frames));
    const fs::path stamp = dir / "complete";
    if (fs::exists(stamp)) return dir;
    fs::create_directories(dir);
    std::fprintf(stderr, "seq bench: making %d frames of %dx%d passes in %s\n", o.frames, size.width, size.height,
                 dir.c_str());
    make_texture((dir / "texture.png").string());
    // Frames are made side by side, each with the library's threads off.
    OIIO::attribute("threads", 1);
    std::vector<std::thread> workers;
    const int n = usable_cores();
    std::vector<std::string> errors(n);
    for (int w = 0; w < n; ++w)
        workers.emplace_back([&, w] {
            try {
                for (int f = 1 + w; f <= o.frames; f += n)
                    make_pass(frame_name(dir, "uv", f), size.width, size.height,
                              o.frames > 1 ? (f - 1.0) / (o.frames - 1.0) : 0.0);
            } catch (const std::exception& e) {
                errors[w] = e.what();
            }
        });
    for (auto& t : workers) t.join();
    OIIO::attribute("threads", 0);
    for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error(e);
    std::ofstream(stamp) << "ok\n";
    return dir;
}

struct Measure {
    double seconds = 0;
    double peak_mb = 0;  // of the program run; 0 for work done in this process
};

// Runs a program without a shell (its arguments are passed as they are) and
// returns its wall time and peak resident set. The peak comes from GNU time
// run between the two: a child started straight from this process would
// inherit this process's own peak, which the kernel carries across exec.
Measure run_program(const std::vector<std::string>& args, const fs::path& scratch) {
    const std::string report = (scratch / "rss.txt").string();
    std::vector<std::string> words = {"/usr/bin/time", "-f", "%M", "-o", report};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    // What the program prints would break up the tables; its errors still
    // reach stderr.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost " + args[0]);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        throw std::runtime_error("failed: " + line);
    }
    std::ifstream in(report);
    double kb = 0;
    in >> kb;
    m.peak_mb = kb / 1024.0;
    fs::remove(report);
    return m;
}

// The I/O floor: every pass read with all its channels and written back as
// float RGBA, zip, as the render writes its results.
Measure io_floor(const fs::path& in, const fs::path& out, int frames) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> px;
    for (int f = 1; f <= frames; ++f) {
        const std::string name = frame_name(in, "uv", f);
        auto input = OIIO::ImageInput::open(name);
        if (!input) throw std::runtime_error("cannot read " + name);
        const OIIO::ImageSpec& s = input->spec();
        px.resize(static_cast<size_t>(s.width) * s.height * s.nchannels);
        if (!input->read_image(0, 0, 0, s.nchannels, OIIO::TypeDesc::FLOAT, px.data()))
            throw std::runtime_error("cannot read " + name);
        OIIO::ImageSpec spec(s.width, s.height, s.nchannels, OIIO::TypeDesc::FLOAT);
        spec.attribute("compression", "zip");
        write_exr(frame_name(out, "out", f), spec, px.data());
    }
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return m;
}

void clear_outputs(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
}

template <typename F>
Measure best_of(int runs, const fs::path& out, F&& f) {
    Measure best;
    for (int r = 0; r < runs; ++r) {
        clear_outputs(out);
        const Measure m = f();
        if (r == 0 || m.seconds < best.seconds) best = m;
    }
    clear_outputs(out);
    return best;
}

void bench_size(const Options& o, const Size& size) {
    const fs::path in = ensure_inputs(o, size);
    std::string scratch = (o.data / "out-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) throw std::runtime_error("cannot make a scratch folder in " + o.data.string());
    const fs::path out(scratch);
    const std::string uv = (in / "uv.####.exr").string(), tex = (in / "texture.png").string();
    const std::string result = (out / "out.####.exr").string();
    const std::vector<std::string> render = {o.torvia, "render", "--uv", uv, "--texture", tex, "-o", result, "-q"};
    std::vector<std::string> render1 = render;
    render1.insert(render1.end(), {"--set", "Samples per pixel=1"});
    std::vector<std::string> render4 = render;
    render4.insert(render4.end(), {"--frames", "1-4"});
    const std::vector<std::string> warp = {o.oiiotool,
                                           "--frames",
                                           "1-" + std::to_string(o.frames),
                                           tex,
                                           (in / "uv.#.exr").string(),
                                           "--st_warp:flip_t=1",
                                           "-d",
                                           "float",
                                           "--compression",
                                           "zip",
                                           "-o",
                                           (out / "warp.#.exr").string()};

    const Measure floor = best_of(o.runs, out, [&] { return io_floor(in, out, o.frames); });
    const Measure defaults = best_of(o.runs, out, [&] { return run_program(render, out); });
    const Measure samples1 = best_of(o.runs, out, [&] { return run_program(render1, out); });
    const Measure first4 = best_of(1, out, [&] { return run_program(render4, out); });
    const Measure st_warp = best_of(o.runs, out, [&] { return run_program(warp, out); });
    // Each program doing nothing: what its code and libraries hold resident.
    const Measure alone = run_program({o.torvia, "--version"}, out);
    const Measure warp_alone = run_program({o.oiiotool, "--version"}, out);
    fs::remove(out);

    const double mb = 1024.0 * 1024.0;
    const double picture_mb = double(size.width) * size.height * 16 / mb;  // four float channels
    // What one frame holds while it is read, rendered and written, as the
    // render counts it: the host's picture of the pass, the output, the
    // file's samples read or written (three pictures of four floats), and a
    // 32 MB band of file work. The render keeps three frames in flight (one
    // read, one rendered, one written) and the texture at the frame's depth.
    constexpr int kFramesInFlight = 3;
    const double frame_mb = 3 * picture_mb + 32;
    const double texture_mb = double(kTexWidth) * kTexHeight * 16 / mb;
    const double budget_mb = 1.1 * (kFramesInFlight * frame_mb + texture_mb);
    std::printf("\n%d frames of %dx%d float EXR passes (zip, 4 channels), still 8-bit %dx%d texture, %d cores\n",
                o.frames, size.width, size.height, kTexWidth, kTexHeight, usable_cores());
    std::printf("%-34s %9s %10s %9s %9s %9s %9s %11s\n", "", "seconds", "ms/frame", "x floor", "x warp", "peak MB",
                "- alone", "budget MB");
    // The ratios compare whole sequences, so the first-4-frames run has none.
    const auto row = [&](const char* name, const Measure& m, bool render, int frames) {
        std::printf("%-34s %9.2f %10.1f ", name, m.seconds, 1000 * m.seconds / frames);
        if (frames == o.frames) std::printf("%9.2f %9.2f ", m.seconds / floor.seconds, m.seconds / st_warp.seconds);
        else std::printf("%9s %9s ", "-", "-");
        if (m.peak_mb > 0)
            std::printf("%9.0f %9.0f", m.peak_mb, m.peak_mb - (render ? alone.peak_mb : warp_alone.peak_mb));
        else std::printf("%9s %9s", "-", "-");
        if (render) std::printf(" %11.0f %s\n", budget_mb, m.peak_mb - alone.peak_mb <= budget_mb ? "within" : "OVER");
        else std::printf(" %11s\n", "-");
    };
    row("I/O floor (OpenImageIO)", floor, false, o.frames);
    row("torvia render, defaults", defaults, true, o.frames);
    row("torvia render, samples 1", samples1, true, o.frames);
    row("torvia render, defaults, frames 1-4", first4, true, 4);
    row("oiiotool --st_warp", st_warp, false, o.frames);
    std::printf(
        "peak MB: the program's peak resident set; - alone: less the program started alone (%.0f MB for torvia, "
        "%.0f MB for oiiotool: its code and libraries); budget: %d frames in flight x %.0f MB (3 x %.0f MB pictures + "
        "32 MB) + texture %.0f MB, + 10 %%\n",
        alone.peak_mb, warp_alone.peak_mb, kFramesInFlight, frame_mb, picture_mb, texture_mb);
    std::fflush(stdout);
}

std::vector<Size> parse_sizes(const std::string& list) {
    std::vector<Size> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        bool known = false;
        for (const Size& s : kSizes)
            if (s.name == name) out.push_back(s), known = true;
        if (!known) throw std::runtime_error("unknown size '" + name + "' (1080p, 4k, 8k)");
        start = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string sizes = "1080p,4k", data;
    CLI::App app(
        "The sequence bench: torvia render on a shot of float EXR passes against the I/O floor and "
        "oiiotool --st_warp, with each program's peak resident set.");
    app.add_option("--torvia", o.torvia, "The torvia program to time")->required();
    app.add_option("--oiiotool", o.oiiotool, "The oiiotool program to time")->capture_default_str();
    app.add_option("--sizes", sizes, "Frame sizes, from 1080p, 4k and 8k, comma-separated")->capture_default_str();
    app.add_option("--frames", o.frames, "Frames in the shot")->check(CLI::Range(4, 100000))->capture_default_str();
    app.add_option("--runs", o.runs, "Runs of each program; the fastest counts")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--data", data, "Where the inputs are made and kept (default: ./seq-data)");
    CLI11_PARSE(app, argc, argv);
    try {
        o.sizes = parse_sizes(sizes);
        o.data = data.empty() ? fs::current_path() / "seq-data" : fs::path(data);
        fs::create_directories(o.data);
        for (const Size& s : o.sizes) bench_size(o, s);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seq bench: %s\n", e.what());
        return 1;
    }
}
