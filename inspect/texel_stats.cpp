#include "inspect/texel_stats.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "base/fetch.h"
#include "base/shading_rules.h"
#include "inspect/pass_stats.h"
#include "sampling/footprint.h"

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

// ---- the legend -------------------------------------------------------------

// Capital letters, digits and a few signs as 5 x 7 dots, each row a 5-bit
// number with the leftmost dot in bit 4: just what the legend writes.
struct Glyph {
    char c;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {31, 2, 4, 2, 1, 17, 14}},     {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 2, 12}},   {'/', {1, 2, 2, 4, 8, 8, 16}},       {':', {0, 12, 12, 0, 12, 12, 0}},
    {'+', {0, 4, 4, 31, 4, 4, 0}},       {'(', {2, 4, 8, 8, 8, 4, 2}},        {')', {8, 4, 2, 2, 2, 4, 8}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'L', {16, 16, 16, 16, 16, 16, 31}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'X', {17, 17, 10, 4, 10, 17, 17}},  {'Y', {17, 17, 10, 4, 4, 4, 4}},
};

constexpr int32_t kGlyphW = 5, kGlyphH = 7, kAdvance = 6;
constexpr uint8_t kInk = 220;

// Rows of the legend strip, from its top, at text scale 1; the legend of a
// wide picture is drawn larger, one scale step per 400 pixels of each half.
constexpr int32_t kTitleRow = 4;
constexpr int32_t kRampRow = kTitleRow + kGlyphH + 3;
constexpr int32_t kRampHeight = 8;
constexpr int32_t kValueRow = kRampRow + kRampHeight + 2;
constexpr int32_t kSwatchRow = kValueRow + kGlyphH + 4;
constexpr int32_t kLegendHeight = kSwatchRow + kGlyphH + 4;
constexpr int32_t kScaleStep = 400;
constexpr int32_t kMaxScale = 4;
// Width each half of the legend needs for its title and values at scale 1.
constexpr int32_t kLegendHalf = 170;

struct RampLabel {
    double t;
    const char* text;
};

constexpr RampLabel kTexelLabels[] = {{0.0, "1/4"}, {0.25, "1"}, {0.375, "2"}, {0.5, "4"}, {0.75, "16"}, {1.0, "64+"}};
constexpr RampLabel kAnisoLabels[] = {{0.0, "1:1"}, {0.25, "2:1"}, {0.5, "4:1"}, {0.75, "8:1"}, {1.0, "16:1+"}};

int32_t text_width(const char* text, int32_t scale) {
    const int32_t n = static_cast<int32_t>(std::char_traits<char>::length(text));
    return n == 0 ? 0 : (n * kAdvance - 1) * scale;
}

void put(Heatmap& h, int32_t x, int32_t y, const uint8_t rgb[3]) {
    if (x < 0 || y < 0 || x >= h.width || y >= h.height) return;
    std::copy(rgb, rgb + 3, &h.rgb[(static_cast<size_t>(y) * h.width + x) * 3]);
}

void draw_text(Heatmap& h, int32_t x, int32_t y, const char* text, int32_t scale) {
    const uint8_t ink[3] = {kInk, kInk, kInk};
    for (const char* c = text; *c; ++c, x += kAdvance * scale) {
        for (const Glyph& g : kFont) {
            if (g.c != *c) continue;
            for (int32_t r = 0; r < kGlyphH * scale; ++r)
                for (int32_t k = 0; k < kGlyphW * scale; ++k)
                    if (g.rows[r / scale] & (1u << (kGlyphW - 1 - k / scale))) put(h, x + k, y + r, ink);
        }
    }
}

// One half of the legend over columns [left, left + width): title, ramp and
// the ramp's values, each centred on its place and left out where it would
// run into the one before.
void draw_ramp_legend(Heatmap& h, int32_t left, int32_t width, const char* title, const RampLabel* labels, size_t count,
                      int32_t scale) {
    const int32_t top = h.legend_top;
    draw_text(h, left, top + kTitleRow * scale, title, scale);
    for (int32_t x = 0; x < width; ++x) {
        uint8_t c[3];
        detail::heat_colour(width > 1 ? static_cast<double>(x) / (width - 1) : 0.0, c);
        for (int32_t y = 0; y < kRampHeight * scale; ++y) put(h, left + x, top + kRampRow * scale + y, c);
    }
    int32_t free_from = left;
    for (size_t i = 0; i < count; ++i) {
        const int32_t w = text_width(labels[i].text, scale);
        const int32_t centre = left + static_cast<int32_t>(std::lround(labels[i].t * (width - 1)));
        const int32_t x = std::clamp(centre - w / 2, left, std::max(left, left + width - w - 3 * scale));
        if (x < free_from) continue;
        draw_text(h, x, top + kValueRow * scale, labels[i].text, scale);
        free_from = x + w + 4 * scale;
    }
}

int32_t legend_scale(int32_t width) { return std::clamp((width - kGap) / 2 / kScaleStep, 1, kMaxScale); }

void draw_legend(Heatmap& h) {
    const int32_t scale = legend_scale(h.width);
    const int32_t half = (h.width - kGap) / 2;
    draw_ramp_legend(h, 0, half, "TEXELS PER PIXEL (LONG AXIS)", kTexelLabels, std::size(kTexelLabels), scale);
    draw_ramp_legend(h, half + kGap, h.width - half - kGap, "ANISOTROPY (LONG / SHORT)", kAnisoLabels,
                     std::size(kAnisoLabels), scale);
    const uint8_t grey[3] = {kUncovered, kUncovered, kUncovered};
    const int32_t top = h.legend_top + kSwatchRow * scale;
    for (int32_t y = 0; y < kGlyphH * scale; ++y)
        for (int32_t x = 0; x < 2 * kGlyphW * scale; ++x) put(h, x, top + y, grey);
    draw_text(h, (2 * kGlyphW + 4) * scale, top, "NOT COVERED", scale);
}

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
    const float inv_level = 1.0f / std::max(settings.mask_level, kMaskLevelFloor);
    for (int32_t y = 0; y < map.height; ++y) {
        for (int32_t x = 0; x < map.width; ++x) {
            const int32_t px = source.u.origin_x + x, py = source.u.origin_y + y;
            // The footprint's own coverage rule: its centre probe must reach
            // half the mask level, otherwise both vectors are zero.
            if (inv_level * detail::fetch(source, settings, px, py).mask < kFootprintMaskShare) continue;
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
        // A footprint without extent along one axis (a covered pixel with no
        // covered neighbour that way, at a corner of the screen) has no
        // anisotropy to speak of; its ratio would be a million.
        if (sh > 0.0 || l == 0.0) ratios.push_back(l / std::max(sh, kMinorAxisFloor));
        if (l > kFilterFootprintMin) ++minified;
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
    if (!ratios.empty()) spread(ratios, s.aniso_median, s.aniso_p95, s.aniso_p99, s.aniso_max);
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
    h.width = std::max(2 * map.width + kGap, 2 * kLegendHalf + kGap);
    h.legend_top = map.height;
    h.height = map.height + kLegendHeight * legend_scale(h.width);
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
            detail::heat_colour(std::log2(l / std::max(sh, kMinorAxisFloor)) / 4.0, right);
        }
    }
    draw_legend(h);
    return h;
}

}  // namespace velora
