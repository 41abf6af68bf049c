// Small scenes for whole-frame tests: a UV pass of a tilted screen with soft
// mask edges (as layer pixels and as named float channels), a texture whose
// texels differ, and a glare layer, each set up on a host with the
// parameters a scenario needs.
#pragma once

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "minihost/minihost.h"

namespace velora::test {

namespace mh = velora::minihost;

inline constexpr int32_t kSceneW = 40;
inline constexpr int32_t kSceneH = 24;

// Coverage of pixel (x, y) of a screen inset by 4 pixels, soft over 2 pixels,
// and its straight (u, v): a slight perspective so neighbours differ.
struct ScenePixel {
    double u, v, m;
};

inline ScenePixel scene_pixel(int32_t x, int32_t y, int32_t w, int32_t h) {
    auto ramp = [](double d) { return d <= 0 ? 0.0 : (d >= 2 ? 1.0 : d / 2); };
    const double cx = x + 0.5, cy = y + 0.5;
    const double m = ramp(cx - 4) * ramp(w - 4 - cx) * ramp(cy - 4) * ramp(h - 4 - cy);
    const double s = (cx - 4) / (w - 8), t = (cy - 4) / (h - 8);
    const double persp = 1.0 / (1.0 + 0.3 * s);
    return {s * persp * 1.3, 1.0 - t + 0.05 * s, m};
}

// The pass premultiplied, mask in blue and alpha.
inline mh::Layer uv_layer(bool with_channels, int32_t w = kSceneW, int32_t h = kSceneH) {
    mh::Image image(w, h, mh::Depth::Float32);
    mh::Channel cu = mh::Channel::make("uv.R", w, h);
    mh::Channel cv = mh::Channel::make("uv.G", w, h);
    mh::Channel cm = mh::Channel::make("uv.B", w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const ScenePixel p = scene_pixel(x, y, w, h);
            image.set_pixel(x, y, p.m, p.u * p.m, p.v * p.m, p.m);
            cu.at(x, y) = static_cast<float>(p.u * p.m);
            cv.at(x, y) = static_cast<float>(p.v * p.m);
            cm.at(x, y) = static_cast<float>(p.m);
        }
    mh::Layer layer(std::move(image));
    if (with_channels) {
        layer.channels.push_back(mh::Channel::make("A", w, h));
        layer.channels.push_back(cu);
        layer.channels.push_back(cv);
        layer.channels.push_back(cm);
    }
    return layer;
}

// A texture whose texels name themselves, partly transparent along one edge.
inline mh::Layer texture_layer(int32_t w = 16, int32_t h = 12) {
    mh::Image image(w, h, mh::Depth::Float32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.set_pixel(x, y, x == 0 ? 0.5 : 1.0, x / double(w), y / double(h), ((x ^ y) & 1) * 0.8);
    return mh::Layer(std::move(image));
}

inline mh::Layer glare_layer(int32_t w = kSceneW, int32_t h = kSceneH) {
    mh::Image image(w, h, mh::Depth::Float32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image.set_pixel(x, y, (x + y) % 3 == 0 ? 1.0 : 0.0, 0.3, 0.3, 0.4);
    return mh::Layer(std::move(image));
}

inline void set(mh::Host& host, const char* name, double value) { ASSERT_EQ(host.set_value(name, value), 0) << name; }

inline void choose(mh::Host& host, const char* name, const char* choice) {
    const int32_t index = host.find_param(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_EQ(host.set_choice(index, choice), 0) << name << " = " << choice;
}

// Channels mode with grain cleaning, mipmapping and glare.
inline void channels_scene(mh::Host& host) {
    host.reset_values();
    host.set_layer(0, uv_layer(true));
    host.set_layer(host.find_param("Texture layer"), texture_layer());
    host.set_layer(host.find_param("Glare layer"), glare_layer());
    choose(host, "UV source", "EXR channels (R, G, B)");
    choose(host, "Filter", "Mipmap");
    set(host, "Clean UV grain", 1);
    set(host, "Glare amount", 40);
}

// Layer pixels with the mask from alpha, bilinear, 2 x 2 samples.
inline void layer_scene(mh::Host& host) {
    host.reset_values();
    host.set_layer(0, uv_layer(false));
    host.set_layer(host.find_param("Texture layer"), texture_layer());
    host.set_layer_none(host.find_param("Glare layer"));
    choose(host, "UV source", "Layer pixels");
    choose(host, "Mask from", "Alpha");
    choose(host, "Samples per pixel", "2x2");
}

inline std::string module_path() { return VELORA_MODULE_PATH; }

}  // namespace velora::test
