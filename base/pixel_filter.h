// The renderer's pixel filter: the weight a path tracer gives a sample by its
// offset from the pixel's centre, named as the renderer's own settings name
// it (a shape and a width in pixels). The filter is separable: a sample at
// offset (dx, dy) weighs profile(dx) * profile(dy).
//
// A renderer's width is not always the filter's support. Blender's Cycles
// (scene/film.cpp) draws sample offsets from a table of the profile over
// [-W/2, W/2], where W is the width the user gives for Box, twice it for
// Blackman-Harris and three times it for Gaussian, whose profile there is
// exp(-2 (6 v / W)^2) = exp(-8 v^2 / width^2). So "Blackman-Harris 1.5 px"
// spans +-1.5 px and "Gaussian 1.5 px" has a standard deviation of 0.375 px.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "model/params.h"

namespace velora {

// Half the filter's support in pixels: offsets beyond it weigh nothing.
constexpr double pixel_filter_radius(PixelFilter shape, double width) {
    switch (shape) {
        case PixelFilter::Gaussian: return 1.5 * width;
        case PixelFilter::Box: return 0.5 * width;
        default: return width;  // Blackman-Harris
    }
}

// The profile at offset d pixels along one axis, unnormalised: 1 at the
// centre for Box and Gaussian, the window's peak for Blackman-Harris; zero
// beyond the radius and for NaN.
inline double pixel_filter_profile(PixelFilter shape, double width, double d) {
    const double r = pixel_filter_radius(shape, width);
    if (!(std::fabs(d) <= r)) return 0.0;
    switch (shape) {
        case PixelFilter::Gaussian: return std::exp(-8.0 * d * d / (width * width));
        case PixelFilter::Box: return 1.0;
        default: {
            // The four-term window over [-r, r], t running 0 to 1 across it.
            const double t = 2.0 * std::numbers::pi * (d / (2.0 * r) + 0.5);
            return 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        }
    }
}

// The profile's standard deviation in pixels. For the four-term window of
// coefficients a0..a3 across a support of length L, the variance is
// L^2 (1/12 + (-a1 + a2/4 - a3/9) / (2 pi^2 a0)), about (0.1385 L)^2; the
// Gaussian is cut at six standard deviations, which leaves its own; the box
// of width w has w / sqrt(12).
inline double pixel_filter_sigma(PixelFilter shape, double width) {
    switch (shape) {
        case PixelFilter::Gaussian: return 0.25 * width;
        case PixelFilter::Box: return width / std::sqrt(12.0);
        default: {
            constexpr double pi2 = std::numbers::pi * std::numbers::pi;
            constexpr double unit = 1.0 / 12.0 + (-0.48829 + 0.14128 / 4.0 - 0.01168 / 9.0) / (2.0 * pi2 * 0.35875);
            return 2.0 * width * std::sqrt(unit);
        }
    }
}

// The profile along one axis as a small sum of Gaussians that a filter
// integrating Gaussians can take in parts: component k sits `offset[k]`
// pixels from the centre with weight `weight[k]` (the weights sum to 1), all
// of standard deviation `sigma` pixels. The 2-D filter, being separable, is
// the product: count x count parts, part (i, j) at (offset[i], offset[j])
// weighing weight[i] weight[j].
//
// Gaussian is one component, itself. Blackman-Harris is one too, the
// Gaussian of its own spread: its profile is close to a Gaussian's (a
// kurtosis of 2.75 against 3), and so the default filter is read in one
// lookup. Box is the box cut into kBoxParts equal boxes, each taken as the
// Gaussian of its own spread (width / kBoxParts / sqrt 12) at its centre:
// the sum keeps the box's spread exactly, and its distribution comes within
// 0.015 of the box's everywhere (one Gaussian: 0.057; two parts: 0.031,
// three: 0.021). Each part is a lookup, so the parts cost their square: on
// the fidelity benches' Box truths four parts score up to 2.6 dB above
// three on minified screens and within 0.3 dB elsewhere, for a sixth more
// time a frame; two parts score up to 9 dB below three.
inline constexpr int32_t kBoxParts = 4;
inline constexpr int32_t kMaxFilterParts = kBoxParts;

struct PixelFilterParts {
    int32_t count = 1;
    double offset[kMaxFilterParts] = {};
    double weight[kMaxFilterParts] = {1.0};
    double sigma = 0.0;
};

// The parts of `shape` at `width` pixels, every offset and spread divided
// by `scale` (above 1 narrower). One part's sigma is pixel_filter_sigma's
// divided by `scale`, formed as ewa_pixel_sigma forms it.
inline PixelFilterParts pixel_filter_parts(PixelFilter shape, double width, double scale) {
    PixelFilterParts p;
    if (shape != PixelFilter::Box) {
        p.sigma = pixel_filter_sigma(shape, width) / scale;
        return p;
    }
    const double part = width / kBoxParts;  // each part's own width
    p.count = kBoxParts;
    for (int32_t k = 0; k < kBoxParts; ++k) {
        p.offset[k] = (k - 0.5 * (kBoxParts - 1)) * part / scale;
        p.weight[k] = 1.0 / kBoxParts;
    }
    p.sigma = part / std::sqrt(12.0) / scale;
    return p;
}

}  // namespace velora
