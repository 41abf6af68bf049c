// A slow reference of the grain cleaner written pixel by pixel from the rules,
// in buffer coordinates with running double sums, no pointer stepping and no
// vector lanes, for the tests to compare the cleaner's grids with bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/fetch.h"
#include "grain/grain_cleaner.h"

namespace velora::test {

// The reference's own grids, addressed by UV-pass pixel.
struct GrainReference {
    const GrainCleaner& g;  // geometry and inputs only
    detail::Buffer<float> seed_u, seed_v, median_u, median_v, clean_u, clean_v;
    detail::Buffer<uint8_t> seed_valid;

    explicit GrainReference(const GrainCleaner& cleaner) : g(cleaner) {
        const std::size_t seeds = static_cast<std::size_t>(g.seed_width) * g.seed_height;
        const std::size_t medians = static_cast<std::size_t>(g.median_width) * g.median_height;
        const std::size_t region = static_cast<std::size_t>(g.width) * g.height;
        seed_u.assign(seeds, 0.0f);
        seed_v.assign(seeds, 0.0f);
        seed_valid.assign(seeds, 0);
        median_u.assign(medians, 0.0f);
        median_v.assign(medians, 0.0f);
        clean_u.assign(region, 0.0f);
        clean_v.assign(region, 0.0f);
        seed();
        median();
        fit();
    }

    std::size_t seed_cell(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y - g.seed_top) * g.seed_width + static_cast<std::size_t>(x - g.seed_left);
    }
    std::size_t median_cell(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y - g.top + g.radius) * g.median_width +
               static_cast<std::size_t>(x - g.left + g.radius);
    }
    bool valid(int32_t x, int32_t y) const { return seed_valid[seed_cell(x, y)] != 0; }

    void seed() {
        const float level = std::max(g.settings.mask_level, 1e-6f);
        for (int32_t y = g.seed_top; y < g.seed_top + g.seed_height; ++y) {
            for (int32_t x = g.seed_left; x < g.seed_left + g.seed_width; ++x) {
                const UVSample s = detail::fetch(g.source, g.settings, x, y);
                if (s.mask > 0.0f && (1.0f / level) * s.mask >= 0.999f) {
                    const float d = 1.0f / std::max(s.mask, 1e-4f);
                    seed_u[seed_cell(x, y)] = s.u * d;
                    seed_v[seed_cell(x, y)] = s.v * d;
                    seed_valid[seed_cell(x, y)] = 1;
                }
            }
        }
    }

    void median() {
        const int32_t pairs[4][4] = {{1, 0, -1, 0}, {0, 1, 0, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
        for (int32_t y = g.top - g.radius; y < g.top + g.height + g.radius; ++y) {
            for (int32_t x = g.left - g.radius; x < g.left + g.width + g.radius; ++x) {
                if (!valid(x, y)) continue;
                float u[9], v[9];
                int n = 0;
                u[n] = seed_u[seed_cell(x, y)];
                v[n++] = seed_v[seed_cell(x, y)];
                for (const auto& p : pairs) {
                    if (!valid(x + p[0], y + p[1]) || !valid(x + p[2], y + p[3])) continue;
                    for (int k = 0; k < 4; k += 2) {
                        u[n] = seed_u[seed_cell(x + p[k], y + p[k + 1])];
                        v[n++] = seed_v[seed_cell(x + p[k], y + p[k + 1])];
                    }
                }
                std::nth_element(u, u + (n - 1) / 2, u + n);
                std::nth_element(v, v + (n - 1) / 2, v + n);
                median_u[median_cell(x, y)] = u[(n - 1) / 2];
                median_v[median_cell(x, y)] = v[(n - 1) / 2];
            }
        }
    }

    void fit() {
        const int32_t r = g.radius;
        for (int32_t y = g.top; y < g.top + g.height; ++y) {
            for (int32_t x = g.left; x < g.left + g.width; ++x) {
                const std::size_t out = static_cast<std::size_t>(y - g.top) * g.width + (x - g.left);
                const float m = detail::fetch(g.source, g.settings, x, y).mask;
                const float u0 = read_plane(g.source.u, x, y);
                const float v0 = read_plane(g.source.v, x, y);
                if (!valid(x, y)) {
                    clean_u[out] = u0;
                    clean_v[out] = v0;
                    continue;
                }
                double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
                double su = 0, sxu = 0, syu = 0, sv = 0, sxv = 0, syv = 0;
                for (int32_t dy = -r; dy <= r; ++dy) {
                    for (int32_t dx = -r; dx <= r; ++dx) {
                        if (!valid(x + dx, y + dy)) continue;
                        const double fu = median_u[median_cell(x + dx, y + dy)];
                        const double fv = median_v[median_cell(x + dx, y + dy)];
                        n += 1;
                        sx += dx;
                        sy += dy;
                        sxx += static_cast<double>(dx) * dx;
                        syy += static_cast<double>(dy) * dy;
                        sxy += static_cast<double>(dx) * dy;
                        su += fu;
                        sxu += dx * fu;
                        syu += dy * fu;
                        sv += fv;
                        sxv += dx * fv;
                        syv += dy * fv;
                    }
                }
                double ru = su / n, rv = sv / n;
                if (n >= 6) {
                    const double c1 = sxx * syy - sxy * sxy;
                    const double c2 = sx * syy - sxy * sy;
                    const double c3 = sx * sxy - sxx * sy;
                    const double d = n * c1 - sx * c2 + sy * c3;
                    if (d > n * 1e-6 * sxx * syy) {
                        ru = (su * c1 - sxu * c2 + syu * c3) / d;
                        rv = (sv * c1 - sxv * c2 + syv * c3) / d;
                    }
                }
                float fu = std::clamp(static_cast<float>(ru), -0.25f, 1.25f);
                float fv = std::clamp(static_cast<float>(rv), -0.25f, 1.25f);
                if (g.settings.uv_premultiplied) {
                    fu *= m;
                    fv *= m;
                }
                clean_u[out] = fu;
                clean_v[out] = fv;
            }
        }
    }
};

template <typename T, typename A, typename B>
bool same_bits(const std::vector<T, A>& a, const std::vector<T, B>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The three passes in order, every row on the calling thread.
inline void run_passes(GrainCleaner& g) {
    for (int32_t r = 0; r < g.seed_height; ++r) g.seed_row(r);
    for (int32_t r = 0; r < g.median_height; ++r) g.median_row(r);
    for (int32_t r = 0; r < g.height; ++r) g.fit_row(r);
}

// Every grid of a cleaner whose passes have run, against the reference's.
inline void expect_grids_as_reference(const GrainCleaner& g) {
    const GrainReference ref(g);
    EXPECT_TRUE(same_bits(g.seed_valid, ref.seed_valid)) << "seed_valid";
    EXPECT_TRUE(same_bits(g.seed_u, ref.seed_u)) << "seed_u";
    EXPECT_TRUE(same_bits(g.seed_v, ref.seed_v)) << "seed_v";
    EXPECT_TRUE(same_bits(g.median_u, ref.median_u)) << "median_u";
    EXPECT_TRUE(same_bits(g.median_v, ref.median_v)) << "median_v";
    EXPECT_TRUE(same_bits(g.clean_u, ref.clean_u)) << "clean_u";
    EXPECT_TRUE(same_bits(g.clean_v, ref.clean_v)) << "clean_v";
}

}  // namespace velora::test
