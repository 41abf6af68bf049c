// Fuzzes the pixel filter measurement over generated coverage: up to four
// blurred half planes (a screen's outline and occluders), each blur even or
// growing along its edge, with grain, 8-bit steps and stray values (NaN,
// infinities, huge, negative), in frames from one pixel to long strips, with
// and without the pass's coordinates (which may be NaN, or a layout given
// inverted or not at all). The measurement must never crash or hit
// undefined behaviour, and what it reports must hold together: finite
// widths inside the fit's range, a confidence in 0..1, a next best shape
// that never fits better than the best, and counts that add up.
// A failure replays from its saved input: build-fuzz/tests/fuzz/fuzz_pixel_filter <input> (scripts/fuzz builds it).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "inspect/edge_filter.h"

namespace {

using namespace velora;

// Frames stay small enough for many runs a second.
constexpr int64_t kMaxPixels = 96 * 1024;

struct Edge {
    double a, b, c, sigma0, sigma1;
};

void check(const PixelFilterEstimate& e) {
    if (e.segments > e.segments_found || e.segments < 0 || e.edges < 0 || e.soft_edges < 0) std::abort();
    if (e.occluder_segments > e.segments_found) std::abort();
    if (!(e.confidence >= 0.0 && e.confidence <= 1.0)) std::abort();
    if (e.blur.kind != BlurKind::None &&
        !(std::isfinite(e.blur.major) && std::isfinite(e.blur.minor) && e.blur.minor <= e.blur.major &&
          e.blur.angle >= 0.0 && e.blur.angle <= 180.0))
        std::abort();
    if (!e.measured) {
        if (e.why == Unmeasured::None) std::abort();
        return;
    }
    if (e.why != Unmeasured::None || e.segments <= 0 || e.edges <= 0 || e.pixels <= 0) std::abort();
    for (const ShapeFit& f : {e.best, e.runner_up, e.chosen})
        if (!(f.width > 0.0 && f.width < 1e3 && std::isfinite(f.width_error) && f.width_error >= 0.0)) std::abort();
    if (!(e.best.rms <= e.runner_up.rms) || !std::isfinite(e.sigma) || !(e.separation >= 0.0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    int32_t width = in.range(1, 320), height = in.range(1, 320);
    if (in.range(0, 7) == 0) width = in.range(1, 4), height = in.range(1, 4000);  // tiny or a strip
    if (static_cast<int64_t>(width) * height > kMaxPixels) height = static_cast<int32_t>(kMaxPixels / width);
    const int32_t count = in.range(0, 4);
    std::vector<Edge> edges;
    for (int32_t i = 0; i < count; ++i) {
        const double angle = in.number(0.0, 6.2832);
        const double a = std::cos(angle), b = std::sin(angle);
        const double at = in.number(0.0, 1.0);
        // Blur as a Gaussian's standard deviation: sharp (a pixel filter's),
        // soft, or growing along the edge.
        const double s0 = in.number(0.05, 4.0), s1 = in.flag() ? s0 : in.number(0.05, 4.0);
        edges.push_back({a, b, (a * width + b * height) * at, s0, s1});
    }
    const double noise = in.flag() ? in.number(0.0, 0.05) : 0.0;
    const bool eight_bit = in.flag();
    const int32_t strays = in.range(0, 3) == 0 ? in.range(0, 64) : 0;
    uint32_t seed = in.take<uint32_t>() | 1u;
    const auto random = [&] {  // uniform in -0.5..0.5
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    };

    const size_t n = static_cast<size_t>(width) * height;
    std::vector<float> coverage(n), u(n), v(n);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double m = 1.0;
            for (const Edge& e : edges) {
                const double along = -e.b * px + e.a * py;
                const double t = std::fmin(std::fmax(along / (width + height) + 0.5, 0.0), 1.0);
                const double sigma = e.sigma0 + t * (e.sigma1 - e.sigma0);
                m *= 0.5 * std::erfc((e.c - e.a * px - e.b * py) / (sigma * std::sqrt(2.0)));
            }
            if (noise > 0.0) m += noise * random();
            if (eight_bit) m = std::nearbyint(std::fmin(std::fmax(m, 0.0), 1.0) * 255.0) / 255.0;
            const size_t i = static_cast<size_t>(y) * width + x;
            coverage[i] = static_cast<float>(m);
            u[i] = static_cast<float>(px / width);
            v[i] = static_cast<float>(1.0 - py / height);
        }
    const float stray[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e30f,
                           -1e30f,
                           -0.5f,
                           2.0f};
    for (int32_t k = 0; k < strays; ++k) {
        const size_t i = static_cast<size_t>(in.range(0, static_cast<int32_t>(n - 1)));
        const float value = stray[in.range(0, static_cast<int32_t>(sizeof stray / sizeof stray[0]) - 1)];
        switch (in.range(0, 2)) {
            case 0: coverage[i] = value; break;
            case 1: u[i] = value; break;
            default: v[i] = value; break;
        }
    }

    check(measure_pixel_filter(coverage, width, height));
    EdgeCoordinates uv{&u, &v, 0.0, 1.0, 0.0, 1.0};
    if (in.flag())
        uv = {&u, &v, in.number(-1.0, 2.0), in.number(-1.0, 2.0), in.number(-1.0, 2.0), in.number(-1.0, 2.0)};
    check(measure_pixel_filter(coverage, width, height, &uv));
    return 0;
}
