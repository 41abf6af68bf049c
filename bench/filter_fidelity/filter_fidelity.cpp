// Filter fidelity: PSNR of the texture filters against ground truth on
// closed-form scenes. Each scene is a texture given by a formula (sampled at
// its texel centres for the effect) seen through a plane's projection (a
// homography from screen to texture). The truth of an output pixel is the
// formula integrated over the screen around the pixel centre with a
// renderer's pixel filter (base/pixel_filter.h: Blackman-Harris 1.5 px,
// spanning +-1.5 px, unless told otherwise); the integral is taken by
// stratified jittered sampling, 128 x 128 samples a pixel for a support of
// 1.5 px and more in proportion to a wider one. The effect renders the same
// pixels from a UV pass of the same projection through velora::shade_pixel,
// told the same pixel filter.
//
// Usage: torvia_filter_fidelity [--quick] [--sharpness=A,B,...]
//                               [--pixel-filter=SHAPE] [--pixel-filter-width=W]
//   --quick: smaller scenes and fewer truth samples (a smoke run).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/pixel_filter.h"
#include "base/settings.h"
#include "base/views.h"
#include "bench/options.h"
#include "core/shader.h"
#include "minihost/cores.h"
#include "sampling/mip_chain.h"

namespace {

using namespace velora;

// Screen (pixel position, centres at +0.5) to texture (texel position): the
// projective map (x, y) -> ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w),
// w = h6 x + h7 y + 1.
struct Homography {
    double h[8];
    void map(double x, double y, double& tx, double& ty) const {
        const double w = h[6] * x + h[7] * y + 1.0;
        tx = (h[0] * x + h[1] * y + h[2]) / w;
        ty = (h[3] * x + h[4] * y + h[5]) / w;
    }
};

// The homography taking the four screen points s to the four texture points
// t, by Gaussian elimination of its eight equations.
Homography fit(const std::array<std::array<double, 2>, 4>& s, const std::array<std::array<double, 2>, 4>& t) {
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double x = s[k][0], y = s[k][1], u = t[k][0], v = t[k][1];
        const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::memcpy(a[2 * k], r0, sizeof r0);
        std::memcpy(a[2 * k + 1], r1, sizeof r1);
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        for (int k = 0; k < 9; ++k) std::swap(a[c][k], a[p][k]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
        }
    }
    Homography h;
    for (int c = 0; c < 8; ++c) h.h[c] = a[c][8] / a[c][c];
    return h;
}

using Formula = std::function<double(double, double)>;  // grey at a texel position

struct Scene {
    std::string name;
    int32_t size;  // output is size x size pixels
    int32_t tex_w, tex_h;
    Formula f;
    Homography map;
    Outside outside;
    bool minified;  // counted among the minified scenes
};

// cos(0.7 pi r^2 / n) about the texture's centre: the local frequency grows
// from 0 to 0.49 cycles a texel at the edge's midpoints.
Formula zone_plate(int32_t n) {
    return [n](double x, double y) {
        const double dx = x - 0.5 * n, dy = y - 0.5 * n;
        return 0.5 + 0.5 * std::cos(0.7 * std::numbers::pi * (dx * dx + dy * dy) / n);
    };
}

// Diagonal and straight gratings, periodic over an n x n tile, up to 0.45
// cycles a texel.
Formula gratings(int32_t n) {
    return [n](double x, double y) {
        const double k = 2.0 * std::numbers::pi / n;
        const double a = std::round(0.45 * n / std::numbers::sqrt2), b = std::round(0.3 * n), c = std::round(0.12 * n);
        return 0.5 + 0.2 * std::cos(k * a * (x + y)) + 0.15 * std::cos(k * b * (x - 0.5 * y)) +
               0.15 * std::cos(k * c * y);
    };
}

// A uniform minification by m about the centre, turned by `angle`.
Homography uniform(int32_t size, int32_t tex, double m, double angle) {
    const double c = std::cos(angle) * m, s = std::sin(angle) * m;
    const double o = 0.5 * size, t = 0.5 * tex;
    return {{c, -s, t - c * o + s * o, s, c, t - s * o - c * o, 0, 0}};
}

