#include "cli/image.h"

#include "cli/file_io.h"
#include "cli/image_header.h"

#include <OpenImageIO/imageio.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

namespace velora::cli {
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

// A value in 0..1 (or any float) as the raw code of a host depth.
double normalized_to_host(double n, PixelDepth to) {
    switch (to) {
        case PixelDepth::Float32: return static_cast<float>(n);
        case PixelDepth::Bits16: return std::round(clamp01(n) * 32768.0);
        default: return std::round(clamp01(n) * 255.0);
    }
}

// A host raw code as a value in 0..1 (floats as they are).
double host_to_normalized(double raw, PixelDepth from) {
    switch (from) {
        case PixelDepth::Float32: return raw;
        case PixelDepth::Bits16: return raw / 32768.0;
        default: return raw / 255.0;
    }
}

// The stored value of white: 255, 65535, or 1 for floats.
double stored_white(StoredType t) {
    switch (t) {
        case StoredType::UInt8: return 255.0;
        case StoredType::UInt16: return 65535.0;
        case StoredType::Float: return 1.0;
    }
    return 1.0;
}

double normalized_to_file(double n, StoredType to) {
    switch (to) {
        case StoredType::Float: return static_cast<float>(n);
        case StoredType::UInt16: return std::round(clamp01(n) * 65535.0);
        case StoredType::UInt8: return std::round(clamp01(n) * 255.0);
    }
    return 0.0;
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
        const bool ok = spec.tile_width > 0
                            ? in.read_tiles(0, 0, spec.x, spec.x + spec.width, y0, y1, spec.z, spec.z + 1, 0,
                                            spec.nchannels, type, rows_at)
                            : in.read_scanlines(0, 0, y0, y1, 0, 0, spec.nchannels, type, rows_at);
        if (!ok) return false;
    }
    return true;
}

std::atomic<int64_t> g_memory_budget{0};  // 0: the physical memory

std::string megabytes(double bytes) {
    return std::to_string(static_cast<long long>(std::ceil(bytes / (1024.0 * 1024.0)))) + " MB";
}

}  // namespace

int64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(pages) * page;
}

void set_memory_budget(int64_t bytes) { g_memory_budget.store(bytes); }

int64_t memory_budget() {
    const int64_t b = g_memory_budget.load();
    return b > 0 ? b : physical_memory();
}

const char* depth_name(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::Float32: return "32-bit float";
        case PixelDepth::Bits16: return "16-bit";
        default: return "8-bit";
    }
}

HostImage::HostImage(int32_t w, int32_t h, PixelDepth d)
    : width(w), height(h), depth(d), bytes(static_cast<size_t>(w) * h * 4 * channel_size(d)) {}

double HostImage::raw(int32_t x, int32_t y, int c) const {
    const unsigned char* p = pixel(x, y) + c * channel_size(depth);
    switch (depth) {
        case PixelDepth::Float32: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        case PixelDepth::Bits16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: return *p;
    }
}

void HostImage::set_raw(int32_t x, int32_t y, int c, double value) {
    unsigned char* p = pixel(x, y) + c * channel_size(depth);
    switch (depth) {
        case PixelDepth::Float32: {
            const float f = static_cast<float>(value);
            std::memcpy(p, &f, 4);
            break;
        }
        case PixelDepth::Bits16: {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p, &v, 2);
            break;
        }
        default: *p = static_cast<unsigned char>(value);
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
    switch (from) {
        case StoredType::UInt8:
            if (to == PixelDepth::Bits8) return stored;
            return normalized_to_host(stored / 255.0, to);
        case StoredType::UInt16:
            if (to == PixelDepth::Bits16) return std::round(stored * 32768.0 / 65535.0);
            return normalized_to_host(stored / 65535.0, to);
        case StoredType::Float:
            if (to == PixelDepth::Float32) return stored;
            return normalized_to_host(stored, to);
    }
    return 0.0;
}

