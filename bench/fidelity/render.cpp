/*
 * Stores a pass the way a chosen storage would hold it, runs the effect module on it inside a
 * headless host and returns the frame as RGBA floats. hold does the storing, and the resulting
 * HeldPass goes either to inspect_input, as views for inspection, or to Renderer::render. A Config
 * reaches render as name and value texts made by assignments, whose popup wording is read from the
 * loaded module. The Renderer keeps one host for all its renders: render resets the parameter
 * values each time but places only layer 0, so the texture comes from set_texture.
 */
#include "bench/fidelity/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "model/params.h"

namespace velora::fidelity {
namespace {

namespace mh = velora::minihost;

// The popups, by the names the effect declares, and the choice of "UV
// source" that files without named channels get from the command line.
const char* const kUVSource = param(kParamUvSource).name;
// Zero-based, as choice expects.
constexpr int32_t kLayerPixels = static_cast<int32_t>(UVSourceChoice::LayerPixels);
const char* const kFilter = param(kParamFilter).name;
const char* const kSamples = param(kParamSamples).name;

// The result is a whole code, not a fraction: values outside 0 to 1 are clamped first, and ties go
// to the even code in the default rounding mode, so 0.5 with white 255 is 127.5 and gives 128.
float code(double value, double white) {
    return static_cast<float>(std::nearbyint(std::clamp(value, 0.0, 1.0) * white));
}

// The view borrows the channel's floats, tightly packed at four bytes each, so it is good only
// while the channel lives and its values are not reallocated.
PlaneView channel_plane(const mh::Channel& c) {
    PlaneView p;
    p.data = reinterpret_cast<const unsigned char*>(c.values.data());
    p.pixel_stride = 4;
    p.row_bytes = 4 * static_cast<int64_t>(c.width);
    p.width = c.width;
    p.height = c.height;
    p.depth = PixelDepth::Float32;
    return p;
}

PixelDepth view_depth(mh::Depth d) {
    switch (d) {
        case mh::Depth::Float32: return PixelDepth::Float32;
        case mh::Depth::Bits16: return PixelDepth::Bits16;
        default: return PixelDepth::Bits8;
    }
}

}  // namespace

const char* storage_name(Storage s) {
    switch (s) {
        case Storage::FloatExr: return "float EXR";
        case Storage::Tiff16: return "16-bit TIFF";
        case Storage::Png8: return "8-bit PNG";
        case Storage::StraightAlpha: return "straight RGBA";
        default: return "file as read";
    }
}

// Coverage fills both blue and alpha. The float storages keep values unclamped and carry them
// twice, as host pixels and as named channels; the others leave channels empty, which render takes
// as the sign to read the layer's pixels.
HeldPass hold(const Pass& pass, Storage storage) {
    HeldPass h;
    h.storage = storage;
    const bool floats = storage == Storage::FloatExr || storage == Storage::StraightAlpha;
    const mh::Depth depth = floats                       ? mh::Depth::Float32
                            : storage == Storage::Tiff16 ? mh::Depth::Bits16
                                                         : mh::Depth::Bits8;
    h.pixels = mh::Image(pass.width, pass.height, depth);
    const char* names[4] = {"R", "G", "B", "A"};
    if (floats)
        for (const char* n : names) h.channels.push_back(mh::Channel::make(n, pass.width, pass.height));
    for (int32_t y = 0; y < pass.height; ++y) {
        for (int32_t x = 0; x < pass.width; ++x) {
            const size_t i = pass.index(x, y);
            const double c = pass.coverage[i];
            double rgba[4] = {pass.u[i], pass.v[i], c, c};
            // Divides coverage back out of u and v: u 0.3 at coverage 0.5 is stored as 0.6. Blue
            // becomes 1 wherever there is coverage, alpha keeps the coverage itself, and empty
            // pixels get 0 instead of a division by zero.
            if (storage == Storage::StraightAlpha) {
                rgba[0] = c > 0.0 ? pass.u[i] / c : 0.0;
                rgba[1] = c > 0.0 ? pass.v[i] / c : 0.0;
                rgba[2] = c > 0.0 ? 1.0 : 0.0;
            } else if (storage == Storage::Tiff16) {
                // The file's codes, then the host's 16-bit range (white
                // 32768) as the command line converts them.
                for (double& v : rgba) v = std::nearbyint(code(v, 65535.0) * 32768.0 / 65535.0);
            } else if (storage == Storage::Png8) {
                // These codes already span the host's 8-bit range, so one rounding is enough. The
                // 16-bit case rounds twice: 0.5 becomes 32768 of 65535, then 16384 of 32768.
                for (double& v : rgba) v = code(v, 255.0);
            }
            // set_pixel takes alpha first, while rgba holds it last.
            h.pixels.set_pixel(x, y, rgba[3], rgba[0], rgba[1], rgba[2]);
            if (floats)
                for (int k = 0; k < 4; ++k) h.channels[k].at(x, y) = static_cast<float>(rgba[k]);
        }
    }
    return h;
}

// The planes point into held, which must outlive their use.
InspectInput inspect_input(const HeldPass& held, const Scene& scene) {
    InspectInput in;
    in.pixels.data = held.pixels.data();
    in.pixels.row_bytes = held.pixels.row_bytes();
    in.pixels.width = held.pixels.width();
    in.pixels.height = held.pixels.height();
    in.pixels.depth = view_depth(held.pixels.depth());
    for (const mh::Channel& c : held.channels) in.channels.push_back({c.name, 1, channel_plane(c)});
    in.texture_width = scene.texture_width;
    in.texture_height = scene.texture_height;
    return in;
}

// Each sample count here must be in velora::kSamples, or samples_text throws.
const std::vector<Config>& configs() {
    static const std::vector<Config> rows = {
        {Filter::Nearest, 1, {}},  {Filter::Bilinear, 1, {}},   {Filter::Bilinear, 3, {}},
        {Filter::Bilinear, 8, {}}, {Filter::Mipmap, 1, {}},     {Filter::Mipmap, 3, {}},
        {Filter::Mipmap, 8, {}},   {Filter::Elliptical, 1, {}}, {Filter::Elliptical, 3, {}},
    };
    return rows;
}

// Values travel as text with six significant digits, which apply parses back, so sweep values
// closer together than that become the same setting.
std::vector<Config> sharpness_sweep(const std::vector<double>& values) {
    std::vector<Config> rows;
    for (double v : values) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        rows.push_back({Filter::Elliptical, 1, {{param(kParamFilterSharpness).name, text}}});
    }
    return rows;
}

