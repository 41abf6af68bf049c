#include "imageio/image_header.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "imageio/errors.h"

namespace velora::imageio {
namespace {

// Reads little pieces of the file at given offsets; a read past the end
// gives nothing, which each check treats as the file being cut short.
class Bytes {
public:
    explicit Bytes(const InputFile& file) : file_(file) {}
    int64_t size() const { return file_.size(); }
    bool has(int64_t offset, int64_t n) const { return offset >= 0 && n >= 0 && offset <= size() - n; }
    bool read(int64_t offset, void* out, size_t n) const {
        return has(offset, static_cast<int64_t>(n)) && file_.read_at(out, n, offset) == n;
    }
    std::optional<uint64_t> uint(int64_t offset, int n, bool little) const {
        unsigned char b[8];
        if (!read(offset, b, static_cast<size_t>(n))) return std::nullopt;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t{b[little ? i : n - 1 - i]} << (8 * i);
        return v;
    }

private:
    const InputFile& file_;
};

[[noreturn]] void cut_short(const std::string& what, const std::string& detail) {
    throw FileError(what + "the file is cut short (" + detail + ")");
}

// Refuses a header whose decoded picture is more than `ratio` times the
// `stored` bytes that hold it (plus `slack` for the smallest streams).
void check_ratio(const std::string& what, int64_t width, int64_t height, double decoded, int64_t stored, double ratio,
                 int64_t file_size, double slack = 65536.0) {
    if (ratio <= 0.0 || decoded <= static_cast<double>(stored) * ratio + slack) return;
    throw FileError(what + "its header claims a " + std::to_string(width) + "x" + std::to_string(height) +
                    " picture of " + std::to_string(static_cast<long long>(decoded)) + " bytes, more than a file of " +
                    std::to_string(file_size) + " bytes can hold");
}

// --- TIFF: the first directory's strips or tiles lie inside the file. ---

// A classic TIFF counts and points with 32 bits and has 12-byte directory
// entries; a BigTIFF uses 64 bits and 20-byte entries, with values of up to 8
// bytes held in the entry itself.
void check_tiff(const Bytes& f, const std::string& what, bool little, bool big) {
    const int word = big ? 8 : 4;
    const int64_t entry_size = big ? 20 : 12;
    const auto u16 = [&](int64_t at) { return f.uint(at, 2, little); };
    const auto word_at = [&](int64_t at) { return f.uint(at, word, little); };
    const auto ifd = word_at(big ? 8 : 4);
    if (!ifd || *ifd > static_cast<uint64_t>(f.size())) cut_short(what, "no directory");
    const int64_t dir = static_cast<int64_t>(*ifd);
    const auto entries = big ? f.uint(dir, 8, little) : u16(dir);
    const int64_t first_entry = dir + (big ? 8 : 2);
    if (!entries || *entries > static_cast<uint64_t>(f.size()) ||
        !f.has(first_entry, static_cast<int64_t>(*entries) * entry_size))
        cut_short(what, "its directory at byte " + std::to_string(*ifd) + " runs past the end");

    // Bytes per value of each field type; 0 for the types not defined.
    static constexpr int kTypeSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    uint64_t width = 0, height = 0, bits = 1, samples = 1, compression = 1;
    std::vector<uint64_t> offsets, counts;
    for (uint64_t i = 0; i < *entries; ++i) {
        const int64_t e = first_entry + static_cast<int64_t>(i) * entry_size;
        const uint64_t tag = *u16(e), type = *u16(e + 2), count = *word_at(e + 4);
        if (type == 0 || type > 18 || kTypeSize[type] == 0 || count == 0) continue;
        const int size = kTypeSize[type];
        if (count > static_cast<uint64_t>(f.size()))
            cut_short(what, "the values of tag " + std::to_string(tag) + " run past the end");
        const uint64_t bytes = count * static_cast<uint64_t>(size);
        const bool inline_value = bytes <= static_cast<uint64_t>(word);
        const int64_t value_at = e + 4 + word;
        const int64_t at =
            inline_value
                ? value_at
                : static_cast<int64_t>(std::min<uint64_t>(*word_at(value_at), static_cast<uint64_t>(f.size())));
        if (!inline_value && !f.has(at, static_cast<int64_t>(bytes)))
            cut_short(what, "the values of tag " + std::to_string(tag) + " run past the end");
        if (type != 3 && type != 4 && type != 16) continue;  // the tags read here are SHORT, LONG or LONG8
        const auto value = [&](uint64_t k) { return *f.uint(at + static_cast<int64_t>(k) * size, size, little); };
        switch (tag) {
            case 256: width = value(0); break;
            case 257: height = value(0); break;
            case 258: bits = value(0); break;
            case 259: compression = value(0); break;
            case 277: samples = value(0); break;
            case 273:
            case 324:
            case 279:
            case 325: {
                std::vector<uint64_t>& v = (tag == 273 || tag == 324) ? offsets : counts;
                v.resize(count);
                if (inline_value) {
                    for (uint64_t k = 0; k < count; ++k) v[k] = value(k);
                } else {
                    std::vector<unsigned char> raw(bytes);
                    f.read(at, raw.data(), raw.size());
                    for (uint64_t k = 0; k < count; ++k) {
                        uint64_t x = 0;
                        for (int b = 0; b < size; ++b)
                            x |= uint64_t{raw[k * size + (little ? b : size - 1 - b)]} << (8 * b);
                        v[k] = x;
                    }
                }
                break;
            }
            default: break;
        }
    }
    if (offsets.empty() || counts.size() != offsets.size()) return;  // the decoder judges such a file
    uint64_t stored = 0;
    for (size_t k = 0; k < offsets.size(); ++k) {
        const uint64_t end = offsets[k] + counts[k];
        if (offsets[k] > static_cast<uint64_t>(f.size()) || counts[k] > static_cast<uint64_t>(f.size()) ||
            end > static_cast<uint64_t>(f.size()))
            cut_short(what, "strip " + std::to_string(k) + " of " + std::to_string(offsets.size()) + " ends at byte " +
                                std::to_string(end) + " of " + std::to_string(f.size()));
        stored += counts[k];
    }
    // The largest ratio of each compression; 0 where there is no useful bound.
    double ratio = 0.0;
    switch (compression) {
        case 1: ratio = 1.0; break;     // none
        case 5: ratio = 4096.0; break;  // LZW: one 12-bit code per string
        case 8:
        case 32946: ratio = 1100.0; break;  // deflate: at most 1032 to 1
        case 32773: ratio = 128.0; break;   // PackBits: 128 bytes from 2
        default: break;
    }
    const double row = std::ceil(static_cast<double>(width) * samples * bits / 8.0);
    check_ratio(what, static_cast<int64_t>(width), static_cast<int64_t>(height), row * height,
                static_cast<int64_t>(stored), ratio, f.size(), compression == 1 ? 0.0 : 65536.0);
}

// --- PNG: every chunk lies inside the file, up to IEND. ---

void check_png(const Bytes& f, const std::string& what) {
    int64_t pos = 8, idat = 0;
    uint64_t width = 0, height = 0, depth = 8, colour = 0;
    for (;;) {
        const auto length = f.uint(pos, 4, false);
        unsigned char type[4];
        if (!length || !f.read(pos + 4, type, 4)) cut_short(what, "it ends before its IEND chunk");
        if (*length > 0x7fffffffu || !f.has(pos + 8, static_cast<int64_t>(*length) + 4))
            cut_short(what, "a chunk of " + std::to_string(*length) + " bytes at byte " + std::to_string(pos) +
                                " runs past the end");
        if (std::memcmp(type, "IHDR", 4) == 0 && *length >= 13) {
            width = *f.uint(pos + 8, 4, false);
            height = *f.uint(pos + 12, 4, false);
            depth = *f.uint(pos + 16, 1, false);
            colour = *f.uint(pos + 17, 1, false);
        }
        if (std::memcmp(type, "IDAT", 4) == 0) idat += static_cast<int64_t>(*length);
        if (std::memcmp(type, "IEND", 4) == 0) break;
        pos += 12 + static_cast<int64_t>(*length);
    }
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = colour < 7 ? std::max(kChannels[colour], 1) : 4;
    const double row = std::ceil(static_cast<double>(width) * channels * depth / 8.0) + 1.0;
    check_ratio(what, static_cast<int64_t>(width), static_cast<int64_t>(height), row * height, idat, 1100.0, f.size());
}

// --- JPEG: the markers run from SOI to EOI, entropy-coded data between. ---

void check_jpeg(const Bytes& f, const std::string& what) {
    int64_t pos = 2;
    uint64_t width = 0, height = 0, components = 0;
    bool frame = false;
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        unsigned char m[2];
        if (!f.read(pos, m, 2)) cut_short(what, "it ends before its end-of-image marker");
        if (m[0] != 0xFF) return;  // not a marker: the decoder reports the damage
        if (m[1] == 0xFF) {        // fill byte
            ++pos;
            continue;
        }
        if (m[1] == 0xD9) break;  // EOI
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD8)) {
            pos += 2;
            continue;
        }
        const auto length = f.uint(pos + 2, 2, false);
        if (!length || !f.has(pos + 2, static_cast<int64_t>(*length)))
            cut_short(what, "a marker segment at byte " + std::to_string(pos) + " runs past the end");
        const unsigned char kind = m[1];
        if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC && *length >= 8) {
            height = *f.uint(pos + 5, 2, false);
            width = *f.uint(pos + 7, 2, false);
            components = *f.uint(pos + 9, 1, false);
            frame = true;
        }
        pos += 2 + static_cast<int64_t>(*length);
        if (kind != 0xDA) continue;
        // Entropy-coded data: a 0xFF in it is followed by 0 (a stuffed byte)
        // or a restart marker; anything else is the next marker.
        bool found = false;
        while (!found) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), f.size() - pos));
            if (n < 2 || !f.read(pos, buf.data(), n)) cut_short(what, "it ends inside its compressed data");
            size_t i = 0;
            for (; i + 1 < n; ++i)
                if (buf[i] == 0xFF && buf[i + 1] != 0 && buf[i + 1] != 0xFF &&
                    !(buf[i + 1] >= 0xD0 && buf[i + 1] <= 0xD7)) {
                    found = true;
                    break;
                }
            pos += static_cast<int64_t>(i);
        }
    }
    // At least one bit per 8x8 block of each component, upsampled at most 4x4.
    // Huffman coding spends that on every block's DC difference, in a
    // progressive file's first DC scan as in a sequential one. Arithmetic
    // coding can spend less on a flat picture, but only a flat picture: the
    // same bound holds it, so that no header of any coding is taken at its
    // word.
    if (frame)
        check_ratio(what, static_cast<int64_t>(width), static_cast<int64_t>(height),
                    static_cast<double>(width) * height * components, f.size(), 8.0 * 64 * 16, f.size());
}