double host_to_file(double raw, PixelDepth from, StoredType to) {
    switch (from) {
        case PixelDepth::Float32:
            if (to == StoredType::Float) return raw;
            return normalized_to_file(raw, to);
        case PixelDepth::Bits16: return normalized_to_file(raw / 32768.0, to);
        default:
            if (to == StoredType::UInt8) return raw;
            return normalized_to_file(raw / 255.0, to);
    }
}

FileImage read_image(const std::string& path, const std::string& role) {
    const std::string what = "cannot read " + role + " " + quoted(path) + ": ";
    // One descriptor for everything read from the file; only a regular file
    // is read, and only once its structure holds what its header claims.
    InputFile input(path, what);
    check_image_structure(input, what);

    // Stored values must reach the host unchanged: OpenImageIO would otherwise
    // premultiply PNG and TIFF colour by alpha on reading.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config, input.proxy());
    if (!in) throw FileError(what + first_line(OIIO::geterror()));
    const OIIO::ImageSpec& spec = in->spec();

    FileImage file;
    file.path = path;
    file.format = in->format_name();
    if (spec.deep) throw FileError(what + "deep images are not supported");
    // The frame is the display window. A renderer may store only part of it
    // (the data window, cropped to what holds pixels, or grown by overscan):
    // the rest of the frame is empty, and what lies outside is dropped.
    const bool has_display = spec.full_width > 0 && spec.full_height > 0;
    const int64_t frame_x = has_display ? spec.full_x : spec.x;
    const int64_t frame_y = has_display ? spec.full_y : spec.y;
    const int64_t frame_w = has_display ? spec.full_width : spec.width;
    const int64_t frame_h = has_display ? spec.full_height : spec.height;
    if (spec.width < 1 || spec.height < 1 || spec.nchannels < 1 || frame_w < 1 || frame_h < 1)
        throw FileError(what + "the image is empty");
    for (const int64_t w : {int64_t{spec.width}, frame_w})
        if (w > kMaxWidth)
            throw FileError(what + "the image is " + std::to_string(w) + " pixels wide; at most " +
                            std::to_string(kMaxWidth) + " are supported");

    if (file.has_named_channels()) {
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
    if (file.has_named_channels())
        file.premultiplied = true;
    else if (file.format == "tiff")
        file.premultiplied = spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    file.colorspace = spec.get_string_attribute("oiio:ColorSpace");
    file.width = static_cast<int32_t>(frame_w);
    file.height = static_cast<int32_t>(frame_h);
    file.channels.assign(spec.channelnames.begin(), spec.channelnames.end());
    file.channels.resize(spec.nchannels);

    const size_t pixel_bytes = static_cast<size_t>(spec.nchannels) * stored_size(file.stored);
    const bool whole =
        spec.x == frame_x && spec.y == frame_y && spec.width == frame_w && spec.height == frame_h;
    const double needed = (static_cast<double>(spec.width) * spec.height + (whole ? 0.0 : double(frame_w) * frame_h)) *
                          static_cast<double>(pixel_bytes);
    if (needed > static_cast<double>(memory_budget()))
        throw OutOfMemory(what + "the " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                          " picture needs " + megabytes(needed) + ", more than the memory limit of " +
                          megabytes(static_cast<double>(memory_budget())) + " (see --max-memory)");
    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<size_t>(spec.width) * spec.height * pixel_bytes);
        if (!whole) file.samples.assign(static_cast<size_t>(frame_w) * frame_h * pixel_bytes, 0);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(what + "not enough memory for a " + std::to_string(spec.width) + "x" +
                        std::to_string(spec.height) + " image");
    }
    if (!read_pixels(*in, file.format, stored_desc(file.stored), data.data()))
        throw FileError(what + first_line(in->geterror()));
    in->close();
    if (whole) {
        file.samples = std::move(data);
        return file;
    }
    // The part of the data window inside the frame, row by row.
    const int64_t x0 = std::max<int64_t>(spec.x, frame_x);
    const int64_t x1 = std::min<int64_t>(int64_t{spec.x} + spec.width, frame_x + frame_w);
    const int64_t y0 = std::max<int64_t>(spec.y, frame_y);
    const int64_t y1 = std::min<int64_t>(int64_t{spec.y} + spec.height, frame_y + frame_h);
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(file.samples.data() + ((y - frame_y) * frame_w + (x0 - frame_x)) * pixel_bytes,
                    data.data() + ((y - spec.y) * spec.width + (x0 - spec.x)) * pixel_bytes,
                    (x1 - x0) * pixel_bytes);
    return file;
}