mh::Image card_image(const Card& card) {
    mh::Image img(card.width, card.height, mh::Depth::Float32);
    for (int32_t y = 0; y < card.height; ++y)
        for (int32_t x = 0; x < card.width; ++x) {
            // Three floats per pixel, row by row: in a card 4 wide, pixel (1, 2) starts at (2 * 4
            // + 1) * 3 = 27. The cast keeps the product out of 32-bit arithmetic.
            const float* c = &card.rgb[(static_cast<size_t>(y) * card.width + x) * 3];
            img.set_pixel(x, y, 1.0, c[0], c[1], c[2]);
        }
    return img;
}

// Zero threads leaves the host's own setting alone.
Renderer::Renderer(const std::string& module_path, unsigned threads) : host_(std::make_unique<mh::Host>()) {
    const std::string why = host_->open(module_path);
    if (!why.empty()) throw std::runtime_error("cannot load the effect module '" + module_path + "': " + why);
    texture_index_ = host_->find_param(param(kParamTextureLayer).name);
    if (texture_index_ < 0) throw std::runtime_error("the effect module declares no texture layer");
    if (threads > 0) host_->set_threads(static_cast<int>(threads));
}

void Renderer::set_texture(const mh::Image& texture) { host_->set_layer(texture_index_, mh::Layer{texture, {}}); }

// The index counts from 0, but the error message counts from 1.
std::string Renderer::choice(const char* param, int32_t index) const {
    const std::vector<std::string> c = host_->choices(host_->find_param(param));
    if (index < 0 || index >= static_cast<int32_t>(c.size()))
        throw std::runtime_error(std::string("the effect's \"") + param + "\" has no choice " +
                                 std::to_string(index + 1));
    return c[static_cast<size_t>(index)];
}