// A plane receding from the camera: the bottom edge shows `near_w` texels
// across the screen, the top edge `far_w`, over `depth` texels of height.
Homography receding(int32_t size, double near_w, double far_w, double depth, double x0) {
    const double S = size;
    return fit(
        {{{0, S}, {S, S}, {S, 0}, {0, 0}}},
        {{{x0, depth}, {x0 + near_w, depth}, {x0 + 0.5 * (near_w + far_w), 0}, {x0 + 0.5 * (near_w - far_w), 0}}});
}

// The shader holds stored UV within -0.25..1.25, so every scene keeps its
// texture coordinates inside the texture: the textures are as large as the
// part of the plane in view.
std::vector<Scene> scenes(bool quick) {
    const int32_t s = quick ? 48 : 96;
    std::vector<Scene> out;
    for (double m : {4.0, 10.0, 25.0}) {
        const int32_t n = static_cast<int32_t>(s * m);
        out.push_back({"zone plate " + std::to_string(static_cast<int>(m)) + "x", s, n, n, zone_plate(n),
                       uniform(s, n, m, 0.0), Outside::Black, true});
    }
    const auto turned = [&](const std::string& name, double m, double angle, bool minified) {
        const int32_t n = static_cast<int32_t>(std::ceil(s * m * std::numbers::sqrt2)) + 2;
        out.push_back({name, s, n, n, gratings(256), uniform(s, n, m, angle), Outside::Black, minified});
    };
    const auto recede = [&](const std::string& name, double near_m, double far_m, double depth_m, bool minified) {
        const double near_w = near_m * s, far_w = far_m * s, depth = depth_m * s;
        const int32_t w = static_cast<int32_t>(std::ceil(far_w)), h = static_cast<int32_t>(std::ceil(depth));
        out.push_back({name, s, w, h, gratings(256), receding(s, near_w, far_w, depth, 0.5 * (far_w - near_w)),
                       Outside::Black, minified});
    };
    turned("gratings 6x turned 30deg", 6.0, 0.52, true);
    recede("gratings receding 4-25x", 4.0, 25.0, 12.0, true);
    turned("gratings 1.5x turned", 1.5, 0.3, false);
    recede("gratings receding 0.7-3x", 0.7, 3.0, 1.5, false);
    out.push_back({"zone plate 1x", s, s, s, zone_plate(s), uniform(s, s, 1.0, 0.0), Outside::Black, false});
    turned("gratings magnified 2x", 0.5, 0.2, false);
    return out;
}

// Rows of work split over threads.
void parallel_rows(int32_t rows, const std::function<void(int32_t)>& body) {
    const int32_t n = std::min(8, minihost::usable_cores());
    std::vector<std::thread> pool;
    for (int32_t t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            for (int32_t r = t; r < rows; r += n) body(r);
        });
    for (std::thread& th : pool) th.join();
}

// The truth's pixel filter, as a renderer's settings state it.
struct PixelFilterSpec {
    PixelFilter shape = PixelFilter::BlackmanHarris;
    double width = 1.5;
};

std::vector<double> truth(const Scene& sc, const PixelFilterSpec& filter, int32_t k) {
    const double r = pixel_filter_radius(filter.shape, filter.width);
    const auto profile = [&](double d) { return pixel_filter_profile(filter.shape, filter.width, d); };
    std::vector<double> out(static_cast<size_t>(sc.size) * sc.size);
    parallel_rows(sc.size, [&](int32_t y) {
        std::mt19937 rng(static_cast<uint32_t>(y) * 7919u + 1u);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        for (int32_t x = 0; x < sc.size; ++x) {
            double sum = 0.0, wsum = 0.0;
            for (int32_t j = 0; j < k; ++j)
                for (int32_t i = 0; i < k; ++i) {
                    const double dx = -r + 2.0 * r * (i + U(rng)) / k, dy = -r + 2.0 * r * (j + U(rng)) / k;
                    const double w = profile(dx) * profile(dy);
                    double tx, ty;
                    sc.map.map(x + 0.5 + dx, y + 0.5 + dy, tx, ty);
                    double g;
                    if (sc.outside == Outside::Black && (tx < 0 || ty < 0 || tx > sc.tex_w || ty > sc.tex_h)) g = 0.0;
                    else g = sc.f(tx, ty);
                    sum += w * g;
                    wsum += w;
                }
            out[static_cast<size_t>(y) * sc.size + x] = sum / wsum;
        }
    });
    return out;
}