// --- OpenEXR: attributes and the chunk table lie inside the file, and the
// chunks hold what the data window claims. ---

struct ExrPart {
    int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int compression = 0;
    double bytes_per_pixel_row = 0.0;              // summed over channels, before sampling
    std::vector<std::array<int64_t, 3>> channels;  // type size, x sampling, y sampling
    bool tiled = false;
    uint64_t tile_x = 0, tile_y = 0, tile_mode = 0;
    std::optional<int64_t> chunk_count;
};

int64_t exr_lines_per_chunk(int compression) {
    switch (compression) {
        case 3:
        case 5: return 16;  // ZIP, PXR24
        case 4:
        case 6:
        case 7:
        case 8: return 32;   // PIZ, B44, B44A, DWAA
        case 9: return 256;  // DWAB
        default: return 1;   // none, RLE, ZIPS
    }
}

double exr_ratio(int compression) {
    switch (compression) {
        case 0: return 1.0;
        case 1: return 128.0;  // RLE
        case 2:
        case 3:
            return 1100.0;  // deflate
        // PIZ: Huffman codes with a run-length code, each run at least 9
        // bits for at most 255 16-bit values (453 to 1), doubled for margin.
        case 4: return 1024.0;
        case 5: return 1500.0;  // PXR24: deflate of 24-bit floats
        case 6:
        case 7: return 16.0;  // B44: 32 bytes of halfs in at least 3
        default: return 0.0;  // DWA: no useful bound
    }
}

