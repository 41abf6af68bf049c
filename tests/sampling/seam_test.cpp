// Seam pixels found from the pass alone: what counts as a blend of two sides
// and what does not; narrow with --gtest_filter='*Seam*'.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "sampling/seam.h"

namespace velora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFloor = 4.0;

double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// A pass pixel: its texel position, and whether it counts.
struct Probe {
    double t[2];
    bool has = true;
};
using Pass = std::function<Probe(int32_t, int32_t)>;

SeamWindow window_of(const Pass& pass) {
    SeamWindow w;
    for (int32_t k = 0; k < kSeamWindow; ++k) {
        const Probe px = pass(k - kSeamReach, 0), py = pass(0, k - kSeamReach);
        w.x[k][0] = px.t[0], w.x[k][1] = px.t[1], w.has_x[k] = px.has;
        w.y[k][0] = py.t[0], w.y[k][1] = py.t[1], w.has_y[k] = py.has;
    }
    return w;
}

// Two sides of one linear mapping (texels per pixel gx along x, gy along y)
// apart by `jump` texels across a straight seam whose normal is (nx, ny),
// `at` pixels from the centre pixel along it; each pass pixel holds the
// blend a Gaussian pixel filter of deviation sigma pixels gives.
struct TwoSides {
    double gx[2] = {4.5, 0.3}, gy[2] = {-0.2, 4.1};
    double jump[2] = {-1024.0, 0.0};
    double nx = 1.0, ny = 0.0, at = 0.2, sigma = 0.42;

    double share(int32_t x, int32_t y) const { return phi((x * nx + y * ny - at) / sigma); }
    void low(int32_t x, int32_t y, double (&t)[2]) const {
        t[0] = 1000.0 + x * gx[0] + y * gy[0];
        t[1] = 300.0 + x * gx[1] + y * gy[1];
    }
    Probe operator()(int32_t x, int32_t y) const {
        double t[2];
        low(x, y, t);
        const double w = share(x, y);
        return {{t[0] + w * jump[0], t[1] + w * jump[1]}};
    }
};

TEST(Seam, BlendOfTwoSidesGivesEachSideAndItsShare) {
    struct Case {
        const char* name;
        double nx, ny, at;
        double jump[2];
        int32_t axis;
    };
    const double diag = std::sqrt(0.5);
    const Case cases[] = {
        {"cylinder 1 to 0 along x", 1.0, 0.0, 0.2, {-1024.0, 0.0}, 0},
        {"centred blend", 1.0, 0.0, 0.0, {-1024.0, 0.0}, 0},
        {"weak side of the jump", 1.0, 0.0, 0.55, {-1024.0, 0.0}, 0},
        {"video wall, the jump along V", 0.0, 1.0, -0.3, {0.0, 768.0}, 1},
        {"islands apart in both", 0.95, 0.31, 0.1, {300.0, -420.0}, 0},
        {"diagonal seam", diag, diag, 0.1, {-1024.0, 0.0}, -1},
    };
    for (const Case& c : cases) {
        TwoSides p;
        p.nx = c.nx, p.ny = c.ny, p.at = c.at;
        p.jump[0] = c.jump[0], p.jump[1] = c.jump[1];
        const SeamSides s = find_seam(window_of(p), kFloor);
        ASSERT_TRUE(s.found) << c.name;
        if (c.axis >= 0) {
            EXPECT_EQ(s.axis, c.axis) << c.name;
        }
        double low[2];
        p.low(0, 0, low);
        // The farthest neighbours carry a trace of the other side, which the
        // extrapolation triples: good to a few texels of a jump of a thousand.
        EXPECT_NEAR(s.low[0], low[0], 3.0) << c.name;
        EXPECT_NEAR(s.low[1], low[1], 3.0) << c.name;
        EXPECT_NEAR(s.high[0], low[0] + c.jump[0], 3.0) << c.name;
        EXPECT_NEAR(s.high[1], low[1] + c.jump[1], 3.0) << c.name;
        EXPECT_NEAR(s.share, p.share(0, 0), 1e-3) << c.name;
        // The share's differences point across the seam, toward the high
        // side (a blurred step's differences lean toward the nearer axis;
        // the edge model reads them back).
        const double g = std::hypot(s.gx, s.gy);
        ASSERT_GT(g, 0.0) << c.name;
        EXPECT_NEAR(s.gx / g, c.nx, 0.2) << c.name;
        EXPECT_NEAR(s.gy / g, c.ny, 0.2) << c.name;
    }
}

