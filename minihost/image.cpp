#include "minihost/image.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/views.h"

namespace velora::minihost {

int32_t bits_per_channel(Depth depth) { return 8 * static_cast<int32_t>(channel_size(depth)); }

double white(Depth depth) {
    switch (depth) {
        case Depth::Float32: return 1.0;
        case Depth::Bits16: return kWhite16;
        default: return kWhite8;
    }
}

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}

int32_t scaled_length(int32_t length, Scale scale) {
    if (length <= 0 || !scale.valid()) return 0;
    const int64_t n = (static_cast<int64_t>(length) * scale.num + scale.den - 1) / scale.den;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

namespace {

// Rounds to nearest, halves up, clamped to 0 .. top; NaN gives 0.
double round_clamped(double v, double top) {
    if (!(v > 0.0)) return 0.0;
    if (v >= top) return top;
    return std::floor(v + 0.5);
}

}  // namespace

Image::Image(int32_t width, int32_t height, Depth depth, int32_t row_padding, Blank blank)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), padding_(std::max(row_padding, 0)), depth_(depth) {
    if (width_ > 0 && height_ > 0) {
        bytes_.resize(static_cast<size_t>(row_bytes()) * static_cast<size_t>(height_));
        if (blank == Blank::Zero) std::memset(bytes_.data(), 0, bytes_.size());
    } else {
        width_ = height_ = 0;
    }
}

unsigned char* Image::pixel(int32_t x, int32_t y) {
    return bytes_.data() + y * row_bytes() + static_cast<int64_t>(x) * pixel_bytes();
}

const unsigned char* Image::pixel(int32_t x, int32_t y) const {
    return bytes_.data() + y * row_bytes() + static_cast<int64_t>(x) * pixel_bytes();
}

double Image::get(int32_t x, int32_t y, int channel) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || channel < 0 || channel > 3)
        throw std::out_of_range("Image::get outside the image");
    const unsigned char* p = pixel(x, y) + channel * channel_size(depth_);
    switch (depth_) {
        case Depth::Float32: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        case Depth::Bits16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: return *p;
    }
}

void Image::set(int32_t x, int32_t y, int channel, double stored) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || channel < 0 || channel > 3)
        throw std::out_of_range("Image::set outside the image");
    unsigned char* p = pixel(x, y) + channel * channel_size(depth_);
    switch (depth_) {
        case Depth::Float32: {
            // Beyond the float range the conversion itself is undefined; the
            // stored value is the infinity IEEE rounding would give.
            const float f = std::isfinite(stored) && std::fabs(stored) > FLT_MAX
                                ? std::copysign(INFINITY, static_cast<float>(stored > 0 ? 1 : -1))
                                : static_cast<float>(stored);
            std::memcpy(p, &f, 4);
            break;
        }
        case Depth::Bits16: {
            const uint16_t v = static_cast<uint16_t>(round_clamped(stored, 65535.0));
            std::memcpy(p, &v, 2);
            break;
        }
        default: *p = static_cast<unsigned char>(round_clamped(stored, 255.0)); break;
    }
}

void Image::set_pixel(int32_t x, int32_t y, double a, double r, double g, double b) {
    set(x, y, 0, a);
    set(x, y, 1, r);
    set(x, y, 2, g);
    set(x, y, 3, b);
}

void Image::fill(double a, double r, double g, double b) {
    if (empty()) return;
    set_pixel(0, 0, a, r, g, b);
    const size_t n = static_cast<size_t>(pixel_bytes());
    for (int32_t x = 1; x < width_; ++x) std::memcpy(pixel(x, 0), pixel(0, 0), n);
    for (int32_t y = 1; y < height_; ++y) std::memcpy(pixel(0, y), pixel(0, 0), n * static_cast<size_t>(width_));
}

Image Image::converted(Depth depth) const {
    Image out(width_, height_, depth, padding_);
    out.convert_rows(*this, 0, height_);
    return out;
}

void Image::convert_rows(const Image& source, int32_t first, int32_t last) {
    const double from = white(source.depth_);
    const double to = white(depth_);
    for (int32_t y = std::max(first, 0); y < std::min(last, height_); ++y)
        for (int32_t x = 0; x < width_; ++x)
            for (int c = 0; c < 4; ++c) {
                const double v = source.get(x, y, c) / from * to;
                set(x, y, c, depth_ == Depth::Float32 ? v : round_clamped(v, to));
            }
}

Image Image::cropped(const Rect& area, int32_t row_padding) const {
    const Rect r = intersect(area, Rect{0, 0, width_, height_});
    Image out(r.width(), r.height(), depth_, row_padding < 0 ? padding_ : row_padding, Blank::Unwritten);
    for (int32_t y = 0; y < out.height_; ++y)
        std::memcpy(out.pixel(0, y), pixel(r.left, r.top + y),
                    static_cast<size_t>(out.width_) * static_cast<size_t>(pixel_bytes()));
    return out;
}