// The chunks of one tiled level layout; stops counting past `limit`.
int64_t exr_tile_chunks(const ExrPart& p, int64_t limit) {
    const int64_t w = p.x1 - p.x0 + 1, h = p.y1 - p.y0 + 1;
    const auto tiles = [&](int64_t lw, int64_t lh) {
        return ((lw + static_cast<int64_t>(p.tile_x) - 1) / static_cast<int64_t>(p.tile_x)) *
               ((lh + static_cast<int64_t>(p.tile_y) - 1) / static_cast<int64_t>(p.tile_y));
    };
    const int mode = static_cast<int>(p.tile_mode & 0xF);
    const bool round_up = (p.tile_mode >> 4) & 1;
    const auto levels = [&](int64_t n) {
        int l = 1;
        for (int64_t v = n; v > 1; ++l) v = round_up ? (v + 1) / 2 : v / 2;
        return l;
    };
    const auto level_size = [&](int64_t n, int l) {
        for (int i = 0; i < l; ++i) n = round_up ? (n + 1) / 2 : n / 2;
        return std::max<int64_t>(n, 1);
    };
    if (mode == 0) return tiles(w, h);
    int64_t total = 0;
    if (mode == 1) {
        const int n = levels(std::max(w, h));
        for (int l = 0; l < n && total <= limit; ++l) total += tiles(level_size(w, l), level_size(h, l));
    } else {
        const int nx = levels(w), ny = levels(h);
        for (int ly = 0; ly < ny && total <= limit; ++ly)
            for (int lx = 0; lx < nx && total <= limit; ++lx) total += tiles(level_size(w, lx), level_size(h, ly));
    }
    return total;
}