// The scene's inputs as the effect sees them: the texture sampled at texel
// centres (float, opaque), and a float UV pass of the projection (full
// coverage) whose U and V are normalised texture coordinates.
struct Inputs {
    std::vector<float> tex;  // A, R, G, B
    std::vector<float> u, v, mask;
    Texture texture;
    UVSource source;
    MipChain chain;

    explicit Inputs(const Scene& sc) {
        tex.resize(static_cast<size_t>(sc.tex_w) * sc.tex_h * 4);
        parallel_rows(sc.tex_h, [&](int32_t y) {
            for (int32_t x = 0; x < sc.tex_w; ++x) {
                float* p = &tex[(static_cast<size_t>(y) * sc.tex_w + x) * 4];
                const float g = static_cast<float>(sc.f(x + 0.5, y + 0.5));
                p[0] = 1.0f;
                p[1] = p[2] = p[3] = g;
            }
        });
        const size_t n = static_cast<size_t>(sc.size) * sc.size;
        u.resize(n);
        v.resize(n);
        mask.assign(n, 1.0f);
        for (int32_t y = 0; y < sc.size; ++y)
            for (int32_t x = 0; x < sc.size; ++x) {
                double tx, ty;
                sc.map.map(x + 0.5, y + 0.5, tx, ty);
                u[static_cast<size_t>(y) * sc.size + x] = static_cast<float>(tx / sc.tex_w);
                v[static_cast<size_t>(y) * sc.size + x] = static_cast<float>(ty / sc.tex_h);
            }
        static_cast<PixelView&>(texture) = {reinterpret_cast<const unsigned char*>(tex.data()),
                                            static_cast<int64_t>(sc.tex_w) * 16,
                                            sc.tex_w,
                                            sc.tex_h,
                                            0,
                                            0,
                                            PixelDepth::Float32};
        texture.extent_x = sc.tex_w;
        texture.extent_y = sc.tex_h;
        const auto plane = [&](const std::vector<float>& p) {
            return PlaneView{reinterpret_cast<const unsigned char*>(p.data()),
                             4,
                             static_cast<int64_t>(sc.size) * 4,
                             sc.size,
                             sc.size,
                             0,
                             0,
                             PixelDepth::Float32};
        };
        source.u = plane(u);
        source.v = plane(v);
        source.mask = plane(mask);
        chain.build(texture);
    }
};

struct Method {
    std::string name;
    Filter filter;
    int32_t samples;
    float sharpness;
};