namespace {

// Source pixels [first, last] whose centres fall inside result pixel i at
// scale num / den, clipped to the source; the pixel under the centre when no
// centre falls inside.
struct Span {
    int32_t first;
    int32_t last;
};

Span source_span(int32_t i, Scale s, int32_t length) {
    // Result pixel i covers source [i·den/num, (i+1)·den/num); a source pixel
    // j belongs to it when j + 0.5 lies there: j ≥ (2i·den − num) / 2num.
    const int64_t num2 = 2 * static_cast<int64_t>(s.num);
    auto ceil_div = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
    int64_t first = ceil_div(2 * i * static_cast<int64_t>(s.den) - s.num, num2);
    int64_t last = ceil_div(2 * (i + 1) * static_cast<int64_t>(s.den) - s.num, num2) - 1;
    if (first > last) first = last = (2 * static_cast<int64_t>(i) + 1) * s.den / num2;
    first = std::clamp<int64_t>(first, 0, length - 1);
    last = std::clamp<int64_t>(last, 0, length - 1);
    return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

}  // namespace

Image Image::resampled(Scale sx, Scale sy) const {
    if (!sx.valid() || !sy.valid()) throw std::invalid_argument("Image::resampled: a scale must be positive");
    if (sx == Scale{} && sy == Scale{}) return *this;
    Image out(scaled_length(width_, sx), scaled_length(height_, sy), depth_, padding_);
    out.resample_rows(*this, sx, sy, 0, out.height_);
    return out;
}

void Image::resample_rows(const Image& source, Scale sx, Scale sy, int32_t first, int32_t last) {
    for (int32_t y = std::max(first, 0); y < std::min(last, height_); ++y) {
        const Span ys = source_span(y, sy, source.height_);
        for (int32_t x = 0; x < width_; ++x) {
            const Span xs = source_span(x, sx, source.width_);
            const double n = double(ys.last - ys.first + 1) * double(xs.last - xs.first + 1);
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0;
                for (int32_t j = ys.first; j <= ys.last; ++j)
                    for (int32_t i = xs.first; i <= xs.last; ++i) sum += source.get(i, j, c);
                set(x, y, c, sum / n);
            }
        }
    }
}

namespace {

// Clears red, green and blue of the pixels of one row whose alpha is zero;
// T is the channel type. A float alpha of -0 counts as zero, as it does for
// a comparison with 0.
template <typename T>
void clear_row(unsigned char* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        unsigned char* p = row + static_cast<size_t>(x) * 4 * sizeof(T);
        T a;
        std::memcpy(&a, p, sizeof a);
        if (a == T(0)) std::memset(p + sizeof(T), 0, 3 * sizeof(T));
    }
}

}  // namespace

namespace {

template <typename T>
bool row_has_rgb_of_zero_alpha(const unsigned char* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        T c[4];
        std::memcpy(c, row + static_cast<size_t>(x) * sizeof c, sizeof c);
        if (c[0] == T(0) && !(c[1] == T(0) && c[2] == T(0) && c[3] == T(0))) return true;
    }
    return false;
}

}  // namespace

bool Image::has_rgb_of_zero_alpha() const { return has_rgb_of_zero_alpha(0, height_); }

bool Image::has_rgb_of_zero_alpha(int32_t first, int32_t last) const {
    for (int32_t y = std::max(first, 0); y < std::min(last, height_); ++y) {
        const unsigned char* row = pixel(0, y);
        bool found = false;
        switch (depth_) {
            case Depth::Float32: found = row_has_rgb_of_zero_alpha<float>(row, width_); break;
            case Depth::Bits16: found = row_has_rgb_of_zero_alpha<uint16_t>(row, width_); break;
            default: found = row_has_rgb_of_zero_alpha<uint8_t>(row, width_); break;
        }
        if (found) return true;
    }
    return false;
}

void Image::clear_rgb_of_zero_alpha() { clear_rgb_of_zero_alpha(0, height_); }

void Image::clear_rgb_of_zero_alpha(int32_t first, int32_t last) {
    for (int32_t y = std::max(first, 0); y < std::min(last, height_); ++y) {
        unsigned char* row = pixel(0, y);
        switch (depth_) {
            case Depth::Float32: clear_row<float>(row, width_); break;
            case Depth::Bits16: clear_row<uint16_t>(row, width_); break;
            default: clear_row<uint8_t>(row, width_); break;
        }
    }
}

bool Image::same_pixels(const Image& other) const {
    if (width_ != other.width_ || height_ != other.height_ || depth_ != other.depth_) return false;
    const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(pixel_bytes());
    for (int32_t y = 0; y < height_; ++y)
        if (std::memcmp(pixel(0, y), other.pixel(0, y), n) != 0) return false;
    return true;
}

}  // namespace velora::minihost