// A name from a header as a message quotes it: at most 64 characters.
std::string printable(const std::string& s) { return s.substr(0, 64); }

// How many bytes the decoder library reads for an attribute value of `type`
// at `pos`, given `n` as its size: the fixed size of the types it knows, the
// length of a channel list up to its empty name and of a preview from its
// dimensions, and `n` for text and the types it keeps as they are. A channel
// list named "channels" adds its channels' sizes and sampling to `channels`,
// and one of a sample type the library does not know is refused: it aborts
// on one.
int64_t exr_value_extent(const Bytes& f, const std::string& what, const std::string& name, const std::string& type,
                         int64_t pos, int64_t n, std::vector<std::array<int64_t, 3>>& channels) {
    static const std::pair<const char*, int64_t> kFixed[] = {{"box2i", 16},
                                                             {"box2f", 16},
                                                             {"chromaticities", 32},
                                                             {"compression", 1},
                                                             {"deepImageState", 1},
                                                             {"double", 8},
                                                             {"envmap", 1},
                                                             {"float", 4},
                                                             {"int", 4},
                                                             {"keycode", 28},
                                                             {"lineOrder", 1},
                                                             {"m33f", 36},
                                                             {"m33d", 72},
                                                             {"m44f", 64},
                                                             {"m44d", 128},
                                                             {"rational", 8},
                                                             {"tiledesc", 9},
                                                             {"timecode", 8},
                                                             {"v2i", 8},
                                                             {"v2f", 8},
                                                             {"v2d", 16},
                                                             {"v3i", 12},
                                                             {"v3f", 12},
                                                             {"v3d", 24}};
    for (const auto& [t, size] : kFixed)
        if (type == t) return size;
    if (type == "floatvector") return n - n % 4;
    if (type == "preview") {
        const auto w = f.uint(pos, 4, true), h = f.uint(pos + 4, 4, true);
        if (!w || !h) cut_short(what, "it ends inside its header");
        const uint64_t pixels = *w * *h;  // each below 2^32: no overflow
        return pixels > static_cast<uint64_t>(f.size()) ? f.size() + 1 : 8 + static_cast<int64_t>(pixels) * 4;
    }
    if (type != "chlist") return n;
    // Each channel: its name, its sample type, a linear flag, three reserved
    // bytes and its x and y sampling; an empty name ends the list.
    int64_t at = pos;
    for (;;) {
        char buf[256];
        const size_t len = static_cast<size_t>(std::min<int64_t>(sizeof buf, f.size() - at));
        if (len == 0 || !f.read(at, buf, len)) cut_short(what, "it ends inside its header");
        const void* end = std::memchr(buf, 0, len);
        if (!end) {
            if (len < sizeof buf) cut_short(what, "it ends inside its header");
            throw FileError(what + "its header holds a name longer than 255 characters");
        }
        const size_t name_length = static_cast<size_t>(static_cast<const char*>(end) - buf);
        at += static_cast<int64_t>(name_length) + 1;
        if (name_length == 0) return at - pos;
        unsigned char fields[16];
        if (!f.read(at, fields, sizeof fields)) cut_short(what, "it ends inside its header");
        at += 16;
        const auto le = [&](size_t k) {
            return static_cast<int32_t>(uint32_t{fields[k]} | uint32_t{fields[k + 1]} << 8 |
                                        uint32_t{fields[k + 2]} << 16 | uint32_t{fields[k + 3]} << 24);
        };
        const int32_t pixel_type = le(0);
        // 0, 1 and 2 are the format's unsigned int, half and float.
        if (pixel_type < 0 || pixel_type > 2)
            throw FileError(what + "its channel '" + printable(std::string(buf, name_length)) +
                            "' has an unknown sample type (" + std::to_string(pixel_type) + ")");
        if (name == "channels") channels.push_back({pixel_type == 1 ? 2 : 4, std::max(le(8), 1), std::max(le(12), 1)});
    }
}