bool reads_premultiplied(const FileImage& file, Alpha alpha) {
    switch (alpha) {
        case Alpha::FileConvention: return file.premultiplied;
        case Alpha::Straight: return false;
        case Alpha::Premultiplied: return true;
    }
    return false;
}

namespace {

// The file's channel of R, G, B and A; -1 where it has none. Channels are
// taken by name in a file with named channels (R, G, B, A; a lone Y as grey)
// and by position elsewhere (grey, grey + alpha, RGB, RGBA).
std::array<int, 4> colour_channels(const FileImage& file) {
    std::array<int, 4> src = {-1, -1, -1, -1};
    const int n = static_cast<int>(file.channels.size());
    if (file.has_named_channels()) {
        static const char* const kNames[4] = {"R", "G", "B", "A"};
        for (int role = 0; role < 4; ++role)
            for (int c = 0; c < n && src[role] < 0; ++c)
                if (file.channels[c] == kNames[role]) src[role] = c;
        if (src[0] < 0 && src[1] < 0 && src[2] < 0) {
            for (int c = 0; c < n; ++c)
                if (file.channels[c] == "Y") src[0] = src[1] = src[2] = c;
        }
    } else if (n <= 2) {
        src[0] = src[1] = src[2] = 0;
        if (n == 2) src[3] = 1;
    } else {
        src[0] = 0, src[1] = 1, src[2] = 2;
        if (n >= 4) src[3] = 3;
    }
    return src;
}

}  // namespace

