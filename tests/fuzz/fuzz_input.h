// Reads typed values off a fuzzer's byte string; past the end every read
// gives zero, so any input is a complete description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velora::fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        T v{};
        const size_t n = sizeof(T) <= size_ - pos_ ? sizeof(T) : size_ - pos_;
        std::memcpy(&v, data_ + pos_, n);
        pos_ += n;
        return v;
    }

    // An integer in lo..hi.
    int32_t range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
        return lo + static_cast<int32_t>(take<uint32_t>() % span);
    }

    bool flag() { return (take<uint8_t>() & 1u) != 0; }

    // A double that is usually ordinary and sometimes extreme.
    double number(double lo, double hi) {
        const uint8_t kind = take<uint8_t>();
        switch (kind % 8) {
            case 0: return take<double>();  // any bit pattern: NaN, infinities, huge
            case 1: return static_cast<double>(take<int16_t>());
            default: {
                const double t = static_cast<double>(take<uint16_t>()) / 65535.0;
                return lo + (hi - lo) * t;
            }
        }
    }

    const uint8_t* rest(size_t& n) {
        n = size_ - pos_;
        return data_ + pos_;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace velora::fuzz
