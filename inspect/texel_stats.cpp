#include "inspect/texel_stats.h"

#include <algorithm>
#include <cmath>

#include "core/fetch.h"
#include "core/footprint.h"
#include "inspect/pass_stats.h"

namespace velora {
namespace {

struct RampStop {
    double t;
    uint8_t r, g, b;
};

constexpr RampStop kHeatRamp[] = {
    {0.0, 20, 30, 120},    // dark blue
    {0.25, 30, 170, 210},  // cyan
    {0.375, 60, 190, 80},  // green
    {0.5, 240, 220, 50},   // yellow
    {0.75, 220, 50, 40},   // red
    {1.0, 200, 60, 200},   // magenta
};

constexpr uint8_t kUncovered = 48;
constexpr int32_t kGap = 4;

}  // namespace

namespace detail {

void heat_colour(double t, uint8_t rgb[3]) {
    if (!(t > 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    size_t k = 1;
    while (k + 1 < std::size(kHeatRamp) && t > kHeatRamp[k].t) ++k;
    const RampStop& a = kHeatRamp[k - 1];
    const RampStop& b = kHeatRamp[k];
    const double f = (t - a.t) / (b.t - a.t);
    rgb[0] = static_cast<uint8_t>(std::lround(a.r + (b.r - a.r) * f));
    rgb[1] = static_cast<uint8_t>(std::lround(a.g + (b.g - a.g) * f));
    rgb[2] = static_cast<uint8_t>(std::lround(a.b + (b.b - a.b) * f));
}

}  // namespace detail

TexelMap map_texels(const UVSource& source, const Texture& texture, const Settings& settings) {
    TexelMap map;
    if (source.u.data == nullptr) return map;
    map.width = std::max(0, source.u.width);
    map.height = std::max(0, source.u.height);
    const size_t n = static_cast<size_t>(map.width) * static_cast<size_t>(map.height);
    map.long_axis.assign(n, -1.0f);
    map.short_axis.assign(n, -1.0f);
    const float inv_level = 1.0f / std::max(settings.mask_level, 0.000001f);
    for (int32_t y = 0; y < map.height; ++y) {
        for (int32_t x = 0; x < map.width; ++x) {
            const int32_t px = source.u.origin_x + x, py = source.u.origin_y + y;
            // The footprint's own coverage rule: its centre probe must reach
            // half the mask level, otherwise both vectors are zero.
            if (inv_level * detail::fetch(source, settings, px, py).mask < 0.5f) continue;
            double dx[2], dy[2];
            detail::footprint(source, texture, settings, px, py, dx, dy);
            const double lx = std::hypot(dx[0], dx[1]), ly = std::hypot(dy[0], dy[1]);
            const size_t i = static_cast<size_t>(y) * map.width + x;
            map.long_axis[i] = static_cast<float>(std::max(lx, ly));
            map.short_axis[i] = static_cast<float>(std::min(lx, ly));
        }
    }
    return map;
}

TexelStats summarise_texels(const TexelMap& map) {
    TexelStats s;
    std::vector<double> longs, shorts, ratios;
    int64_t minified = 0;
    for (size_t i = 0; i < map.long_axis.size(); ++i) {
        const double l = map.long_axis[i], sh = map.short_axis[i];
        if (l < 0.0) continue;
        longs.push_back(l);
        shorts.push_back(sh);
        ratios.push_back(l / std::max(sh, 1e-6));
        if (l > 1.001) ++minified;
    }
    s.pixels = static_cast<int64_t>(longs.size());
    if (s.pixels == 0) return s;
    const auto spread = [](std::vector<double>& v, double& median, double& p95, double& p99, double& max) {
        median = detail::quantile(v, 0.5);
        p95 = detail::quantile(v, 0.95);
        p99 = detail::quantile(v, 0.99);
        max = *std::max_element(v.begin(), v.end());
    };
    spread(longs, s.long_median, s.long_p95, s.long_p99, s.long_max);
    spread(shorts, s.short_median, s.short_p95, s.short_p99, s.short_max);
    spread(ratios, s.aniso_median, s.aniso_p95, s.aniso_p99, s.aniso_max);
    s.minified_share = static_cast<double>(minified) / static_cast<double>(s.pixels);
    return s;
}

const char* heatmap_legend() {
    return "  left: texels per pixel on the long axis\n"
           "    dark blue 1/4, cyan 1, green 2, yellow 4, red 16, magenta 64+\n"
           "  right: anisotropy (long / short)\n"
           "    dark blue 1:1, cyan 2:1, yellow 4:1, red 8:1, magenta 16:1+\n"
           "  grey: not covered\n";
}

Heatmap draw_heatmap(const TexelMap& map) {
    Heatmap h;
    if (map.width <= 0 || map.height <= 0) return h;
    h.width = 2 * map.width + kGap;
    h.height = map.height;
    h.rgb.assign(static_cast<size_t>(h.width) * h.height * 3, 0);
    for (int32_t y = 0; y < map.height; ++y) {
        for (int32_t x = 0; x < map.width; ++x) {
            const size_t i = static_cast<size_t>(y) * map.width + x;
            uint8_t* left = &h.rgb[(static_cast<size_t>(y) * h.width + x) * 3];
            uint8_t* right = &h.rgb[(static_cast<size_t>(y) * h.width + map.width + kGap + x) * 3];
            const double l = map.long_axis[i], sh = map.short_axis[i];
            if (l < 0.0) {
                std::fill(left, left + 3, kUncovered);
                std::fill(right, right + 3, kUncovered);
                continue;
            }
            // log2 of 0 is minus infinity, which the ramp clamps to its low end.
            detail::heat_colour((std::log2(l) + 2.0) / 8.0, left);
            detail::heat_colour(std::log2(l / std::max(sh, 1e-6)) / 4.0, right);
        }
    }
    return h;
}

}  // namespace velora