// What is not a seam pixel: drawn as the pass has it.
TEST(Seam, AmbiguousEvidenceIsNoSeam) {
    struct Case {
        const char* name;
        Pass pass;
    };
    const TwoSides seam;
    const Case cases[] = {
        {"one linear mapping",
         [](int32_t x, int32_t y) {
             return Probe{{100.0 + 4.5 * x + 0.1 * y, 9.0 * y}};
         }},
        {"steeply minified, curved",
         [](int32_t x, int32_t y) {
             return Probe{{500.0 + 40.0 * x + 1.5 * x * x, 300.0 + 35.0 * y - 1.2 * y * y}};
         }},
        {"a fold: the mapping turns back",
         [](int32_t x, int32_t y) {
             return Probe{{400.0 + 6.0 * std::abs(x), 200.0 + 3.0 * y}};
         }},
        {"a jump under the floor",
         [](int32_t x, int32_t y) {
             return Probe{{100.0 + 0.05 * x + (x > 0 ? 3.0 : 0.0), 50.0 + 0.05 * y}};
         }},
        {"centre within a step of one side",
         [](int32_t x, int32_t) {
             return Probe{{100.0 + 4.5 * x + (x > 0 ? 1000.0 : 0.0) + (x == 0 ? 2.0 : 0.0), 0}};
         }},
        {"centre off the segment",
         [](int32_t x, int32_t) {
             return Probe{{100.0 + 4.5 * x + (x > 0 ? 1000.0 : x == 0 ? 500.0 : 0.0), x == 0 ? 400.0 : 0.0}};
         }},
        {"a stray pixel, both sides alike",
         [](int32_t x, int32_t y) {
             return Probe{{100.0 + 4.5 * x + (x == 0 && y == 0 ? 600.0 : 0.0), 3.0 * y}};
         }},
        {"neighbours going back against the jump",
         [](int32_t x, int32_t) {
             const double w = x < -1 ? 0.0 : x == -1 ? 0.8 : x == 0 ? 0.5 : x == 1 ? 0.1 : 1.0;
             return Probe{{100.0 + 4.5 * x + 1000.0 * w, 0.0}};
         }},
        {"a neighbour that does not count (mask edge)",
         [&seam](int32_t x, int32_t y) {
             Probe p = seam(x, y);
             p.has = x != -3;
             return p;
         }},
        {"NaN neighbour",
         [&seam](int32_t x, int32_t y) {
             Probe p = seam(x, y);
             if (x == 2) p.t[0] = kNaN;
             return p;
         }},
        {"NaN centre",
         [&seam](int32_t x, int32_t y) {
             Probe p = seam(x, y);
             if (x == 0 && y == 0) p.t[1] = kNaN;
             return p;
         }},
        {"infinite side",
         [&seam](int32_t x, int32_t y) {
             Probe p = seam(x, y);
             if (x >= 2) p.t[0] = kInf;
             return p;
         }},
    };
    for (const Case& c : cases) EXPECT_FALSE(find_seam(window_of(c.pass), kFloor).found) << c.name;
}

// Grain over a smooth mapping, at the size a 16-bit pass of a 2K texture
// carries, finds no seam anywhere; the same grain over a seam still finds it.
TEST(Seam, GrainAloneIsNoSeam) {
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0.0, 0.5);
    int32_t false_seams = 0, missed = 0;
    for (int32_t trial = 0; trial < 2000; ++trial) {
        double noise[kSeamWindow][kSeamWindow][2];
        for (auto& row : noise)
            for (auto& n : row) n[0] = grain(rng), n[1] = grain(rng);
        const double slope = 0.2 + 0.01 * (trial % 500);  // magnified to minified 5 x
        const auto noisy = [&noise](Probe p, int32_t x, int32_t y) {
            p.t[0] += noise[y + kSeamReach][x + kSeamReach][0];
            p.t[1] += noise[y + kSeamReach][x + kSeamReach][1];
            return p;
        };
        const Pass smooth = [&](int32_t x, int32_t y) {
            return noisy(Probe{{800.0 + slope * x, 400.0 + slope * y}}, x, y);
        };
        false_seams += find_seam(window_of(smooth), kFloor).found ? 1 : 0;
        TwoSides p;
        p.gx[0] = slope, p.gx[1] = 0.0, p.gy[0] = 0.0, p.gy[1] = slope;
        const Pass seam = [&](int32_t x, int32_t y) { return noisy(p(x, y), x, y); };
        missed += find_seam(window_of(seam), kFloor).found ? 0 : 1;
    }
    EXPECT_EQ(false_seams, 0);
    EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace velora
