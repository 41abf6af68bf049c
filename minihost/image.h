// Owned four-channel images in the host's pixel layout (A, R, G, B per pixel,
// at 8-bit, 16-bit or 32-bit float), the one picture type the host and the
// command line share: the command line reads files into it, lends it to the
// host as a layer, and takes the host's output back in it. Also the
// conversions between the three depths, and the downsampling a host applies
// when it renders below full resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/views.h"
#include "minihost/frame_memory.h"

namespace velora::minihost {

// The host's three pixel depths are the views' own. 16-bit white is 32768,
// 8-bit white 255, float white 1.0.
using Depth = PixelDepth;

// Bits per channel, as the host's in-data reports a frame's depth: 8, 16 or 32.
int32_t bits_per_channel(Depth depth);
// The stored number that means full intensity at a depth.
double white(Depth depth);

// A rectangle in pixels, right and bottom exclusive; empty when left ≥ right
// or top ≥ bottom.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    int32_t width() const { return empty() ? 0 : right - left; }
    int32_t height() const { return empty() ? 0 : bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};
// The common part of two rectangles (an empty rectangle when they do not meet).
Rect intersect(const Rect& a, const Rect& b);

// A resolution factor num / den along one axis, as the host's downsample
// records carry it: 1/2 renders at half resolution.
struct Scale {
    int32_t num = 1;
    uint32_t den = 1;
    bool valid() const { return num > 0 && den > 0; }
    friend bool operator==(const Scale&, const Scale&) = default;
};
// A full-resolution length at a scale: ceil(length × num / den).
int32_t scaled_length(int32_t length, Scale scale);

// How a new image's bytes start: zero, or unwritten for a caller that writes
// every pixel itself.
enum class Blank { Zero, Unwritten };

class Image {
public:
    Image() = default;
    // Zero-filled. `row_padding` whole pixels of slack end every row, so that
    // row_bytes() exceeds width × pixel size as many hosts' buffers do.
    Image(int32_t width, int32_t height, Depth depth, int32_t row_padding = 0, Blank blank = Blank::Zero);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    Depth depth() const { return depth_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    int32_t row_padding() const { return padding_; }
    int32_t pixel_bytes() const { return 4 * static_cast<int32_t>(channel_size(depth_)); }
    int64_t row_bytes() const { return static_cast<int64_t>(width_ + padding_) * pixel_bytes(); }

    unsigned char* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const unsigned char* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    unsigned char* pixel(int32_t x, int32_t y);
    const unsigned char* pixel(int32_t x, int32_t y) const;

    // A channel's stored number: 0 .. 255, 0 .. 65535, or the float itself.
    // Channel 0 is alpha, 1 red, 2 green, 3 blue (memory order).
    double get(int32_t x, int32_t y, int channel) const;
    // Stores a number as the depth holds it: integers are rounded to nearest
    // (halves up) and clamped to the type's range, NaN stores 0.
    void set(int32_t x, int32_t y, int channel, double stored);
    void set_pixel(int32_t x, int32_t y, double a, double r, double g, double b);
    void fill(double a, double r, double g, double b);

    // The same picture at another depth, rescaled in double precision through
    // each depth's white: integer results round to nearest with halves up,
    // are clamped to 0 .. white, and NaN becomes 0; float results are not
    // clamped.
    Image converted(Depth depth) const;
    // Rows [first, last) of converted(depth()) of `source`, an image of this
    // image's size, written into this image: the whole-image pass split so
    // that bands of rows can run on several threads.
    void convert_rows(const Image& source, int32_t first, int32_t last);

    // The pixels of `area` (in this image's coordinates), clipped to the
    // image; the result's (0, 0) is area's top-left corner clipped. The rows
    // get `row_padding` pixels of slack (−1: this image's own).
    Image cropped(const Rect& area, int32_t row_padding = -1) const;

    // The image as a host renders it at a lower (or higher) resolution: each
    // result pixel is the mean of the source pixels whose centres fall inside
    // it (a box filter; exact for 1/n factors), or the source pixel under its
    // centre when none do. Channels are averaged independently, in double
    // precision, and stored by the rules of set().
    Image resampled(Scale x, Scale y) const;
    // Rows [first, last) of source.resampled(x, y), an image of this image's
    // size and depth, written into this image.
    void resample_rows(const Image& source, Scale x, Scale y, int32_t first, int32_t last);

    // Sets red, green and blue of every pixel whose alpha is 0 to 0, as a
    // host's pipeline may unless asked to keep them.
    void clear_rgb_of_zero_alpha();
    // Whether some pixel of alpha 0 has colour that clear_rgb_of_zero_alpha
    // would clear.
    bool has_rgb_of_zero_alpha() const;
    // The same two over rows [first, last) only.
    void clear_rgb_of_zero_alpha(int32_t first, int32_t last);
    bool has_rgb_of_zero_alpha(int32_t first, int32_t last) const;

    bool same_pixels(const Image& other) const;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t padding_ = 0;
    Depth depth_ = Depth::Bits8;
    UnwrittenBytes bytes_;
};

}  // namespace velora::minihost