double psnr(const Scene& sc, Inputs& in, const Method& m, const PixelFilterSpec& filter,
            const std::vector<double>& ref) {
    Settings s;
    s.pixel_filter = filter.shape;
    s.pixel_filter_width = static_cast<float>(filter.width);
    s.v_up = false;
    s.outside = sc.outside;
    s.filter = m.filter;
    s.samples = m.samples;
    s.filter_sharpness = m.sharpness;
    Texture t = in.texture;
    if (m.filter == Filter::Mipmap || m.filter == Filter::Elliptical) t.mips = &in.chain;
    std::vector<double> err(static_cast<size_t>(sc.size));
    parallel_rows(sc.size, [&](int32_t y) {
        double e = 0.0;
        for (int32_t x = 0; x < sc.size; ++x) {
            const Rgba c = shade_pixel(in.source, t, s, x, y);
            const double d = c.r * c.a - ref[static_cast<size_t>(y) * sc.size + x];
            e += d * d;
        }
        err[static_cast<size_t>(y)] = e;
    });
    double mse = 0.0;
    for (double e : err) mse += e;
    mse /= static_cast<double>(sc.size) * sc.size;
    return 10.0 * std::log10(1.0 / std::max(mse, 1e-12));
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::vector<float> sharpness{0.8f, 0.9f, 1.0f, 1.1f, 1.25f};
    CLI::App app{"PSNR of each texture filter on closed-form scenes against the same scenes filtered exactly."};
    app.add_flag("--quick", quick, "Smaller scenes and fewer truth samples (a smoke run)");
    app.add_option("--sharpness", sharpness, "The elliptical filter's sharpness values, comma separated")
        ->delimiter(',')
        ->check(CLI::Range(0.05, 20.0));
    std::string shape = "blackman-harris";
    PixelFilterSpec filter;
    app.add_option("--pixel-filter", shape, "The truth's pixel filter: blackman-harris, gaussian or box")
        ->check(CLI::IsMember({"blackman-harris", "gaussian", "box"}, CLI::ignore_case));
    app.add_option("--pixel-filter-width", filter.width,
                   "Its width as a renderer's settings state it, in pixels (default 1.5)")
        ->check(CLI::Range(0.01, 10.0));
    if (const int status = bench::parse_options(app, argc, argv); status >= 0) return status;
    for (char& c : shape) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    filter.shape = shape == "gaussian" ? PixelFilter::Gaussian
                   : shape == "box"    ? PixelFilter::Box
                                       : PixelFilter::BlackmanHarris;
    // Truth samples along each axis: 128 (32 quick) over a support of 1.5 px,
    // more in proportion over a wider one, so that the points per texel hold.
    const double radius = pixel_filter_radius(filter.shape, filter.width);
    const int32_t k = static_cast<int32_t>(
        std::clamp(std::ceil((quick ? 32.0 : 128.0) * 2.0 * radius / 1.5), quick ? 16.0 : 64.0, 1024.0));
    std::vector<Method> methods{{"Bilinear 1", Filter::Bilinear, 1, 1.0f},
                                {"Mipmap 1", Filter::Mipmap, 1, 1.0f},
                                {"Mipmap 8x8", Filter::Mipmap, 8, 1.0f}};
    for (float k : sharpness) {
        char name[48];
        std::snprintf(name, sizeof name, "Ellip. 1 s%.2f", k);
        methods.push_back({name, Filter::Elliptical, 1, k});
    }
    methods.push_back({"Ellip. 8x8 s1.00", Filter::Elliptical, 8, 1.0f});

    std::printf(
        "PSNR in dB against the pixel filter %s %g px (support +-%g px, sigma %.4g px), told to the effect;\n"
        "%d x %d truth samples a pixel\n\n",
        std::string(choice_text(filter.shape)).c_str(), filter.width, radius,
        pixel_filter_sigma(filter.shape, filter.width), k, k);
    std::printf("%-26s", "scene");
    for (const Method& m : methods) std::printf(" %16s", m.name.c_str());
    std::printf("\n");
    std::vector<double> minified_sum(methods.size(), 0.0), other_sum(methods.size(), 0.0);
    int minified = 0, other = 0;
    for (const Scene& sc : scenes(quick)) {
        const std::vector<double> ref = truth(sc, filter, k);
        Inputs in(sc);
        std::printf("%-26s", sc.name.c_str());
        for (size_t m = 0; m < methods.size(); ++m) {
            const double db = psnr(sc, in, methods[m], filter, ref);
            (sc.minified ? minified_sum : other_sum)[m] += db;
            std::printf(" %16.2f", db);
        }
        std::printf("\n");
        std::fflush(stdout);
        (sc.minified ? minified : other) += 1;
    }
    std::printf("%-26s", "mean, minified scenes");
    for (double s : minified_sum) std::printf(" %16.2f", s / std::max(minified, 1));
    std::printf("\n%-26s", "mean, other scenes");
    for (double s : other_sum) std::printf(" %16.2f", s / std::max(other, 1));
    std::printf("\n");
    return 0;
}
