// The pixel filter's shapes and their parts as Gaussians.
#include "base/pixel_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velora {
namespace {

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The profile's distribution along one axis, by integrating it.
double profile_cdf(PixelFilter shape, double width, double d) {
    const double r = pixel_filter_radius(shape, width);
    constexpr int32_t kSteps = 4000;
    double below = 0.0, all = 0.0;
    for (int32_t i = 0; i < kSteps; ++i) {
        const double x = -r + 2.0 * r * (i + 0.5) / kSteps;
        const double f = pixel_filter_profile(shape, width, x);
        all += f;
        if (x < d) below += f;
    }
    return below / all;
}

// The parts' distribution along one axis.
double parts_cdf(const PixelFilterParts& p, double d) {
    double c = 0.0;
    for (int32_t k = 0; k < p.count; ++k) c += p.weight[k] * normal_cdf((d - p.offset[k]) / p.sigma);
    return c;
}

// Every shape's parts weigh 1 together and keep the shape's spread (the
// parts' own variance and their offsets' together), narrowed by the scale; a
// shape taken whole is its own standard deviation, bit for bit. Box's parts
// follow its flat top and hard edge far closer than one Gaussian does.
TEST(PixelFilterParts, KeepTheSpreadAndFollowTheShape) {
    struct Case {
        PixelFilter shape;
        double width, scale;
        int32_t count;
    };
    const Case kCases[] = {{PixelFilter::BlackmanHarris, 1.5, 1.0, 1},
                           {PixelFilter::Gaussian, 2.0, 0.5, 1},
                           {PixelFilter::Box, 1.0, 1.0, kBoxParts},
                           {PixelFilter::Box, 2.5, 2.0, kBoxParts},
                           {PixelFilter::Box, 0.4, 1.0, kBoxParts}};
    for (const Case& c : kCases) {
        const PixelFilterParts p = pixel_filter_parts(c.shape, c.width, c.scale);
        ASSERT_EQ(p.count, c.count);
        double w = 0.0, var = p.sigma * p.sigma;
        for (int32_t k = 0; k < p.count; ++k) {
            w += p.weight[k];
            var += p.weight[k] * p.offset[k] * p.offset[k];
        }
        EXPECT_NEAR(w, 1.0, 1e-15) << c.width;
        const double want = pixel_filter_sigma(c.shape, c.width) / c.scale;
        EXPECT_NEAR(std::sqrt(var), want, 1e-12) << c.width;
        if (c.count == 1) {
            EXPECT_EQ(p.sigma, want);
        }
    }

    // The distributions against the box's own, unscaled.
    const double w = 1.0;
    const PixelFilterParts box = pixel_filter_parts(PixelFilter::Box, w, 1.0);
    const PixelFilterParts one{1, {0.0}, {1.0}, pixel_filter_sigma(PixelFilter::Box, w)};
    double parts_err = 0.0, one_err = 0.0;
    for (double d = -0.8; d <= 0.8; d += 0.01) {
        const double truth = profile_cdf(PixelFilter::Box, w, d);
        parts_err = std::max(parts_err, std::fabs(parts_cdf(box, d) - truth));
        one_err = std::max(one_err, std::fabs(parts_cdf(one, d) - truth));
    }
    EXPECT_LT(parts_err, 0.016);
    EXPECT_GT(one_err, 0.05);
}

}  // namespace
}  // namespace velora
