#include "imageio/image_file.h"

#include "imageio/decoder_warnings.h"
#include "imageio/file_io.h"
#include "imageio/image_header.h"
#include "model/uv_source.h"

#include <OpenImageIO/imageio.h>

#include "minihost/thread_pool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>

namespace velora::imageio {

struct FileHeader {
    OIIO::ParamValueList attributes;
    PictureWindows windows;
    int32_t width = 0, height = 0;  // the picture's
};

namespace {

namespace fs = std::filesystem;

// The widest picture whose row of four float channels still fits the host's
// 32-bit row byte count.
constexpr int64_t kMaxWidth = std::numeric_limits<int32_t>::max() / 16;

// OpenImageIO reports errors as text, sometimes over several lines; a message
// of ours is one line.
std::string first_line(std::string text) {
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

int stored_size(StoredType t) {
    switch (t) {
        case StoredType::UInt8: return 1;
        case StoredType::UInt16: return 2;
        case StoredType::Float: return 4;
    }
    return 1;
}

OIIO::TypeDesc stored_desc(StoredType t) {
    switch (t) {
        case StoredType::UInt8: return OIIO::TypeDesc::UINT8;
        case StoredType::UInt16: return OIIO::TypeDesc::UINT16;
        case StoredType::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

double clamp01(double v) {
    if (!(v > 0.0)) return 0.0;  // negative values and NaN
    return v < 1.0 ? v : 1.0;
}

// The conversion rules, one function per pair of depths, so that the loops
// over whole pictures choose the rule once and the per-sample work inlines.

// A value in 0..1 (or any float) as the raw code of a host depth.
template <PixelDepth To>
double normalized_to_host(double n) {
    if constexpr (To == PixelDepth::Float32) return static_cast<float>(n);
    else if constexpr (To == PixelDepth::Bits16) return std::round(clamp01(n) * kWhite16);
    else return std::round(clamp01(n) * kWhite8);
}

// A host raw code as a value in 0..1 (floats as they are).
template <PixelDepth From>
double host_to_normalized(double raw) {
    if constexpr (From == PixelDepth::Float32) return raw;
    else if constexpr (From == PixelDepth::Bits16) return raw / kWhite16;
    else return raw / kWhite8;
}

// The stored value of white: 255, 65535, or 1 for floats.
double stored_white(StoredType t) {
    switch (t) {
        case StoredType::UInt8: return kWhite8;
        case StoredType::UInt16: return kFileWhite16;
        case StoredType::Float: return 1.0;
    }
    return 1.0;
}

template <StoredType To>
double normalized_to_file(double n) {
    if constexpr (To == StoredType::Float) return static_cast<float>(n);
    else if constexpr (To == StoredType::UInt16) return std::round(clamp01(n) * kFileWhite16);
    else return std::round(clamp01(n) * kWhite8);
}

template <StoredType From, PixelDepth To>
double file_to_host_value(double stored) {
    if constexpr (From == StoredType::UInt8) {
        if constexpr (To == PixelDepth::Bits8) return stored;
        else return normalized_to_host<To>(stored / kWhite8);
    } else if constexpr (From == StoredType::UInt16) {
        if constexpr (To == PixelDepth::Bits16) return std::round(stored * kWhite16 / kFileWhite16);
        else return normalized_to_host<To>(stored / kFileWhite16);
    } else {
        if constexpr (To == PixelDepth::Float32) return stored;
        else return normalized_to_host<To>(stored);
    }
}

template <PixelDepth From, StoredType To>
double host_to_file_value(double raw) {
    if constexpr (From == PixelDepth::Float32) {
        if constexpr (To == StoredType::Float) return raw;
        else return normalized_to_file<To>(raw);
    } else if constexpr (From == PixelDepth::Bits16) {
        return normalized_to_file<To>(raw / kWhite16);
    } else {
        if constexpr (To == StoredType::UInt8) return raw;
        else return normalized_to_file<To>(raw / kWhite8);
    }
}

// The C++ type a file stores, and the one a host depth stores.
template <StoredType S>
using StoredT =
    std::conditional_t<S == StoredType::UInt8, uint8_t, std::conditional_t<S == StoredType::UInt16, uint16_t, float>>;
template <PixelDepth D>
using HostT =
    std::conditional_t<D == PixelDepth::Bits8, uint8_t, std::conditional_t<D == PixelDepth::Bits16, uint16_t, float>>;

template <typename T>
double load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Stores a value that already is a code of T (integers rounded and in range).
template <typename T>
void store(unsigned char* p, double v) {
    const T t = static_cast<T>(v);
    std::memcpy(p, &t, sizeof t);
}

// Calls f with the rule's types as template arguments: f.template
// operator()<S, D>() for the file's stored type and the host depth.
template <typename F>
decltype(auto) with_types(StoredType s, PixelDepth d, F&& f) {
    const auto by_depth = [&]<StoredType S>() -> decltype(auto) {
        switch (d) {
            case PixelDepth::Float32: return f.template operator()<S, PixelDepth::Float32>();
            case PixelDepth::Bits16: return f.template operator()<S, PixelDepth::Bits16>();
            default: return f.template operator()<S, PixelDepth::Bits8>();
        }
    };
    switch (s) {
        case StoredType::UInt8: return by_depth.template operator()<StoredType::UInt8>();
        case StoredType::UInt16: return by_depth.template operator()<StoredType::UInt16>();
        default: return by_depth.template operator()<StoredType::Float>();
    }
}

// The threads that convert between samples and pixels; replaced only by
// set_file_threads, before any file is read.
std::mutex g_pool_mutex;
std::shared_ptr<minihost::ThreadPool> g_pool;

std::atomic<bool> g_file_threads_set{false};

std::shared_ptr<minihost::ThreadPool> file_pool() {
    const std::lock_guard lock(g_pool_mutex);
    if (!g_pool) g_pool = std::make_shared<minihost::ThreadPool>(minihost::ThreadPool::default_threads());
    return g_pool;
}

// Runs f(first, last) over rows [0, rows) in bands of a few rows on the file
// threads. Each band writes only its own rows.
template <typename F>
void in_bands(int32_t rows, F&& f) {
    constexpr int32_t kBand = 8;
    const int32_t bands = rows <= 0 ? 0 : (rows - 1) / kBand + 1;
    if (bands <= 1) {
        if (bands == 1) f(0, rows);
        return;
    }
    std::exception_ptr error;
    std::mutex error_mutex;
    file_pool()->run(bands, [&](int32_t, int32_t b) -> int32_t {
        try {
            f(b * kBand, std::min(rows, (b + 1) * kBand));
            return 0;
        } catch (...) {
            const std::lock_guard lock(error_mutex);
            if (!error) error = std::current_exception();
            return 1;
        }
    });
    if (error) std::rethrow_exception(error);
}

// Reads subimage 0 whole into `data`. OpenImageIO decodes the zip strips of
// a TIFF on its shared worker threads when a read spans several strips, and
// that path ignores a strip that fails to read or inflate and crashes; read
// one strip at a time, a TIFF decodes on this thread, where every error is
// reported (a tiled TIFF likewise, one row of tiles at a time). Other
// formats keep the library's threads.
bool read_pixels(OIIO::ImageInput& in, const std::string& format, OIIO::TypeDesc type, unsigned char* data) {
    const OIIO::ImageSpec& spec = in.spec();
    if (format != "tiff") return in.read_image(0, 0, 0, spec.nchannels, type, data);
    const int64_t rows = spec.tile_height > 0 ? spec.tile_height : spec.get_int_attribute("tiff:RowsPerStrip", 1);
    const int64_t step = std::clamp<int64_t>(rows, 1, spec.height);
    const int64_t row_bytes = int64_t{spec.width} * spec.nchannels * static_cast<int64_t>(type.size());
    for (int64_t y = 0; y < spec.height; y += step) {
        const int y0 = static_cast<int>(spec.y + y);
        const int y1 = static_cast<int>(spec.y + std::min<int64_t>(y + step, spec.height));
        unsigned char* rows_at = data + y * row_bytes;
        const bool ok = spec.tile_width > 0 ? in.read_tiles(0, 0, spec.x, spec.x + spec.width, y0, y1, spec.z,
                                                            spec.z + 1, 0, spec.nchannels, type, rows_at)
                                            : in.read_scanlines(0, 0, y0, y1, 0, 0, spec.nchannels, type, rows_at);
        if (!ok) return false;
    }
    return true;
}

std::string megabytes(double bytes) {
    return std::to_string(static_cast<long long>(std::ceil(bytes / (1024.0 * 1024.0)))) + " MB";
}

}  // namespace

const char* depth_name(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::Float32: return "32-bit float";
        case PixelDepth::Bits16: return "16-bit";
        default: return "8-bit";
    }
}

PixelDepth FileImage::natural_depth() const {
    switch (stored) {
        case StoredType::UInt8: return PixelDepth::Bits8;
        case StoredType::UInt16: return PixelDepth::Bits16;
        case StoredType::Float: return PixelDepth::Float32;
    }
    return PixelDepth::Float32;
}

double FileImage::sample(int32_t x, int32_t y, int c) const {
    const size_t index = (static_cast<size_t>(y) * width + x) * channels.size() + c;
    switch (stored) {
        case StoredType::UInt8: return samples[index];
        case StoredType::UInt16: {
            uint16_t v;
            std::memcpy(&v, samples.data() + index * 2, 2);
            return v;
        }
        case StoredType::Float: {
            float f;
            std::memcpy(&f, samples.data() + index * 4, 4);
            return f;
        }
    }
    return 0.0;
}

double file_to_host(double stored, StoredType from, PixelDepth to) {
    return with_types(from, to, [&]<StoredType S, PixelDepth D>() { return file_to_host_value<S, D>(stored); });
}

double host_to_file(double raw, PixelDepth from, StoredType to) {
    return with_types(to, from, [&]<StoredType S, PixelDepth D>() { return host_to_file_value<D, S>(raw); });
}

namespace {

// OpenImageIO's name for the format the file's first bytes say, or null.
const char* input_format(const InputFile& file) {
    unsigned char m[8] = {};
    const size_t n = file.read_at(m, sizeof m, 0);
    if (n >= 4 && m[0] == 0x76 && m[1] == 0x2f && m[2] == 0x31 && m[3] == 0x01) return "openexr";
    if (n >= 8 && m[0] == 0x89 && m[1] == 'P' && m[2] == 'N' && m[3] == 'G') return "png";
    if (n >= 4 && ((m[0] == 'I' && m[1] == 'I' && m[2] == 42) || (m[0] == 'M' && m[1] == 'M' && m[3] == 42)))
        return "tiff";
    if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) return "jpeg";
    return nullptr;
}

// The frame of a subimage: its display window, or its data window where it
// has none.
struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
};

Rect frame_of(const OIIO::ImageSpec& spec) {
    const bool has_display = spec.full_width > 0 && spec.full_height > 0;
    return has_display ? Rect{spec.full_x, spec.full_y, spec.full_width, spec.full_height}
                       : Rect{spec.x, spec.y, spec.width, spec.height};
}

// The parts of an OpenEXR file whose channels are offered: one chosen part,
// or every flat part with the first as the picture.
struct Part {
    int subimage = 0;
    std::string prefix;  // put before its channels' names
    OIIO::ImageSpec spec;
};

// Rows of a data window are read a band at a time, in whole blocks of the
// file's own: a row of tiles, a TIFF's strip, or 256 rows of an EXR (a whole
// number of chunks of every compression, counted from the data window's top).
int64_t block_rows(const OIIO::ImageSpec& spec, const std::string& format) {
    if (spec.tile_width > 0) return std::max(spec.tile_height, 1);
    if (format == "openexr") return 256;
    if (format == "tiff") return std::clamp<int64_t>(spec.get_int_attribute("tiff:RowsPerStrip", 1), 1, spec.height);
    return 1;
}

// About 16 MB of the data window's rows, at least one block. A TIFF reads one
// block at a time, on this thread (see read_pixels).
int64_t band_rows(const OIIO::ImageSpec& spec, const std::string& format, size_t row_bytes) {
    const int64_t block = block_rows(spec, format);
    if (format == "tiff") return block;
    const int64_t fit = static_cast<int64_t>((size_t{16} << 20) / std::max<size_t>(row_bytes, 1));
    return std::max(block, fit / block * block);
}

// Rows [y0, y1) of the data window, every column of it, channels [c0, c1)
// as `type`, to `to` with the strides given.
bool read_rows(OIIO::ImageInput& in, const OIIO::ImageSpec& spec, int subimage, int64_t y0, int64_t y1, int c0, int c1,
               OIIO::TypeDesc type, unsigned char* to, OIIO::stride_t xstride, OIIO::stride_t ystride) {
    if (spec.tile_width > 0)
        return in.read_tiles(subimage, 0, spec.x, spec.x + spec.width, static_cast<int>(y0), static_cast<int>(y1),
                             spec.z, spec.z + std::max(spec.depth, 1), c0, c1, type, to, xstride, ystride);
    return in.read_scanlines(subimage, 0, static_cast<int>(y0), static_cast<int>(y1), spec.z, c0, c1, type, to, xstride,
                             ystride);
}

// Reads channels [c0, c1) of the current subimage as `type` into the frame
// buffer `out` (`stride` bytes per pixel, these channels from byte `offset`).
// Only the rows of the data window that cross the frame are decoded, a band
// at a time: the part inside the frame lands in place, the rest of the frame
// keeps what `out` holds (zeros), and what lies outside the frame is never
// decoded nor given memory.
bool read_into_frame(OIIO::ImageInput& in, const std::string& format, const OIIO::ImageSpec& spec, int subimage, int c0,
                     int c1, OIIO::TypeDesc type, const Rect& frame, unsigned char* out, size_t stride, size_t offset) {
    const size_t n = static_cast<size_t>(c1 - c0) * type.size();
    const bool whole = spec.x == frame.x && spec.y == frame.y && spec.width == frame.w && spec.height == frame.h;
    if (whole && format != "openexr" && offset == 0 && stride == n) return read_pixels(in, format, type, out);
    const int64_t x0 = std::max<int64_t>(spec.x, frame.x);
    const int64_t x1 = std::min<int64_t>(int64_t{spec.x} + spec.width, frame.x + frame.w);
    const int64_t y0 = std::max<int64_t>(spec.y, frame.y);
    const int64_t y1 = std::min<int64_t>(int64_t{spec.y} + spec.height, frame.y + frame.h);
    if (x0 >= x1 || y0 >= y1) return true;

    // Channels that already hold `type` are read as they are stored:
    // OpenImageIO then decodes straight into the buffer rather than into
    // one of its own that it copies from.
    bool stored_as_asked = format == "openexr";
    for (int c = c0; c < c1 && stored_as_asked; ++c)
        stored_as_asked =
            (c < static_cast<int>(spec.channelformats.size()) ? spec.channelformats[c] : spec.format) == type;
    const OIIO::TypeDesc asked = stored_as_asked ? OIIO::TypeDesc::UNKNOWN : type;

    const size_t row = static_cast<size_t>(spec.width) * n;
    const int64_t block = block_rows(spec, format), band = band_rows(spec, format, row);
    const int64_t end = int64_t{spec.y} + spec.height;
    minihost::UnwrittenBytes buffer;
    if (!whole) buffer.resize(row * static_cast<size_t>(std::min<int64_t>(band, spec.height)));
    // From the block that holds the frame's first row on.
    for (int64_t b0 = spec.y + (y0 - spec.y) / block * block; b0 < y1; b0 += band) {
        const int64_t b1 = std::min(b0 + band, end);
        if (whole) {
            unsigned char* to = out + static_cast<size_t>(b0 - frame.y) * frame.w * stride + offset;
            if (!read_rows(in, spec, subimage, b0, b1, c0, c1, asked, to, static_cast<OIIO::stride_t>(stride),
                           static_cast<OIIO::stride_t>(frame.w * stride)))
                return false;
            continue;
        }
        if (!read_rows(in, spec, subimage, b0, b1, c0, c1, asked, buffer.data(), static_cast<OIIO::stride_t>(n),
                       static_cast<OIIO::stride_t>(row)))
            return false;
        for (int64_t y = std::max(b0, y0); y < std::min(b1, y1); ++y)
            for (int64_t x = x0; x < x1; ++x)
                std::memcpy(out + ((y - frame.y) * frame.w + (x - frame.x)) * stride + offset,
                            buffer.data() + (static_cast<size_t>(y - b0) * spec.width + (x - spec.x)) * n, n);
    }
    return true;
}

// The bytes a band of read_into_frame takes beside the frame, for a part
// whose data window is not the frame.
double band_bytes(const OIIO::ImageSpec& spec, const std::string& format, size_t pixel_bytes) {
    const size_t row = static_cast<size_t>(spec.width) * pixel_bytes;
    return static_cast<double>(row) * static_cast<double>(std::min<int64_t>(band_rows(spec, format, row), spec.height));
}

}  // namespace

namespace {

// Rows [first, last) of a picture's samples as they are read: `rows` holds
// them as FileImage::samples does, from row `first` on. `file` describes the
// picture; its own samples are empty while rows are handed over.
using SampleRows = std::function<void(const FileImage& file, const unsigned char* rows, int32_t first, int32_t last)>;

// The decoder for a file whose structure has been checked, reading through
// the file's own descriptor. Members are destroyed in reverse order, so the
// decoder goes before the bytes it may read from memory.
struct Decoder {
    std::vector<unsigned char> jpeg;
    std::unique_ptr<OIIO::Filesystem::IOMemReader> memory;
    std::unique_ptr<OIIO::ImageInput> in;
};

Decoder open_decoder(InputFile& input, const std::string& path, const std::string& what) {
    Decoder d;
    // Stored values must reach the host unchanged: OpenImageIO would otherwise
    // premultiply PNG and TIFF colour by alpha on reading.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    // The reader is chosen by the file's own first bytes and reads through
    // our descriptor only: the library opens nothing by name itself.
    OIIO::Filesystem::IOProxy* proxy = input.proxy();
    const char* kind = input_format(input);
    // OpenImageIO's JPEG reader takes only its own memory reader: the file's
    // compressed bytes are read once into memory for it.
    if (kind && std::strcmp(kind, "jpeg") == 0) {
        try {
            d.jpeg.resize(static_cast<size_t>(input.size()));
        } catch (const std::bad_alloc&) {
            throw OutOfMemory(what + "not enough memory for the file's " + std::to_string(input.size()) + " bytes");
        }
        if (input.read_at(d.jpeg.data(), d.jpeg.size(), 0) != d.jpeg.size())
            throw FileError(what + "the file is cut short");
        d.memory = std::make_unique<OIIO::Filesystem::IOMemReader>(d.jpeg.data(), d.jpeg.size());
        proxy = d.memory.get();
    }
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    d.in = OIIO::ImageInput::create(kind ? kind : path, false, &config, proxy);
    if (d.in) {
        OIIO::ImageSpec opened;
        if (!d.in->open(path, opened, config)) {
            const std::string err = first_line(d.in->geterror());
            throw FileError(what + err);
        }
    }
    if (!d.in) throw FileError(what + first_line(OIIO::geterror()));
    return d;
}

// A part as a message names it: its number, and its name where it has one.
std::string part_name(const OIIO::ImageSpec& spec, int i) {
    const std::string name = spec.get_string_attribute("oiio:subimagename");
    return "part " + std::to_string(i) + (name.empty() ? "" : " ('" + name.substr(0, 64) + "')");
}

// Refuses the deep part `deep`, the one asked for: the message names it and,
// where a flat part holds channels the effect takes as U and V, the
// --uv-part that reads it.
[[noreturn]] void refuse_deep_part(OIIO::ImageInput& in, int count, int deep, const std::string& what) {
    std::string message = what + "--uv-part " + std::to_string(deep) + ": " + part_name(in.spec(), deep) +
                          " is a deep image, and deep images are not supported";
    for (int i = 0; i < count; ++i) {
        if (i == deep || !in.seek_subimage(i, 0) || in.spec().deep) continue;
        const ChannelRoles uv = choose_uv_channels(std::span<const std::string>(in.spec().channelnames));
        if (uv.index[kRoleU] < 0 || uv.index[kRoleV] < 0) continue;
        message += "; --uv-part " + std::to_string(i) + " reads " + part_name(in.spec(), i) + ", which holds U and V";
        break;
    }
    throw FileError(message);
}

// The parts to read. A multi-part EXR offers every part: the first (or the
// one asked for) is the picture, the others' channels follow under their
// part's name. A file of another format offers its first image only.
std::vector<Part> list_parts(OIIO::ImageInput& in, int part, bool exr, const std::string& what) {
    std::vector<Part> parts;
    int count = 0;
    while (in.seek_subimage(count, 0)) ++count;
    if (part >= count)
        throw FileError(what + "--uv-part " + std::to_string(part) + " asks for a part the file does not have (" +
                        std::to_string(count) + (count == 1 ? " part)" : " parts)"));
    // The picture is the part asked for, else the first flat one: deep
    // parts hold no flat channels, and one not chosen is passed over.
    int first = part >= 0 ? part : 0;
    if (part < 0)
        while (first < count && in.seek_subimage(first, 0) && in.spec().deep) ++first;
    if (first == count) {
        if (!in.seek_subimage(0, 0)) throw FileError(what + first_line(in.geterror()));
        throw FileError(what + (count == 1 ? "it is a deep image" : "all its parts are deep images") +
                        ", and deep images are not supported");
    }
    for (int i = 0; i < count; ++i) {
        if (i != first && (part >= 0 || !exr)) continue;
        if (!in.seek_subimage(i, 0)) throw FileError(what + first_line(in.geterror()));
        Part p{i, "", in.spec()};
        if (p.spec.deep) {
            if (i == first) refuse_deep_part(in, count, i, what);
            continue;  // a deep part holds no flat channels to offer
        }
        if (i != first) {
            std::string name = p.spec.get_string_attribute("oiio:subimagename");
            if (name.empty()) name = "part" + std::to_string(i);
            p.prefix = name + ".";
        }
        parts.push_back(std::move(p));
    }
    return parts;
}

// The picture's rectangle in the file's coordinates: the display window, or
// with `overscan` an EXR's display and data windows together, wherever the
// data window lies (around, across, inside or beside the display window).
// Refuses an empty picture or one wider than the host takes.
Rect picture_frame(const OIIO::ImageSpec& spec, bool exr, bool overscan, const std::string& what) {
    Rect frame = frame_of(spec);
    if (overscan && exr && spec.width > 0 && spec.height > 0) {
        const int64_t x0 = std::min<int64_t>(spec.x, frame.x), y0 = std::min<int64_t>(spec.y, frame.y);
        const int64_t x1 = std::max<int64_t>(int64_t{spec.x} + spec.width, frame.x + frame.w);
        const int64_t y1 = std::max<int64_t>(int64_t{spec.y} + spec.height, frame.y + frame.h);
        frame = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    if (spec.width < 1 || spec.height < 1 || spec.nchannels < 1 || frame.w < 1 || frame.h < 1)
        throw FileError(what + "the image is empty");
    for (const int64_t w : {int64_t{spec.width}, frame.w})
        if (w > kMaxWidth)
            throw FileError(what + "the image is " + std::to_string(w) + " pixels wide; at most " +
                            std::to_string(kMaxWidth) + " are supported");
    return frame;
}

// Everything about the file but its samples: the sample type, the alpha
// convention, the colour space, an EXR's header, the size and the channels.
void describe(FileImage& file, const std::vector<Part>& parts, const Rect& frame, const std::string& what) {
    const OIIO::ImageSpec& spec = parts.front().spec;
    const bool exr = file.has_named_channels();
    if (exr) {
        // Every EXR channel travels as a 32-bit float, whatever it stores.
        file.stored = StoredType::Float;
    } else {
        switch (spec.format.basetype) {
            case OIIO::TypeDesc::UINT8: file.stored = StoredType::UInt8; break;
            case OIIO::TypeDesc::UINT16: file.stored = StoredType::UInt16; break;
            case OIIO::TypeDesc::HALF:
            case OIIO::TypeDesc::FLOAT:
            case OIIO::TypeDesc::DOUBLE: file.stored = StoredType::Float; break;
            default:
                throw FileError(what + "samples of type " + spec.format.c_str() +
                                " are not supported (use 8 or 16-bit unsigned or float)");
        }
    }
    // EXR colour is associated; a TIFF's ExtraSamples tag says which it holds,
    // and OpenImageIO reports an unassociated one.
    if (exr) file.premultiplied = true;
    else if (file.format == "tiff") file.premultiplied = spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    file.colorspace = spec.get_string_attribute("colorspace", spec.get_string_attribute("oiio:ColorSpace"));
    if (exr) {
        auto header = std::make_shared<FileHeader>();
        header->attributes = spec.extra_attribs;
        const bool has_display = spec.full_width > 0 && spec.full_height > 0;
        header->windows = {static_cast<int32_t>(frame.x),
                           static_cast<int32_t>(frame.y),
                           has_display ? spec.full_x : spec.x,
                           has_display ? spec.full_y : spec.y,
                           has_display ? spec.full_width : spec.width,
                           has_display ? spec.full_height : spec.height};
        header->width = static_cast<int32_t>(frame.w);
        header->height = static_cast<int32_t>(frame.h);
        file.header = std::move(header);
    }
    file.width = static_cast<int32_t>(frame.w);
    file.height = static_cast<int32_t>(frame.h);
    for (const Part& p : parts)
        for (int c = 0; c < p.spec.nchannels; ++c) {
            const std::string name = c < static_cast<int>(p.spec.channelnames.size()) ? p.spec.channelnames[c] : "";
            // A part's channels may already carry its name ("uv.R" in part "uv").
            file.channels.push_back(p.prefix.empty() || name.starts_with(p.prefix) ? name : p.prefix + name);
            file.channel_parts.push_back(p.subimage);
            file.part_channel_names.push_back(name);
        }
}

// How a file's samples are read: whole into the frame, or (a single-part
// float EXR whose data window is its frame, scanlines, with a sink) a band
// of rows at a time.
struct ReadPlan {
    size_t pixel_bytes = 0;  // one pixel of FileImage::samples
    size_t total = 0;        // the whole frame's samples
    bool covered = true;     // the parts write every byte of the frame
    bool banded = false;
    size_t band_row = 0;  // one row of a band
    int32_t band = 0;     // rows a band
};

ReadPlan plan_read(const FileImage& file, const std::vector<Part>& parts, const Rect& frame, bool with_sink) {
    const bool exr = file.has_named_channels();
    ReadPlan r;
    r.pixel_bytes = file.channels.size() * static_cast<size_t>(stored_size(file.stored));
    // Parts that cover the frame whole write every byte; otherwise what they
    // leave uncovered reads as zeros.
    for (const Part& p : parts)
        r.covered = r.covered && p.spec.x == frame.x && p.spec.y == frame.y && p.spec.width == frame.w &&
                    p.spec.height == frame.h && (exr || parts.size() == 1);
    r.total = static_cast<size_t>(frame.w) * frame.h * r.pixel_bytes;
    const OIIO::ImageSpec& only = parts.front().spec;
    bool all_float = true;
    for (int c = 0; c < only.nchannels; ++c)
        all_float =
            all_float && (c < static_cast<int>(only.channelformats.size()) ? only.channelformats[c] : only.format) ==
                             OIIO::TypeDesc::FLOAT;
    r.banded = with_sink && exr && r.covered && parts.size() == 1 && all_float && only.tile_width == 0;
    r.band_row = static_cast<size_t>(frame.w) * r.pixel_bytes;
    r.band = std::clamp<int32_t>(static_cast<int32_t>((size_t{16} << 20) / std::max<size_t>(r.band_row, 1)) / 256 * 256,
                                 256, 4096);
    return r;
}

// What reading and holding the picture takes, all counted before anything is
// decoded: the file's samples (or a band of them), a band of each part whose
// data window is not the frame, the host pixels at the depth they are held,
// the named channels, and a colour conversion's float copies. Throws
// OutOfMemory when that is more than the memory limit.
void check_budget(const FileImage& file, const std::vector<Part>& parts, const Rect& frame, const ReadPlan& r,
                  const Holding& holding, const std::string& what) {
    const OIIO::ImageSpec& spec = parts.front().spec;
    const size_t size = static_cast<size_t>(stored_size(file.stored));
    const double pixels = static_cast<double>(frame.w) * static_cast<double>(frame.h);
    double needed =
        r.banded ? static_cast<double>(r.band_row) * std::min<int64_t>(r.band, frame.h) : static_cast<double>(r.total);
    for (const Part& p : parts)
        if (p.spec.x != frame.x || p.spec.y != frame.y || p.spec.width != frame.w || p.spec.height != frame.h)
            needed += band_bytes(p.spec, file.format, static_cast<size_t>(p.spec.nchannels) * size);
    const PixelDepth held = holding.depth.value_or(file.natural_depth());
    needed += pixels * 4 * (held == PixelDepth::Float32 ? 4 : held == PixelDepth::Bits16 ? 2 : 1);
    if (holding.channels && file.has_named_channels()) needed += pixels * 4 * static_cast<double>(file.channels.size());
    if (holding.converts_colour) needed += pixels * 2 * 4 * 4;
    needed += pixels * holding.per_pixel;
    const MemoryLimit limit = memory_limit();
    if (needed <= static_cast<double>(limit.bytes)) return;
    // The picture held is the frame; where that is not the data window, the
    // display window (or the two together, with overscan) made it so.
    const std::string shape = std::to_string(frame.w) + "x" + std::to_string(frame.h);
    const bool data_is_frame =
        spec.x == frame.x && spec.y == frame.y && spec.width == frame.w && spec.height == frame.h;
    const std::string data = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    const bool display_is_frame = frame_of(spec).x == frame.x && frame_of(spec).y == frame.y &&
                                  frame_of(spec).w == frame.w && frame_of(spec).h == frame.h;
    const std::string picture =
        data_is_frame ? "the " + shape + " picture"
        : display_is_frame
            ? "the " + shape + " picture (its display window; the data window is " + data + ")"
            : "the " + shape + " picture (its display and data windows together; the data window is " + data + ")";
    throw OutOfMemory(what + picture + " needs " + megabytes(needed) + ", more than " + limit.source);
}

// A banded read: whole blocks of rows (an EXR compresses up to 256 rows
// together) of about 16 MB, each decoded on the library's threads straight
// into the band and handed to `sink`.
void read_in_bands(OIIO::ImageInput& in, const FileImage& file, const Part& part, const ReadPlan& r,
                   const SampleRows& sink, const std::string& what) {
    const OIIO::ImageSpec& only = part.spec;
    minihost::UnwrittenBytes rows(r.band_row * static_cast<size_t>(std::min<int32_t>(r.band, file.height)));
    for (int32_t y0 = 0; y0 < file.height; y0 += r.band) {
        const int32_t y1 = std::min(file.height, y0 + r.band);
        if (!in.read_scanlines(part.subimage, 0, only.y + y0, only.y + y1, 0, 0, only.nchannels,
                               OIIO::TypeDesc::UNKNOWN, rows.data()))
            throw FileError(what + first_line(in.geterror()));
        sink(file, rows.data(), y0, y1);
    }
}

// Reads every part's channels into file.samples, the frame's pixels one after
// another. In an EXR, runs of channels of one kind are read together:
// integer channels are read as the integers they hold (a float conversion
// would scale them to 0..1) and then stored as floats of the same value.
void read_whole(OIIO::ImageInput& in, FileImage& file, const std::vector<Part>& parts, const Rect& frame,
                const ReadPlan& r, const std::string& what) {
    const bool exr = file.has_named_channels();
    const size_t size = static_cast<size_t>(stored_size(file.stored));
    if (r.covered) file.samples.resize(r.total);
    else file.samples.assign(r.total, 0);
    size_t base = 0;
    for (const Part& p : parts) {
        if (!exr) {
            if (!read_into_frame(in, file.format, p.spec, p.subimage, 0, p.spec.nchannels, stored_desc(file.stored),
                                 frame, file.samples.data(), r.pixel_bytes, 0))
                throw FileError(what + first_line(in.geterror()));
            break;
        }
        const auto is_uint = [&](int c) {
            const OIIO::TypeDesc t =
                c < static_cast<int>(p.spec.channelformats.size()) ? p.spec.channelformats[c] : p.spec.format;
            return t.basetype == OIIO::TypeDesc::UINT32;
        };
        for (int c0 = 0; c0 < p.spec.nchannels;) {
            int c1 = c0 + 1;
            while (c1 < p.spec.nchannels && is_uint(c1) == is_uint(c0)) ++c1;
            const bool integers = is_uint(c0);
            const OIIO::TypeDesc type = integers ? OIIO::TypeDesc::UINT32 : OIIO::TypeDesc::FLOAT;
            const size_t offset = (base + static_cast<size_t>(c0)) * size;
            if (!read_into_frame(in, file.format, p.spec, p.subimage, c0, c1, type, frame, file.samples.data(),
                                 r.pixel_bytes, offset))
                throw FileError(what + first_line(in.geterror()));
            if (integers)
                for (size_t px = 0; px < static_cast<size_t>(frame.w) * frame.h; ++px)
                    for (int c = c0; c < c1; ++c) {
                        unsigned char* at = file.samples.data() + px * r.pixel_bytes + offset + (c - c0) * 4;
                        uint32_t u;
                        std::memcpy(&u, at, 4);
                        const float f = static_cast<float>(u);
                        std::memcpy(at, &f, 4);
                    }
            c0 = c1;
        }
        base += static_cast<size_t>(p.spec.nchannels);
    }
}

// read_image; with `sink`, the samples go to it instead of into the file. A
// single-part EXR whose data window is its frame and whose channels are all
// floats is then read a band of rows at a time, so that its samples are
// never whole in memory; any other file is read whole and handed over at
// once.
FileImage read_file(const std::string& path, const std::string& role, int part, const Holding& holding,
                    const SampleRows* sink, bool overscan = false, bool header_only = false) {
    const std::string what = "cannot read " + role + " " + quoted(path) + ": ";
    // One descriptor for everything read from the file; only a regular file
    // is read, and only once its structure holds what its header claims.
    InputFile input(path, what);
    check_image_structure(input, what);
    // Under an address-space limit the library would otherwise start a
    // thread per core on first use, whatever room the limit leaves.
    if (!g_file_threads_set.load() && address_space_limit() != std::numeric_limits<int64_t>::max()) set_file_threads(0);
    take_decoder_warning();  // one left by an earlier file is not this file's
    Decoder decoder = open_decoder(input, path, what);
    OIIO::ImageInput& in = *decoder.in;

    FileImage file;
    file.path = path;
    file.format = in.format_name();
    const bool exr = file.has_named_channels();
    const std::vector<Part> parts = list_parts(in, part, exr, what);
    const OIIO::ImageSpec& spec = parts.front().spec;
    const Rect frame = picture_frame(spec, exr, overscan, what);
    describe(file, parts, frame, what);
    const int64_t kept_w = std::max<int64_t>(
        0, std::min<int64_t>(int64_t{spec.x} + spec.width, frame.x + frame.w) - std::max<int64_t>(spec.x, frame.x));
    const int64_t kept_h = std::max<int64_t>(
        0, std::min<int64_t>(int64_t{spec.y} + spec.height, frame.y + frame.h) - std::max<int64_t>(spec.y, frame.y));
    file.cut_pixels = int64_t{spec.width} * spec.height - kept_w * kept_h;
    if (header_only) return file;
    const ReadPlan plan = plan_read(file, parts, frame, sink != nullptr);
    check_budget(file, parts, frame, plan, holding, what);
    try {
        if (plan.banded) {
            read_in_bands(in, file, parts.front(), plan, *sink, what);
            in.close();
            return file;
        }
        read_whole(in, file, parts, frame, plan, what);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(what + "not enough memory for a " + std::to_string(spec.width) + "x" +
                          std::to_string(spec.height) + " image");
    }
    in.close();
    // A codec that decoded around damage warned instead of failing: what it
    // made up is not the file's picture.
    if (const std::string warning = take_decoder_warning(); !warning.empty())
        throw FileError(what + "the file is damaged (" + warning + ")");
    if (sink) {
        (*sink)(file, file.samples.data(), 0, file.height);
        minihost::UnwrittenBytes().swap(file.samples);
    }
    return file;
}

}  // namespace

FileImage read_image(const std::string& path, const std::string& role, int part, const Holding& holding) {
    return read_file(path, role, part, holding, nullptr);
}

FileImage read_image_header(const std::string& path, const std::string& role, int part) {
    return read_file(path, role, part, Holding{}, nullptr, false, true);
}

bool reads_premultiplied(const FileImage& file, Alpha alpha) {
    switch (alpha) {
        case Alpha::FileConvention: return file.premultiplied;
        case Alpha::Straight: return false;
        case Alpha::Premultiplied: return true;
    }
    return false;
}

std::array<int, 4> colour_channels(const FileImage& file) {
    std::array<int, 4> src = {-1, -1, -1, -1};
    const int n = static_cast<int>(file.channels.size());
    if (file.has_named_channels()) {
        // Colour by the effect's own rules for the pass: exact names first,
        // then a layer's ("rgba.R", "beauty.red"); alpha likewise.
        const ChannelRoles rgb = choose_uv_channels(file.channels);
        src[0] = rgb.index[kRoleU], src[1] = rgb.index[kRoleV], src[2] = rgb.index[kRoleMask];
        const auto ends_in = [](const std::string& name, const std::string& suffix) {
            return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        for (int c = 0; c < n && src[3] < 0; ++c)
            if (file.channels[c] == "A") src[3] = c;
        for (int c = 0; c < n && src[3] < 0; ++c)
            if (ends_in(file.channels[c], ".A") || ends_in(file.channels[c], ".alpha")) src[3] = c;
        if (src[0] < 0 && src[1] < 0 && src[2] < 0)
            for (int c = 0; c < n; ++c)
                if (file.channels[c] == "Y") src[0] = src[1] = src[2] = c;
    } else if (n <= 2) {
        src[0] = src[1] = src[2] = 0;
        if (n == 2) src[3] = 1;
    } else {
        src[0] = 0, src[1] = 1, src[2] = 2;
        if (n >= 4) src[3] = 3;
    }
    return src;
}

std::vector<std::string> header_views(const FileHeader* header) {
    std::vector<std::string> out;
    if (header == nullptr) return out;
    const auto it = header->attributes.find("multiView");
    if (it == header->attributes.cend() || it->type().basetype != OIIO::TypeDesc::STRING) return out;
    const auto* values = static_cast<const OIIO::ustring*>(it->data());
    const size_t n =
        static_cast<size_t>(it->nvalues()) * static_cast<size_t>(std::max(it->type().numelements(), size_t{1}));
    for (size_t i = 0; i < n; ++i)
        if (!values[i].empty()) out.push_back(values[i].string());
    return out;
}

bool several_parts(const FileImage& file) {
    return std::any_of(file.channel_parts.begin(), file.channel_parts.end(), [](int p) { return p > 0; });
}

void require_colour(const FileImage& file, const std::string& role) {
    const std::array<int, 4> src = colour_channels(file);
    if (!file.has_named_channels() || src[0] >= 0 || src[1] >= 0 || src[2] >= 0) return;
    std::string names;
    for (size_t i = 0; i < file.channels.size(); ++i) names += (i ? ", " : "") + file.channels[i];
    throw FileError("cannot read " + role + " " + quoted(file.path) +
                    ": it has no colour channels (R, G, B, Y, or names ending in .R/.red, .G/.green, "
                    ".B/.blue); its channels: " +
                    (names.empty() ? "(none)" : names));
}

namespace {

// Rows [y0, y1) of to_host: the file's samples of type S as host pixels of
// depth D.
template <StoredType S, PixelDepth D>
void to_host_rows(const FileImage& file, const unsigned char* samples, int32_t base, const std::array<int, 4>& src,
                  bool divide, Image& out, int32_t y0, int32_t y1) {
    using T = StoredT<S>;
    using H = HostT<D>;
    const size_t nch = file.channels.size();
    const size_t in_pixel = nch * sizeof(T);
    const double white = normalized_to_host<D>(1.0);
    constexpr double file_white = S == StoredType::UInt8    ? double{kWhite8}
                                  : S == StoredType::UInt16 ? double{kFileWhite16}
                                                            : 1.0;
    for (int32_t y = y0; y < y1; ++y) {
        const unsigned char* in = samples + static_cast<size_t>(y - base) * file.width * in_pixel;
        unsigned char* o = out.pixel(0, y);
        for (int32_t x = 0; x < file.width; ++x, in += in_pixel, o += 4 * sizeof(H)) {
            const double alpha = divide ? load<T>(in + src[3] * sizeof(T)) : file_white;
            for (int role = 0; role < 4; ++role) {
                // Memory order is A, R, G, B.
                unsigned char* at = o + ((role + 1) % 4) * sizeof(H);
                if (src[role] < 0) {
                    store<H>(at, role == 3 ? white : 0.0);
                    continue;
                }
                double stored = load<T>(in + src[role] * sizeof(T));
                // Straight colour is colour over alpha; opaque and fully
                // transparent pixels keep theirs as stored.
                if (role < 3 && alpha > 0.0 && alpha != file_white) {
                    stored = stored * file_white / alpha;
                    if constexpr (S != StoredType::Float) stored = std::min(std::round(stored), file_white);
                }
                store<H>(at, file_to_host_value<S, D>(stored));
            }
        }
    }
}

}  // namespace

Image to_host(const FileImage& file, PixelDepth depth, bool unpremultiply) {
    const std::array<int, 4> src = colour_channels(file);
    Image out(file.width, file.height, depth, 0, minihost::Blank::Unwritten);
    const bool divide = unpremultiply && src[3] >= 0;
    with_types(file.stored, depth, [&]<StoredType S, PixelDepth D>() {
        in_bands(file.height, [&](int32_t y0, int32_t y1) {
            to_host_rows<S, D>(file, file.samples.data(), 0, src, divide, out, y0, y1);
        });
    });
    return out;
}

void convert_colour(FileImage& file, const ColourConversion& conversion, bool unpremultiply) {
    const std::array<int, 4> src = colour_channels(file);
    const size_t count = static_cast<size_t>(file.width) * file.height;
    // Converted as floats in 0..1, straight colour in R, G, B and alpha in A.
    const double white = stored_white(file.stored);
    std::vector<float> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const int32_t x = static_cast<int32_t>(i % file.width), y = static_cast<int32_t>(i / file.width);
        const double a = src[3] >= 0 ? file.sample(x, y, src[3]) / white : 1.0;
        for (int role = 0; role < 3; ++role) {
            double v = src[role] >= 0 ? file.sample(x, y, src[role]) / white : 0.0;
            if (unpremultiply && a > 0.0 && a != 1.0) v /= a;
            rgba[i * 4 + role] = static_cast<float>(v);
        }
        rgba[i * 4 + 3] = static_cast<float>(a);
    }
    conversion.apply(rgba.data(), static_cast<int64_t>(count), 4);

    // The file becomes float RGBA: colour converted, alpha as it was.
    FileImage out;
    out.path = file.path;
    out.format = file.format;
    out.width = file.width;
    out.height = file.height;
    out.stored = StoredType::Float;
    out.channels = src[3] >= 0 ? std::vector<std::string>{"R", "G", "B", "A"} : std::vector<std::string>{"R", "G", "B"};
    out.premultiplied = false;
    out.colorspace = file.colorspace;
    const size_t out_nch = out.channels.size();
    out.samples.resize(count * out_nch * sizeof(float));
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out.samples.data() + i * out_nch * sizeof(float), rgba.data() + i * 4, out_nch * sizeof(float));
    file = std::move(out);
}

namespace {

// Rows [y0, y1) of named_channels into `out`, from `samples`, which start at
// row `base`.
template <StoredType S>
void channel_rows(const FileImage& file, const unsigned char* samples, int32_t base, std::vector<NamedChannel>& out,
                  int32_t y0, int32_t y1) {
    using T = StoredT<S>;
    const size_t nch = file.channels.size();
    const size_t w = static_cast<size_t>(file.width);
    for (size_t c = 0; c < nch; ++c) {
        float* to = out[c].values.data();
        for (size_t i = static_cast<size_t>(y0) * w; i < static_cast<size_t>(y1) * w; ++i)
            to[i] = static_cast<float>(load<T>(samples + ((i - static_cast<size_t>(base) * w) * nch + c) * sizeof(T)));
    }
}

std::vector<NamedChannel> empty_channels(const FileImage& file) {
    std::vector<NamedChannel> out;
    if (!file.has_named_channels()) return out;
    const size_t count = static_cast<size_t>(file.width) * file.height;
    for (const std::string& name : file.channels) out.push_back(NamedChannel{name, minihost::FrameFloats(count)});
    return out;
}

}  // namespace

std::vector<NamedChannel> named_channels(const FileImage& file) {
    std::vector<NamedChannel> out = empty_channels(file);
    if (out.empty()) return out;
    with_types(file.stored, PixelDepth::Float32, [&]<StoredType S, PixelDepth>() {
        in_bands(file.height,
                 [&](int32_t y0, int32_t y1) { channel_rows<S>(file, file.samples.data(), 0, out, y0, y1); });
    });
    return out;
}

PictureWindows picture_windows(const FileImage& file) {
    if (file.header) return file.header->windows;
    return {0, 0, 0, 0, file.width, file.height};
}

HostPass read_host_pass(const std::string& path, const std::string& role, int part, std::optional<PixelDepth> depth,
                        bool overscan, double per_pixel) {
    HostPass pass;
    bool started = false;
    std::array<int, 4> src{};
    const SampleRows sink = [&](const FileImage& file, const unsigned char* rows, int32_t first, int32_t last) {
        if (!started) {
            src = colour_channels(file);
            pass.pixels =
                Image(file.width, file.height, depth.value_or(file.natural_depth()), 0, minihost::Blank::Unwritten);
            pass.channels = empty_channels(file);
            started = true;
        }
        with_types(file.stored, pass.pixels.depth(), [&]<StoredType S, PixelDepth D>() {
            in_bands(last - first, [&](int32_t a, int32_t b) {
                to_host_rows<S, D>(file, rows, first, src, false, pass.pixels, first + a, first + b);
                if (!pass.channels.empty()) channel_rows<S>(file, rows, first, pass.channels, first + a, first + b);
            });
        });
    };
    pass.file = read_file(path, role, part, Holding{depth, true, false, per_pixel}, &sink, overscan);
    return pass;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

OutputFormat output_format(const std::string& path, PixelDepth depth) {
    OutputFormat f;
    f.extension = fs::path(path).extension().string();
    std::transform(f.extension.begin(), f.extension.end(), f.extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool is_float = depth == PixelDepth::Float32;
    if (f.extension == ".exr") {
        f.stored = StoredType::Float;
        f.premultiplied = true;
    } else if (f.extension == ".png" || f.extension == ".tif" || f.extension == ".tiff") {
        f.stored = depth == PixelDepth::Bits16 ? StoredType::UInt16 : StoredType::UInt8;
        f.clamps_float = is_float;
    } else if (f.extension == ".jpg" || f.extension == ".jpeg") {
        f.stored = StoredType::UInt8;
        f.alpha = false;
        f.premultiplied = true;
        f.clamps_float = is_float;
    } else {
        throw FileError("cannot write " + quoted(path) + ": unknown output format '" + f.extension +
                        "' (use .exr, .png, .tif, .tiff, .jpg or .jpeg)");
    }
    return f;
}

namespace {

const char* const kExrCompressions[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
const char* const kTiffCompressions[] = {"none", "lzw", "zip", "packbits"};

// Attributes a result never carries from the file it was made from: what
// its own channels, compression, windows and writing say afresh, the
// library's own notes, the file's colour space (a result holds colour), its
// views (a result is one picture) and what it says of its own contents.
bool carried(const std::string& name) {
    static const char* const kDropped[] = {"compression",
                                           "openexr:chunkCount",
                                           "openexr:dwaCompressionLevel",
                                           "openexr:lineOrder",
                                           "openexr:roundingmode",
                                           "Software",
                                           "DateTime",
                                           "multiView",
                                           "comments",
                                           "comment",
                                           "ImageDescription",
                                           "colorspace",
                                           "name",
                                           "type",
                                           "version",
                                           "chunkCount",
                                           "tiles",
                                           "textureformat",
                                           "wrapmodes",
                                           "fovcot",
                                           "worldtocamera_valid"};
    if (name.starts_with("oiio:")) return false;
    return std::none_of(std::begin(kDropped), std::end(kDropped), [&](const char* d) { return name == d; });
}

}  // namespace

void check_compression(const std::string& path, const std::string& compression, const std::string& option) {
    if (compression.empty()) return;
    const std::string ext = output_format(path, PixelDepth::Float32).extension;
    const auto names = [](const auto& list) {
        std::string out;
        for (const char* n : list) out += std::string(out.empty() ? "" : ", ") + n;
        return out;
    };
    const auto known = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char* n) { return compression == n; });
    };
    if (ext == ".exr") {
        if (!known(kExrCompressions))
            throw UnknownName(option + " '" + compression + "': an EXR takes " + names(kExrCompressions));
    } else if (ext == ".tif" || ext == ".tiff") {
        if (!known(kTiffCompressions))
            throw UnknownName(option + " '" + compression + "': a TIFF takes " + names(kTiffCompressions));
    } else {
        throw UnknownName(option + " '" + compression + "': a " + ext.substr(1) +
                          " result has no choice of compression (EXR and TIFF have)");
    }
}

int64_t write_image(const std::string& path, const Image& image, const WriteOptions& options) {
    const OutputFormat fmt = output_format(path, image.depth());
    check_compression(path, options.compression, "compression");
    const std::string what = "cannot write " + quoted(path) + ": ";
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw FileError(what + "directory " + quoted(dir.string()) + " does not exist");

    const Alpha alpha = options.alpha;
    const bool premultiply = alpha == Alpha::Premultiplied || (alpha == Alpha::FileConvention && fmt.premultiplied);
    const ColourConversion* colour = options.colour && *options.colour ? options.colour : nullptr;
    const int nch = fmt.alpha ? 4 : 3;
    // Channels that go on from the pass follow, in an EXR only.
    static const std::vector<NamedChannel> kNone;
    const std::vector<NamedChannel>& extra = options.extra && fmt.stored == StoredType::Float ? *options.extra : kNone;
    const size_t pixels = static_cast<size_t>(image.width()) * image.height();
    for (const NamedChannel& c : extra)
        if (c.values.size() != pixels)
            throw FileError(what + "channel '" + c.name + "' is not the size of the picture");
    // Further views follow the picture, in an EXR only.
    const bool exr_out = fmt.extension == ".exr";
    std::vector<const Image*> pictures{&image};
    for (const WriteOptions::View& v :
         exr_out && !options.view.empty() ? options.views : std::vector<WriteOptions::View>{}) {
        if (v.image == nullptr || v.image->width() != image.width() || v.image->height() != image.height() ||
            v.image->depth() != image.depth())
            throw FileError(what + "view '" + v.name + "' is not the size and depth of the picture");
        pictures.push_back(v.image);
    }
    const int views = static_cast<int>(pictures.size());
    const int all = nch * views + static_cast<int>(extra.size());
    const int size = stored_size(fmt.stored);

    // The writer is chosen by the target's extension; the bytes go to a
    // temporary file beside it, renamed into place only once they are all on
    // disk.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw FileError(what + first_line(OIIO::geterror()));
    const bool exr = fmt.extension == ".exr";
    OIIO::ImageSpec spec(image.width(), image.height(), all,
                         exr && options.half ? OIIO::TypeDesc::HALF : stored_desc(fmt.stored));
    // An EXR result carries the header it was made from: its attributes, and
    // its windows where the picture is theirs (overscan included).
    const FileHeader* header = exr ? options.header : nullptr;
    if (header) {
        if (options.attributes)
            for (const OIIO::ParamValue& a : header->attributes)
                if (carried(a.name().string())) spec.extra_attribs.add_or_replace(a);
        if (header->width == image.width() && header->height == image.height()) {
            const PictureWindows& w = header->windows;
            spec.x = w.x, spec.y = w.y;
            spec.full_x = w.full_x, spec.full_y = w.full_y;
            spec.full_width = w.full_width, spec.full_height = w.full_height;
        }
    }
    if (!options.compression.empty()) spec.attribute("compression", options.compression);
    if (exr && !options.colorspace.empty()) spec.attribute("colorspace", options.colorspace);
    if (exr && options.attributes && !options.software.empty()) spec.attribute("Software", options.software);
    if (exr && options.attributes && !options.settings.empty()) spec.attribute("KestoTorviaSettings", options.settings);
    spec.channelnames =
        fmt.alpha ? std::vector<std::string>{"R", "G", "B", "A"} : std::vector<std::string>{"R", "G", "B"};
    if (views > 1) {
        std::vector<std::string> names{options.view};
        for (const WriteOptions::View& v : options.views) {
            names.push_back(v.name);
            for (int c = 0; c < nch; ++c) spec.channelnames.push_back(v.name + "." + spec.channelnames[c]);
        }
        std::vector<OIIO::ustring> list(names.begin(), names.end());
        spec.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, static_cast<int>(list.size())), list.data());
    }
    for (const NamedChannel& c : extra) spec.channelnames.push_back(c.name);
    spec.alpha_channel = fmt.alpha ? 3 : -1;
    // The values go out as they are: for straight colour this says so (a
    // TIFF tags its alpha unassociated) and keeps OpenImageIO from dividing
    // colour by alpha when writing PNG and TIFF. A premultiplied TIFF keeps
    // the associated tag; PNG has no other.
    if (!premultiply || fmt.extension == ".png") spec.attribute("oiio:UnassociatedAlpha", 1);

    OutputFile file(path, what);
    if (!out->set_ioproxy(file.proxy())) throw FileError(what + first_line(out->geterror()));
    if (!out->open(file.temp_path(), spec)) throw FileError(what + first_line(out->geterror()));

    // Converted and written in bands of rows, so that the file's samples
    // never need a second copy of the whole picture: about 16 MB a band, in
    // whole chunks of the formats that compress several rows together. Each
    // band is converted on the file threads, a few rows each.
    const int32_t width = image.width(), height = image.height();
    const size_t file_row = static_cast<size_t>(width) * all * size;
    const int32_t band_rows = std::clamp<int32_t>(
        static_cast<int32_t>((size_t{16} << 20) / std::max<size_t>(file_row, 1)) / 32 * 32, 32, 4096);
    minihost::UnwrittenBytes buffer(file_row * static_cast<size_t>(std::min(band_rows, height)));
    std::atomic<int64_t> clamped{0};
    bool ok = true;
    // Half floats end at 65504; a finite value from 65520 on would become
    // infinite there, so it is stored as the largest half of its sign.
    const bool half = exr && options.half;
    const auto fit_half = [](float v, int64_t& outside) {
        constexpr float kOverflow = 65520.0f, kLargest = 65504.0f;
        if (!(std::fabs(v) >= kOverflow) || std::isinf(v)) return v;
        ++outside;
        return std::copysign(kLargest, v);
    };
    with_types(fmt.stored, image.depth(), [&]<StoredType S, PixelDepth D>() {
        using H = HostT<D>;
        using T = StoredT<S>;
        // Rows [a, b) of the band that starts at row y0.
        const auto convert = [&](int32_t y0, int32_t a, int32_t b) {
            std::vector<float> row(colour ? static_cast<size_t>(width) * 4 : 0);
            int64_t outside = 0;
            for (int32_t y = a; y < b; ++y) {
                unsigned char* line = buffer.data() + static_cast<size_t>(y - y0) * file_row;
                for (int view = 0; view < views; ++view) {
                    const unsigned char* px = pictures[static_cast<size_t>(view)]->pixel(0, y);
                    // A colour conversion works on a row of straight R, G, B, A in 0..1.
                    if (colour) {
                        for (int32_t x = 0; x < width; ++x)
                            for (int c = 0; c < 4; ++c)
                                row[static_cast<size_t>(x) * 4 + c] = static_cast<float>(host_to_normalized<D>(
                                    load<H>(px + (static_cast<size_t>(x) * 4 + (c + 1) % 4) * sizeof(H))));
                        colour->apply(row.data(), width, 4);
                    }
                    for (int32_t x = 0; x < width; ++x) {
                        double n[4];  // R, G, B, A in 0..1 (floats as they are)
                        for (int c = 0; c < 4; ++c)
                            n[c] = colour ? row[static_cast<size_t>(x) * 4 + c]
                                          : host_to_normalized<D>(
                                                load<H>(px + (static_cast<size_t>(x) * 4 + (c + 1) % 4) * sizeof(H)));
                        unsigned char* p =
                            line + (static_cast<size_t>(x) * all + static_cast<size_t>(view) * nch) * size;
                        for (int role = 0; role < nch; ++role) {
                            // Premultiplied colour is colour times alpha.
                            const double value = premultiply && role < 3 ? n[role] * n[3] : n[role];
                            if constexpr (S != StoredType::Float) {
                                outside += !(value >= 0.0 && value <= 1.0);
                                store<T>(p + static_cast<size_t>(role) * size, normalized_to_file<S>(value));
                            } else {
                                const float v = static_cast<float>(normalized_to_file<S>(value));
                                store<T>(p + static_cast<size_t>(role) * size, half ? fit_half(v, outside) : v);
                            }
                        }
                    }
                }
                for (int32_t x = 0; x < width; ++x) {
                    unsigned char* p = line + static_cast<size_t>(x) * all * size;
                    for (size_t e = 0; e < extra.size(); ++e) {
                        float v = extra[e].values[static_cast<size_t>(y) * width + x];
                        if (half) v = fit_half(v, outside);
                        std::memcpy(p + (static_cast<size_t>(nch) * views + e) * size, &v, 4);
                    }
                }
            }
            clamped += outside;
        };
        for (int32_t y0 = 0; y0 < height && ok; y0 += band_rows) {
            const int32_t y1 = std::min(height, y0 + band_rows);
            in_bands(y1 - y0, [&](int32_t a, int32_t b) { convert(y0, y0 + a, y0 + b); });
            ok = out->write_scanlines(spec.y + y0, spec.y + y1, 0, stored_desc(fmt.stored), buffer.data());
        }
    });
    ok = out->close() && ok;
    if (!ok) throw FileError(what + first_line(out->geterror()));
    file.commit();
    return clamped.load();
}

void set_file_threads(int threads) {
    // Three pools: OpenImageIO's own, OpenEXR's and ours. The library's pools
    // end the process when a thread fails to start, so the count they are
    // given is one that fits an address-space limit and that the system has
    // just been seen to start; past a limit too tight for any frame this is
    // refused before any of them starts.
    const int wanted = threads > 0 ? threads : minihost::ThreadPool::default_threads();
    const int n = threads_within_limits(wanted, 3);
    OIIO::attribute("threads", n);
    OIIO::attribute("exr_threads", n);
    g_file_threads_set.store(true);
    const std::lock_guard lock(g_pool_mutex);
    if (!g_pool || g_pool->threads() != n) g_pool = std::make_shared<minihost::ThreadPool>(n);
}

}  // namespace velora::imageio