// Relies on the Filter enumerators standing in the order of the popup's choices.
std::string Renderer::filter_text(Filter f) const { return choice(kFilter, static_cast<int32_t>(f)); }

// The position of the count in velora::kSamples picks the popup choice, so table and popup must
// keep the same order. The qualifier is needed because kSamples alone, in this file, is the
// parameter's name.
std::string Renderer::samples_text(int32_t samples) const {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(velora::kSamples)); ++i)
        if (velora::kSamples[i] == samples) return choice(kSamples, i);
    throw std::runtime_error(std::string("no choice of \"") + kSamples + "\" takes " + std::to_string(samples) +
                             " samples");
}

Assignments Renderer::assignments(const Config& c) const {
    // Extras go last; apply works in order, so an extra can override the filter or the sample
    // count.
    Assignments a = {{kFilter, filter_text(c.filter)}, {kSamples, samples_text(c.samples)}};
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    return a;
}

std::string Renderer::label(const Config& c) const {
    std::string s = filter_text(c.filter) + " " + samples_text(c.samples);
    for (const auto& [name, value] : c.extra) s += ", " + name + " " + value;
    return s;
}

// The popup test comes first, so a choice spelled "on" is still matched as a choice. A throw
// leaves earlier assignments in place until the next render resets them.
void Renderer::apply(const Assignments& sets) {
    for (const auto& [name, value] : sets) {
        const int32_t index = host_->find_param(name);
        if (index < 0) throw std::runtime_error("the effect has no parameter \"" + name + "\"");
        PF_Err err = 0;
        if (host_->definition(index).param_type == PF_Param_POPUP) {
            err = host_->set_choice(index, value);
        } else if (value == "on" || value == "off") {
            err = host_->set_value(index, value == "on" ? 1.0 : 0.0);
        } else {
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            // The first test catches text with no leading number, including empty text; the second
            // catches trailing characters, as in "3px".
            if (end == value.c_str() || *end != '\0') throw std::runtime_error(name + ": not a number: " + value);
            err = host_->set_value(index, v);
        }
        if (err != 0) throw std::runtime_error("the effect refuses " + name + "=" + value);
    }
}

std::vector<float> Renderer::render(const HeldPass& held, const Assignments& sets) {
    host_->reset_values();
    // Set before always_ and sets, so either can still choose another source.
    if (held.channels.empty()) apply({{kUVSource, choice(kUVSource, kLayerPixels)}});
    apply(always_);
    apply(sets);
    host_->set_layer(0, mh::Layer{held.pixels, held.channels});
    mh::FrameRequest request;
    request.depth = mh::Depth::Float32;
    const mh::FrameResult r = host_->render(request);
    if (r.error != 0)
        throw std::runtime_error("the effect failed with error " + std::to_string(r.error) + " " + r.message);
    const int32_t w = held.pixels.width(), h = held.pixels.height();
    // Zero-filled, so pixels the effect does not output stay transparent black.
    std::vector<float> rgba(static_cast<size_t>(w) * h * 4, 0.0f);
    if (!r.had_output) return rgba;
    for (int32_t y = 0; y < r.output.height(); ++y) {
        // The output may be offset from the frame or differ in size. With origin_y -2, output rows
        // 0 and 1 are dropped and row 2 lands on frame row 0.
        const int32_t fy = r.origin_y + y;
        if (fy < 0 || fy >= h) continue;
        for (int32_t x = 0; x < r.output.width(); ++x) {
            const int32_t fx = r.origin_x + x;
            if (fx < 0 || fx >= w) continue;
            float* p = &rgba[(static_cast<size_t>(fy) * w + fx) * 4];
            // Component 0 of the output is alpha, so colour is read from 1 to 3 and alpha moves to
            // the end.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(r.output.get(x, y, k + 1));
            p[3] = static_cast<float>(r.output.get(x, y, 0));
        }
    }
    return rgba;
}

}  // namespace velora::fidelity
