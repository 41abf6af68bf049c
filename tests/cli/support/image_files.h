// Writing and reading small image files for tests straight through
// OpenImageIO, with no alpha conversion either way, so that a test states the
// exact stored values it means and checks the exact values the tool wrote.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::test {

// Interleaved samples, `channels.size()` per pixel, as stored (codes for
// integer types, values for floats).
struct StoredImage {
    int width = 0;
    int height = 0;
    std::vector<std::string> channels;
    OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT;
    std::vector<double> samples;

    double at(int x, int y, int c) const {
        return samples[(static_cast<size_t>(y) * width + x) * channels.size() + c];
    }
    double& at(int x, int y, int c) {
        return samples[(static_cast<size_t>(y) * width + x) * channels.size() + c];
    }
};

// The white code of an integer type; 1 for floats.
inline double code_scale(OIIO::TypeDesc type) {
    if (type == OIIO::TypeDesc::UINT8) return 255.0;
    if (type == OIIO::TypeDesc::UINT16) return 65535.0;
    return 1.0;
}

inline StoredImage make_stored(int width, int height, std::vector<std::string> channels,
                               OIIO::TypeDesc type) {
    StoredImage img{width, height, std::move(channels), type, {}};
    img.samples.assign(static_cast<size_t>(width) * height * img.channels.size(), 0.0);
    return img;
}

inline void write_stored(const std::string& path, const StoredImage& img) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error("no writer for " + path);
    OIIO::ImageSpec spec(img.width, img.height, static_cast<int>(img.channels.size()), img.type);
    spec.channelnames = img.channels;
    spec.alpha_channel = -1;
    for (size_t c = 0; c < img.channels.size(); ++c)
        if (img.channels[c] == "A") spec.alpha_channel = static_cast<int>(c);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // Integer codes travel as normalised values, which OpenImageIO turns back
    // into the same codes.
    const double scale = code_scale(img.type);
    std::vector<double> data(img.samples.size());
    for (size_t i = 0; i < data.size(); ++i) data[i] = img.samples[i] / scale;
    if (!out->open(path, spec) || !out->write_image(OIIO::TypeDesc::DOUBLE, data.data()) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

// Reads a file's first image as stored; integer types come back as codes.
inline StoredImage read_stored(const std::string& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    const OIIO::ImageSpec& spec = in->spec();
    StoredImage img = make_stored(spec.width, spec.height, spec.channelnames, spec.format);
    std::vector<double> data(img.samples.size());
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::DOUBLE, data.data()))
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    const double scale = code_scale(spec.format);
    for (size_t i = 0; i < data.size(); ++i)
        img.samples[i] = scale == 1.0 ? data[i] : std::round(data[i] * scale);
    return img;
}

}  // namespace velora::test