HostImage to_host(const FileImage& file, PixelDepth depth, bool unpremultiply) {
    const std::array<int, 4> src = colour_channels(file);
    HostImage out(file.width, file.height, depth);
    const double white = normalized_to_host(1.0, depth);
    const double file_white = stored_white(file.stored);
    const bool divide = unpremultiply && src[3] >= 0;
    for (int32_t y = 0; y < file.height; ++y)
        for (int32_t x = 0; x < file.width; ++x) {
            const double alpha = divide ? file.sample(x, y, src[3]) : file_white;
            for (int role = 0; role < 4; ++role) {
                if (src[role] < 0) {
                    out.set_raw(x, y, (role + 1) % 4, role == 3 ? white : 0.0);
                    continue;
                }
                double stored = file.sample(x, y, src[role]);
                // Straight colour is colour over alpha; opaque and fully
                // transparent pixels keep theirs as stored.
                if (role < 3 && alpha > 0.0 && alpha != file_white) {
                    stored = stored * file_white / alpha;
                    if (file.stored != StoredType::Float) stored = std::min(std::round(stored), file_white);
                }
                // Memory order is A, R, G, B.
                out.set_raw(x, y, (role + 1) % 4, file_to_host(stored, file.stored, depth));
            }
        }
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

std::vector<NamedChannel> named_channels(const FileImage& file) {
    std::vector<NamedChannel> out;
    if (!file.has_named_channels()) return out;
    const size_t count = static_cast<size_t>(file.width) * file.height;
    for (size_t c = 0; c < file.channels.size(); ++c) {
        NamedChannel ch{file.channels[c], std::vector<float>(count)};
        for (int32_t y = 0; y < file.height; ++y)
            for (int32_t x = 0; x < file.width; ++x)
                ch.values[static_cast<size_t>(y) * file.width + x] =
                    static_cast<float>(file.sample(x, y, static_cast<int>(c)));
        out.push_back(std::move(ch));
    }
    return out;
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

int64_t write_image(const std::string& path, const HostImage& image, const WriteOptions& options) {
    const OutputFormat fmt = output_format(path, image.depth);
    const std::string what = "cannot write " + quoted(path) + ": ";
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw FileError(what + "directory " + quoted(dir.string()) + " does not exist");

    const Alpha alpha = options.alpha;
    const bool premultiply =
        alpha == Alpha::Premultiplied || (alpha == Alpha::FileConvention && fmt.premultiplied);
    const ColourConversion* colour = options.colour && *options.colour ? options.colour : nullptr;
    const int nch = fmt.alpha ? 4 : 3;
    const int size = stored_size(fmt.stored);
    std::vector<unsigned char> buffer(static_cast<size_t>(image.width) * image.height * nch * size);
    std::vector<float> row(colour ? static_cast<size_t>(image.width) * 4 : 0);
    int64_t clamped = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        // A colour conversion works on a row of straight R, G, B, A in 0..1.
        if (colour) {
            for (int32_t x = 0; x < image.width; ++x)
                for (int c = 0; c < 4; ++c)
                    row[static_cast<size_t>(x) * 4 + c] =
                        static_cast<float>(host_to_normalized(image.raw(x, y, (c + 1) % 4), image.depth));
            colour->apply(row.data(), image.width, 4);
        }
        for (int32_t x = 0; x < image.width; ++x) {
            double n[4];  // R, G, B, A in 0..1 (floats as they are)
            for (int c = 0; c < 4; ++c)
                n[c] = colour ? row[static_cast<size_t>(x) * 4 + c]
                              : host_to_normalized(image.raw(x, y, (c + 1) % 4), image.depth);
            for (int role = 0; role < nch; ++role) {
                // Premultiplied colour is colour times alpha.
                const double value = premultiply && role < 3 ? n[role] * n[3] : n[role];
                if (fmt.stored != StoredType::Float && !(value >= 0.0 && value <= 1.0)) ++clamped;
                const double v = normalized_to_file(value, fmt.stored);
                unsigned char* p =
                    buffer.data() + ((static_cast<size_t>(y) * image.width + x) * nch + role) * size;
                if (fmt.stored == StoredType::Float) {
                    const float f = static_cast<float>(v);
                    std::memcpy(p, &f, 4);
                } else if (fmt.stored == StoredType::UInt16) {
                    const uint16_t u = static_cast<uint16_t>(v);
                    std::memcpy(p, &u, 2);
                } else {
                    *p = static_cast<unsigned char>(v);
                }
            }
        }
    }

    // The writer is chosen by the target's extension; the bytes go to a
    // temporary file beside it, renamed into place only once they are all on
    // disk.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw FileError(what + first_line(OIIO::geterror()));
    OIIO::ImageSpec spec(image.width, image.height, nch, stored_desc(fmt.stored));
    spec.channelnames =
        fmt.alpha ? std::vector<std::string>{"R", "G", "B", "A"} : std::vector<std::string>{"R", "G", "B"};
    spec.alpha_channel = fmt.alpha ? 3 : -1;
    // The values go out as they are: for straight colour this says so (a
    // TIFF tags its alpha unassociated) and keeps OpenImageIO from dividing
    // colour by alpha when writing PNG and TIFF. A premultiplied TIFF keeps
    // the associated tag; PNG has no other.
    if (!premultiply || fmt.extension == ".png") spec.attribute("oiio:UnassociatedAlpha", 1);

    OutputFile file(path, what);
    if (!out->set_ioproxy(file.proxy())) throw FileError(what + first_line(out->geterror()));
    bool ok = out->open(file.temp_path(), spec) && out->write_image(stored_desc(fmt.stored), buffer.data());
    ok = out->close() && ok;
    if (!ok) throw FileError(what + first_line(out->geterror()));
    file.commit();
    return clamped;
}

void set_file_threads(int threads) {
    OIIO::attribute("threads", threads);
    OIIO::attribute("exr_threads", threads);
}

}  // namespace velora::cli
