// Fuzzes the command line's file reading over corrupted and truncated EXR
// (multi-part ones too, data windows beside their frames), PNG, TIFF (zip
// strips and BigTIFF among them) and JPEG (cut short, crafted headers)
// files: the bytes are written to a file whose extension the first byte
// chooses (its magic number when it has one), read as a UV pass the way
// `torvia render` reads it, and converted to host pixels and named channels.
// The reader must give a valid image or a FileError (OutOfMemory above its
// budget), never crash.
// A failure replays from its saved input: build-fuzz/tests/fuzz/fuzz_image_read <input> (scripts/fuzz builds it).
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "imageio/errors.h"
#include "imageio/file_io.h"
#include "imageio/image_file.h"
#include "imageio/image_header.h"

namespace {

using namespace velora;

// Pictures whose header asks for more samples than this are not read: the
// reader would allocate what the header claims before finding the data
// missing, which is valid but slow, and with the sanitizer holding freed blocks
// back a run of such inputs would pass the fuzzer's memory limit.
constexpr int64_t kMaxSamples = int64_t{1} << 18;

const char* extension_for(uint8_t first) {
    switch (first) {
        case 0x76: return ".exr";  // OpenEXR's magic begins 76 2f 31 01
        case 0x89: return ".png";
        case 'I':
        case 'M': return ".tif";  // II*\0 or MM\0*
        default: {
            static const char* const kAny[3] = {".exr", ".png", ".tif"};
            return kAny[first % 3];
        }
    }
}

int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// OpenEXR 3.1 sizes what it reads from the header before reading it: a
// string attribute's storage from the size field in the file
// (Imf::TypedAttribute<std::string>::readValueFrom), and the chunk offset
// table from the data window, so a corrupted field asks for gigabytes before
// the file is found short. Those are the library's allocations, made inside
// ImageInput::open where no caller can bound them; inputs with such a header
// are left out. Everything else of an EXR, valid or not, is read.
bool exr_header_bounded(const uint8_t* data, size_t size) {
    if (size < 8 || le32(data) != 20000630) return true;  // not an EXR: nothing to bound
    const bool multipart = (le32(data + 4) & 0x1000) != 0;
    size_t pos = 8;
    auto cstring = [&](std::string& out) {
        out.clear();
        while (pos < size && data[pos] != 0) out += static_cast<char>(data[pos++]);
        if (pos >= size) return false;
        ++pos;
        return true;
    };
    for (;;) {  // headers, one for a single-part file
        std::string name, type;
        bool any = false;
        for (;;) {                            // attributes up to the empty name
            if (!cstring(name)) return true;  // short: the library stops here
            if (name.empty()) break;
            any = true;
            if (!cstring(type) || size - pos < 4) return true;
            const int64_t n = le32(data + pos);
            pos += 4;
            if (n < 0 || static_cast<uint64_t>(n) > size - pos) return false;
            if (name == "dataWindow" && n == 16) {
                const int64_t w = int64_t{le32(data + pos + 8)} - le32(data + pos) + 1;
                const int64_t h = int64_t{le32(data + pos + 12)} - le32(data + pos + 4) + 1;
                if (w > kMaxSamples || h > kMaxSamples) return false;
            }
            pos += static_cast<size_t>(n);
        }
        if (!multipart || !any) return true;
    }
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Whether the header (if the file opens at all) describes a picture small
// enough to read here; a file that does not open is read anyway, so the
// reader's own refusal is exercised.
bool small_enough(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        (void)OIIO::geterror();
        return true;
    }
    const OIIO::ImageSpec& s = in->spec();
    const int64_t data = int64_t{s.width} * s.height * s.nchannels;
    const int64_t frame = int64_t{s.full_width} * s.full_height * s.nchannels;
    const bool has_frame = s.full_width > 0 && s.full_height > 0;
    if (s.width < 0 || s.height < 0 || s.nchannels < 0 || (has_frame ? frame : data) > kMaxSamples) return false;
    // An EXR's data window beside its frame is only decoded where it crosses
    // the frame, a block of up to 256 rows at a time (the library keeps a
    // few such blocks per thread); elsewhere the data window is the picture.
    if (std::string(in->format_name()) != "openexr") return data <= kMaxSamples;
    return int64_t{s.width} * std::min(s.height, 256) * s.nchannels <= 16 * kMaxSamples;
}

// Whether the reader's own check of the file's structure passes it. A file it
// refuses never reaches the library, so the library is not asked to size it
// either: opening it here could abort where the reader never would.
bool passes_structure_check(const std::string& path) {
    try {
        const imageio::InputFile file(path, path);
        imageio::check_image_structure(file, path);
        return true;
    } catch (const imageio::FileError&) {
        return false;
    }
}

}  // namespace

// OpenImageIO 2.4's PNG reader, on a file that ends early, reports the error
// from its read callback with png_chunk_error(png, geterror(false).c_str()):
// libpng longjmps out of the callback, past the destructor of the temporary
// message string, and one string leaks per truncated PNG. The leak is the
// library's; it is suppressed here (by the only frame a fast unwind sees,
// which is OpenImageIO's) so that truncated PNGs stay in the corpus for
// everything else the sanitizers check.
extern "C" const char* __lsan_default_suppressions() { return "leak:OpenImageIO_v2_4::ImageInput::geterror\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's threads stay at their default, as the command line leaves
    // them: zip TIFF strips and EXR chunks decode the way they do there. A
    // picture above the budget is refused before it is allocated.
    imageio::set_memory_budget(int64_t{1} << 26);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::string stem = "/tmp/fuzz_image_read." + std::to_string(::getpid());
    const std::string path = stem + extension_for(data[0]);
    if (!write_file(path, data, size)) std::abort();

    if (exr_header_bounded(data, size) && (!passes_structure_check(path) || small_enough(path))) {
        try {
            const imageio::FileImage file = imageio::read_image(path, "UV pass");
            if (file.width < 1 || file.height < 1 || file.channels.empty()) std::abort();
            const size_t samples = static_cast<size_t>(file.width) * file.height * file.channels.size();
            const size_t bytes = file.stored == imageio::StoredType::UInt8    ? 1
                                 : file.stored == imageio::StoredType::UInt16 ? 2
                                                                              : 4;
            if (file.samples.size() != samples * bytes) std::abort();
            const imageio::Image host = imageio::to_host(file, file.natural_depth());
            if (host.width() != file.width || host.height() != file.height || !host.data()) std::abort();
            (void)imageio::named_channels(file);
        } catch (const imageio::FileError& e) {
            if (std::string(e.what()).find(path) == std::string::npos) std::abort();  // names the file
        } catch (const imageio::OutOfMemory& e) {
            if (std::string(e.what()).find(path) == std::string::npos) std::abort();
        }
        // Every part of a multi-part EXR alone, as --uv-part reads it.
        for (int part = 1; part < 3; ++part) {
            try {
                (void)imageio::read_image(path, "UV pass", part);
            } catch (const imageio::FileError&) {
            } catch (const imageio::OutOfMemory&) {}
        }
    }
    std::remove(path.c_str());
    return 0;
}