void check_exr(const Bytes& f, const std::string& what) {
    const auto version = f.uint(4, 4, true);
    if (!version) cut_short(what, "no header");
    const bool multipart = (*version & 0x1000) != 0;
    const bool single_tiled = (*version & 0x200) != 0;
    int64_t pos = 8;
    // A zero-terminated name of at most 255 characters.
    const auto name_at = [&](std::string& out) {
        char buf[256];
        const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof buf, f.size() - pos));
        if (n == 0 || !f.read(pos, buf, n)) cut_short(what, "it ends inside its header");
        const void* end = std::memchr(buf, 0, n);
        if (!end) {
            if (n < sizeof buf) cut_short(what, "it ends inside its header");
            throw FileError(what + "its header holds a name longer than 255 characters");
        }
        out.assign(buf, static_cast<size_t>(static_cast<const char*>(end) - buf));
        pos += static_cast<int64_t>(out.size()) + 1;
    };

    std::vector<ExrPart> parts;
    for (;;) {
        ExrPart part;
        part.tiled = single_tiled && !multipart;
        bool any = false;
        for (;;) {
            std::string name, type;
            name_at(name);
            if (name.empty()) break;
            any = true;
            name_at(type);
            const auto size = f.uint(pos, 4, true);
            if (!size) cut_short(what, "it ends inside its header");
            const int64_t n = static_cast<int32_t>(*size);
            pos += 4;
            if (n < 0 || !f.has(pos, n))
                cut_short(what, "its attribute '" + name + "' of " + std::to_string(n) + " bytes runs past the end");
            if (name == "dataWindow" && n == 16) {
                part.x0 = static_cast<int32_t>(*f.uint(pos, 4, true));
                part.y0 = static_cast<int32_t>(*f.uint(pos + 4, 4, true));
                part.x1 = static_cast<int32_t>(*f.uint(pos + 8, 4, true));
                part.y1 = static_cast<int32_t>(*f.uint(pos + 12, 4, true));
            } else if (name == "compression" && n == 1) {
                part.compression = static_cast<int>(*f.uint(pos, 1, true));
            } else if (name == "tiles" && n == 9) {
                part.tile_x = *f.uint(pos, 4, true);
                part.tile_y = *f.uint(pos + 4, 4, true);
                part.tile_mode = *f.uint(pos + 8, 1, true);
            } else if (name == "chunkCount" && n == 4) {
                part.chunk_count = static_cast<int32_t>(*f.uint(pos, 4, true));
            } else if (name == "type" && n > 0) {
                std::string t(static_cast<size_t>(std::min<int64_t>(n, 64)), '\0');
                f.read(pos, t.data(), t.size());
                t.resize(std::strlen(t.c_str()));
                if (t == "tiledimage") part.tiled = true;
                if (t == "deepscanline" || t == "deeptile") part.bytes_per_pixel_row = -1.0;  // not judged
            }
            // The decoder library reads a value of a type it knows by that
            // type, whatever size the header gives it, and goes on reading
            // the header from where that value ended. A size that disagrees
            // would have the library read a header other than the one
            // checked here, so it is refused.
            const int64_t extent = exr_value_extent(f, what, name, type, pos, n, part.channels);
            if (extent != n)
                throw FileError(what + "its attribute '" + printable(name) + "' of type '" + printable(type) +
                                "' is given " + std::to_string(n) + " bytes where its value takes " +
                                std::to_string(extent));
            pos += n;
        }
        if (!any) break;  // the empty header that ends a multi-part list
        parts.push_back(std::move(part));
        if (!multipart) break;
    }
    if (parts.empty()) return;

    // Chunks are judged by their layout only where every part has the same.
    const bool deep = (*version & 0x800) != 0 || std::any_of(parts.begin(), parts.end(), [](const ExrPart& p) {
                          return p.bytes_per_pixel_row < 0.0;
                      });
    const bool any_tiled = parts.front().tiled;
    const bool mixed = std::any_of(parts.begin(), parts.end(), [&](const ExrPart& p) { return p.tiled != any_tiled; });
    // The chunk table: one 8-byte offset per chunk, right after the headers.
    int64_t chunks = 0;
    const int64_t limit = f.size() / 8 + 1;
    for (const ExrPart& p : parts) {
        const int64_t h = p.y1 - p.y0 + 1, w = p.x1 - p.x0 + 1;
        if (w < 1 || h < 1) return;  // the decoder reports an empty or inverted window
        if (p.chunk_count) {
            chunks += std::max<int64_t>(*p.chunk_count, 0);
        } else if (p.tiled) {
            if (p.tile_x < 1 || p.tile_y < 1) return;
            chunks += exr_tile_chunks(p, limit);
        } else {
            const int64_t lines = exr_lines_per_chunk(p.compression);
            chunks += (h + lines - 1) / lines;
        }
        if (chunks > limit) break;
    }
    if (!f.has(pos, chunks * 8))
        cut_short(what, "its table of " + std::to_string(chunks) + " chunks runs past the end");
    const int64_t data_start = pos + chunks * 8;
    std::vector<unsigned char> table(static_cast<size_t>(chunks) * 8);
    if (!table.empty()) f.read(pos, table.data(), table.size());
    for (int64_t c = 0; c < chunks; ++c) {
        uint64_t offset = 0;
        for (int b = 0; b < 8; ++b) offset |= uint64_t{table[static_cast<size_t>(c) * 8 + b]} << (8 * b);
        if (offset < static_cast<uint64_t>(data_start) || offset >= static_cast<uint64_t>(f.size()))
            cut_short(what, "chunk " + std::to_string(c) + " of " + std::to_string(chunks) + " is not in the file");
        // A chunk of flat data says how many bytes follow its coordinates.
        if (deep || mixed) continue;
        const int64_t at = static_cast<int64_t>(offset) + (multipart ? 4 : 0) + (any_tiled ? 16 : 4);
        const auto bytes = f.uint(at, 4, true);
        if (!bytes || !f.has(at + 4, static_cast<int64_t>(*bytes)))
            cut_short(what, "chunk " + std::to_string(c) + " of " + std::to_string(chunks) + " runs past the end");
    }

    // What the chunks could decode to, part by part.
    for (const ExrPart& p : parts) {
        if (p.bytes_per_pixel_row < 0.0) continue;
        const int64_t w = p.x1 - p.x0 + 1, h = p.y1 - p.y0 + 1;
        double decoded = 0.0;
        for (const auto& [size, xs, ys] : p.channels)
            decoded += static_cast<double>(size) * std::ceil(static_cast<double>(w) / xs) *
                       std::ceil(static_cast<double>(h) / ys);
        check_ratio(what, w, h, decoded, f.size() - data_start, exr_ratio(p.compression), f.size(),
                    p.compression == 0 ? 0.0 : 65536.0);
    }
}

}  // namespace

void check_image_structure(const InputFile& file, const std::string& what) {
    const Bytes f(file);
    unsigned char magic[8] = {};
    if (!f.read(0, magic, std::min<size_t>(8, static_cast<size_t>(std::max<int64_t>(file.size(), 0))))) return;
    if (magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0 && (magic[2] == 42 || magic[2] == 43))
        return check_tiff(f, what, true, magic[2] == 43);
    if (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43))
        return check_tiff(f, what, false, magic[3] == 43);
    if (magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01) return check_exr(f, what);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() >= 8 && std::memcmp(magic, kPng, 8) == 0) return check_png(f, what);
    if (magic[0] == 0xFF && magic[1] == 0xD8) return check_jpeg(f, what);
}

}  // namespace velora::imageio
