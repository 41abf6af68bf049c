// Writing and reading small image files for tests straight through
// OpenImageIO, with no alpha conversion either way, so that a test states the
// exact stored values it means and checks the exact values the tool wrote.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

    double at(int x, int y, int c) const { return samples[(static_cast<size_t>(y) * width + x) * channels.size() + c]; }
    double& at(int x, int y, int c) { return samples[(static_cast<size_t>(y) * width + x) * channels.size() + c]; }
};

// The white code of an integer type; 1 for floats.
inline double code_scale(OIIO::TypeDesc type) {
    if (type == OIIO::TypeDesc::UINT8) return 255.0;
    if (type == OIIO::TypeDesc::UINT16) return 65535.0;
    return 1.0;
}

// One sample in a file type's own representation: codes for integer types.
inline void store(OIIO::TypeDesc type, double v, unsigned char* p) {
    const auto put = [&](auto x) { std::memcpy(p, &x, sizeof x); };
    if (type == OIIO::TypeDesc::UINT8) put(static_cast<uint8_t>(v));
    else if (type == OIIO::TypeDesc::UINT16) put(static_cast<uint16_t>(v));
    else if (type == OIIO::TypeDesc::UINT32) put(static_cast<uint32_t>(v));
    else if (type == OIIO::TypeDesc::FLOAT) put(static_cast<float>(v));
    else throw std::runtime_error("test files hold uint8, uint16, uint32 or float samples");
}

inline double load(OIIO::TypeDesc type, const unsigned char* p) {
    const auto get = [&](auto x) {
        std::memcpy(&x, p, sizeof x);
        return static_cast<double>(x);
    };
    if (type == OIIO::TypeDesc::UINT8) return get(uint8_t{});
    if (type == OIIO::TypeDesc::UINT16) return get(uint16_t{});
    if (type == OIIO::TypeDesc::UINT32) return get(uint32_t{});
    if (type == OIIO::TypeDesc::FLOAT) return get(float{});
    throw std::runtime_error("test files hold uint8, uint16, uint32 or float samples");
}

inline StoredImage make_stored(int width, int height, std::vector<std::string> channels, OIIO::TypeDesc type) {
    StoredImage img{width, height, std::move(channels), type, {}};
    img.samples.assign(static_cast<size_t>(width) * height * img.channels.size(), 0.0);
    return img;
}

// `associated` leaves out the mark of straight colour, so a TIFF is tagged
// as holding premultiplied colour.
inline void write_stored(const std::string& path, const StoredImage& img, bool associated = false) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error("no writer for " + path);
    out->threads(1);  // as the tool does: no library worker threads
    OIIO::ImageSpec spec(img.width, img.height, static_cast<int>(img.channels.size()), img.type);
    spec.channelnames = img.channels;
    spec.alpha_channel = -1;
    for (size_t c = 0; c < img.channels.size(); ++c)
        if (img.channels[c] == "A") spec.alpha_channel = static_cast<int>(c);
    if (!associated) spec.attribute("oiio:UnassociatedAlpha", 1);
    // The samples go out in the file's own type, so the library converts
    // nothing (and starts no threads to do it).
    std::vector<unsigned char> data(img.samples.size() * img.type.size());
    for (size_t i = 0; i < img.samples.size(); ++i) store(img.type, img.samples[i], data.data() + i * img.type.size());
    if (!out->open(path, spec) || !out->write_image(img.type, data.data()) || !out->close())
        throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

// Reads a file's first image as stored; integer types come back as codes.
inline StoredImage read_stored(const std::string& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    in->threads(1);
    const OIIO::ImageSpec& spec = in->spec();
    StoredImage img = make_stored(spec.width, spec.height, spec.channelnames, spec.format);
    std::vector<unsigned char> data(img.samples.size() * spec.format.size());
    if (!in->read_image(0, 0, 0, spec.nchannels, spec.format, data.data()))
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    for (size_t i = 0; i < img.samples.size(); ++i)
        img.samples[i] = load(spec.format, data.data() + i * spec.format.size());
    return img;
}

// A one-pixel grey TIFF of 32-bit unsigned samples, a type the tool does not
// take, written byte by byte (the library would start worker threads to write
// it, which ThreadSanitizer cannot follow).
inline void write_uint32_tiff(const std::string& path) {
    std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&](uint16_t v) { b.push_back(v & 0xff), b.push_back(v >> 8); };
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
    };
    // tag, type (3 = short, 4 = long), count 1, value
    const uint16_t kEntries = 10;
    const uint32_t pixel_at = 8 + 2 + kEntries * 12 + 4;
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[kEntries] = {{256, 4, 1},        {257, 4, 1}, {258, 3, 32}, {259, 3, 1}, {262, 3, 1},
                           {273, 4, pixel_at}, {277, 3, 1}, {278, 4, 1},  {279, 4, 4}, {339, 3, 1}};
    u16(kEntries);
    for (const auto& e : entries) {
        u16(e.tag), u16(e.type), u32(1);
        if (e.type == 3) u16(static_cast<uint16_t>(e.value)), u16(0);
        else u32(e.value);
    }
    u32(0);           // no further directory
    u32(0x80000000);  // the pixel
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace velora::test
