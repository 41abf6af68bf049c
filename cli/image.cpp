#include "cli/image.h"

#include "cli/file_io.h"
#include "cli/image_header.h"
#include "model/uv_source.h"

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
        case PixelDepth::Bits16: return std::round(clamp01(n) * kWhite16);
        default: return std::round(clamp01(n) * kWhite8);
    }
}

// A host raw code as a value in 0..1 (floats as they are).
double host_to_normalized(double raw, PixelDepth from) {
    switch (from) {
        case PixelDepth::Float32: return raw;
        case PixelDepth::Bits16: return raw / kWhite16;
        default: return raw / kWhite8;
    }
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

double normalized_to_file(double n, StoredType to) {
    switch (to) {
        case StoredType::Float: return static_cast<float>(n);
        case StoredType::UInt16: return std::round(clamp01(n) * kFileWhite16);
        case StoredType::UInt8: return std::round(clamp01(n) * kWhite8);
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
        const bool ok = spec.tile_width > 0 ? in.read_tiles(0, 0, spec.x, spec.x + spec.width, y0, y1, spec.z,
                                                            spec.z + 1, 0, spec.nchannels, type, rows_at)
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
            return normalized_to_host(stored / kWhite8, to);
        case StoredType::UInt16:
            if (to == PixelDepth::Bits16) return std::round(stored * kWhite16 / kFileWhite16);
            return normalized_to_host(stored / kFileWhite16, to);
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
        case PixelDepth::Bits16: return normalized_to_file(raw / kWhite16, to);
        default:
            if (to == StoredType::UInt8) return raw;
            return normalized_to_file(raw / kWhite8, to);
    }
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

// Reads channels [c0, c1) of the current subimage as `type` into the frame
// buffer `out` (`stride` bytes per pixel, these channels from byte `offset`).
// The part of the data window inside the frame lands in place; the rest of
// the frame keeps what `out` holds (zeros).
bool read_into_frame(OIIO::ImageInput& in, const std::string& format, const OIIO::ImageSpec& spec, int subimage, int c0,
                     int c1, OIIO::TypeDesc type, const Rect& frame, unsigned char* out, size_t stride, size_t offset) {
    const size_t n = static_cast<size_t>(c1 - c0) * type.size();
    const bool whole = spec.x == frame.x && spec.y == frame.y && spec.width == frame.w && spec.height == frame.h;
    if (whole && format == "openexr")
        return in.read_image(subimage, 0, c0, c1, type, out + offset, static_cast<OIIO::stride_t>(stride));
    std::vector<unsigned char> data(static_cast<size_t>(spec.width) * spec.height * n);
    if (format == "openexr") {
        if (!in.read_image(subimage, 0, c0, c1, type, data.data())) return false;
    } else if (!read_pixels(in, format, type, data.data())) {
        return false;
    }
    const int64_t x0 = std::max<int64_t>(spec.x, frame.x);
    const int64_t x1 = std::min<int64_t>(int64_t{spec.x} + spec.width, frame.x + frame.w);
    const int64_t y0 = std::max<int64_t>(spec.y, frame.y);
    const int64_t y1 = std::min<int64_t>(int64_t{spec.y} + spec.height, frame.y + frame.h);
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            std::memcpy(out + ((y - frame.y) * frame.w + (x - frame.x)) * stride + offset,
                        data.data() + ((y - spec.y) * spec.width + (x - spec.x)) * n, n);
    return true;
}

}  // namespace

FileImage read_image(const std::string& path, const std::string& role, int part) {
    const std::string what = "cannot read " + role + " " + quoted(path) + ": ";
    // One descriptor for everything read from the file; only a regular file
    // is read, and only once its structure holds what its header claims.
    InputFile input(path, what);
    check_image_structure(input, what);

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
    std::vector<unsigned char> jpeg;
    std::unique_ptr<OIIO::Filesystem::IOMemReader> memory;
    if (kind && std::strcmp(kind, "jpeg") == 0) {
        try {
            jpeg.resize(static_cast<size_t>(input.size()));
        } catch (const std::bad_alloc&) {
            throw OutOfMemory(what + "not enough memory for the file's " + std::to_string(input.size()) + " bytes");
        }
        if (input.read_at(jpeg.data(), jpeg.size(), 0) != jpeg.size()) throw FileError(what + "the file is cut short");
        memory = std::make_unique<OIIO::Filesystem::IOMemReader>(jpeg.data(), jpeg.size());
        proxy = memory.get();
    }
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    auto in = OIIO::ImageInput::create(kind ? kind : path, false, &config, proxy);
    if (in) {
        OIIO::ImageSpec opened;
        if (!in->open(path, opened, config)) {
            const std::string err = first_line(in->geterror());
            throw FileError(what + err);
        }
    }
    if (!in) throw FileError(what + first_line(OIIO::geterror()));

    FileImage file;
    file.path = path;
    file.format = in->format_name();
    const bool exr = file.has_named_channels();

    // The parts to read. A multi-part EXR offers every part: the first (or
    // the one asked for) is the picture, the others' channels follow under
    // their part's name.
    std::vector<Part> parts;
    int count = 0;
    while (in->seek_subimage(count, 0)) ++count;
    if (part >= count)
        throw FileError(what + "--uv-part " + std::to_string(part) + " asks for a part the file does not have (" +
                        std::to_string(count) + (count == 1 ? " part)" : " parts)"));
    const int first = part >= 0 ? part : 0;
    for (int i = 0; i < count; ++i) {
        if (i != first && (part >= 0 || !exr)) continue;
        if (!in->seek_subimage(i, 0)) throw FileError(what + first_line(in->geterror()));
        Part p{i, "", in->spec()};
        if (p.spec.deep) {
            if (i == first) throw FileError(what + "deep images are not supported");
            continue;  // a deep part holds no flat channels to offer
        }
        if (i != first) {
            std::string name = p.spec.get_string_attribute("oiio:subimagename");
            if (name.empty()) name = "part" + std::to_string(i);
            p.prefix = name + ".";
        }
        parts.push_back(std::move(p));
    }
    const OIIO::ImageSpec& spec = parts.front().spec;
    const Rect frame = frame_of(spec);
    if (spec.width < 1 || spec.height < 1 || spec.nchannels < 1 || frame.w < 1 || frame.h < 1)
        throw FileError(what + "the image is empty");
    for (const int64_t w : {int64_t{spec.width}, frame.w})
        if (w > kMaxWidth)
            throw FileError(what + "the image is " + std::to_string(w) + " pixels wide; at most " +
                            std::to_string(kMaxWidth) + " are supported");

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
    file.colorspace = spec.get_string_attribute("oiio:ColorSpace");
    file.width = static_cast<int32_t>(frame.w);
    file.height = static_cast<int32_t>(frame.h);
    for (const Part& p : parts)
        for (int c = 0; c < p.spec.nchannels; ++c) {
            const std::string name = c < static_cast<int>(p.spec.channelnames.size()) ? p.spec.channelnames[c] : "";
            // A part's channels may already carry its name ("uv.R" in part "uv").
            file.channels.push_back(p.prefix.empty() || name.starts_with(p.prefix) ? name : p.prefix + name);
        }

    const size_t size = static_cast<size_t>(stored_size(file.stored));
    const size_t pixel_bytes = file.channels.size() * size;
    double needed = static_cast<double>(frame.w) * frame.h * pixel_bytes;
    for (const Part& p : parts)
        if (p.spec.x != frame.x || p.spec.y != frame.y || p.spec.width != frame.w || p.spec.height != frame.h || !exr)
            needed += static_cast<double>(p.spec.width) * p.spec.height * p.spec.nchannels * size;
    if (needed > static_cast<double>(memory_budget()))
        throw OutOfMemory(what + "the " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                          " picture needs " + megabytes(needed) + ", more than the memory limit of " +
                          megabytes(static_cast<double>(memory_budget())) + " (see --max-memory)");
    try {
        file.samples.assign(static_cast<size_t>(frame.w) * frame.h * pixel_bytes, 0);
        size_t base = 0;
        for (const Part& p : parts) {
            if (!exr) {
                if (!read_into_frame(*in, file.format, p.spec, p.subimage, 0, p.spec.nchannels,
                                     stored_desc(file.stored), frame, file.samples.data(), pixel_bytes, 0))
                    throw FileError(what + first_line(in->geterror()));
                break;
            }
            // Runs of channels of one kind: integer channels are read as the
            // integers they hold (a float conversion would scale them to
            // 0..1) and then stored as floats of the same value.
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
                if (!read_into_frame(*in, file.format, p.spec, p.subimage, c0, c1, type, frame, file.samples.data(),
                                     pixel_bytes, offset))
                    throw FileError(what + first_line(in->geterror()));
                if (integers)
                    for (size_t px = 0; px < static_cast<size_t>(frame.w) * frame.h; ++px)
                        for (int c = c0; c < c1; ++c) {
                            unsigned char* at = file.samples.data() + px * pixel_bytes + offset + (c - c0) * 4;
                            uint32_t u;
                            std::memcpy(&u, at, 4);
                            const float f = static_cast<float>(u);
                            std::memcpy(at, &f, 4);
                        }
                c0 = c1;
            }
            base += static_cast<size_t>(p.spec.nchannels);
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(what + "not enough memory for a " + std::to_string(spec.width) + "x" +
                          std::to_string(spec.height) + " image");
    }
    in->close();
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

std::array<int, 4> colour_channels(const FileImage& file) {
    std::array<int, 4> src = {-1, -1, -1, -1};
    const int n = static_cast<int>(file.channels.size());
    if (file.has_named_channels()) {
        // Colour by the effect's own rules for the pass: exact names first,
        // then a layer's ("rgba.R", "beauty.red"); alpha likewise.
        const UVChannelChoice rgb = choose_uv_channels(file.channels);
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
    if (!fs::is_directory(dir, ec)) throw FileError(what + "directory " + quoted(dir.string()) + " does not exist");

    const Alpha alpha = options.alpha;
    const bool premultiply = alpha == Alpha::Premultiplied || (alpha == Alpha::FileConvention && fmt.premultiplied);
    const ColourConversion* colour = options.colour && *options.colour ? options.colour : nullptr;
    const int nch = fmt.alpha ? 4 : 3;
    // Channels that go on from the pass follow, in an EXR only.
    static const std::vector<NamedChannel> kNone;
    const std::vector<NamedChannel>& extra = options.extra && fmt.stored == StoredType::Float ? *options.extra : kNone;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    for (const NamedChannel& c : extra)
        if (c.values.size() != pixels)
            throw FileError(what + "channel '" + c.name + "' is not the size of the picture");
    const int all = nch + static_cast<int>(extra.size());
    const int size = stored_size(fmt.stored);

    // The writer is chosen by the target's extension; the bytes go to a
    // temporary file beside it, renamed into place only once they are all on
    // disk.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw FileError(what + first_line(OIIO::geterror()));
    OIIO::ImageSpec spec(image.width, image.height, all, stored_desc(fmt.stored));
    spec.channelnames =
        fmt.alpha ? std::vector<std::string>{"R", "G", "B", "A"} : std::vector<std::string>{"R", "G", "B"};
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
    // whole chunks of the formats that compress several rows together.
    const size_t file_row = static_cast<size_t>(image.width) * all * size;
    const int32_t band_rows = std::clamp<int32_t>(
        static_cast<int32_t>((size_t{16} << 20) / std::max<size_t>(file_row, 1)) / 32 * 32, 32, 4096);
    std::vector<unsigned char> buffer(file_row * static_cast<size_t>(std::min(band_rows, image.height)));
    std::vector<float> row(colour ? static_cast<size_t>(image.width) * 4 : 0);
    int64_t clamped = 0;
    bool ok = true;
    for (int32_t y0 = 0; y0 < image.height && ok; y0 += band_rows) {
        const int32_t y1 = std::min(image.height, y0 + band_rows);
        for (int32_t y = y0; y < y1; ++y) {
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
                    unsigned char* p = buffer.data() + static_cast<size_t>(y - y0) * file_row +
                                       (static_cast<size_t>(x) * all + role) * size;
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
                for (size_t e = 0; e < extra.size(); ++e)
                    std::memcpy(buffer.data() + static_cast<size_t>(y - y0) * file_row +
                                    (static_cast<size_t>(x) * all + nch + e) * size,
                                &extra[e].values[static_cast<size_t>(y) * image.width + x], 4);
            }
        }
        ok = out->write_scanlines(y0, y1, 0, stored_desc(fmt.stored), buffer.data());
    }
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
