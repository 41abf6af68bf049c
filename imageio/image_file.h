// Image files and the host's pixel layout: reading a file with its stored
// values untouched, converting between file values and host pixels at the
// three depths, and writing a host picture to a file atomically.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/views.h"
#include "imageio/colour.h"
#include "imageio/errors.h"
#include "imageio/memory_limit.h"
#include "minihost/frame_memory.h"
#include "minihost/image.h"

namespace velora::imageio {

// "8-bit", "16-bit" or "32-bit float".
const char* depth_name(PixelDepth depth);

// A picture in the host's own layout: four channels per pixel in memory order
// A, R, G, B at one depth (16-bit white is 32768). The host's own picture
// type: what is read from a file is handed to the host as it is.
using Image = minihost::Image;

// One channel of a file with named channels (an EXR), as 32-bit floats in
// rows of `width`.
struct NamedChannel {
    std::string name;
    minihost::FrameFloats values;
};

// How colour and alpha relate in the files of a run. The effect works in
// straight colour; files are converted at the boundary. Each format has its
// own convention: EXR colour is associated (premultiplied), PNG straight,
// TIFF as its ExtraSamples tag says, and a format without alpha (JPEG) holds
// colour composited over black. The two overrides take every file as one
// convention; Straight converts nothing.
enum class Alpha { FileConvention, Straight, Premultiplied };

// How a file stores its samples, which decides the depth it maps to.
enum class StoredType { UInt8, UInt16, Float };

// What an EXR's header holds beyond its channels: its attributes (timecode,
// frames per second, camera matrices, a renderer's own) and its windows.
// Opaque here; a result written from the file carries it on (WriteOptions).
struct FileHeader;

// A file as read: its stored values unchanged, one interleaved buffer of
// `channels.size()` samples per pixel in the stored type (uint8_t, uint16_t
// or float).
struct FileImage {
    std::string path;
    std::string format;  // OpenImageIO's format name: "openexr", "png", ...
    int32_t width = 0;
    int32_t height = 0;
    StoredType stored = StoredType::UInt8;
    std::vector<std::string> channels;
    // For each channel, the part of a multi-part EXR it comes from and its
    // name within that part (what reading the part alone names it).
    std::vector<int> channel_parts;
    std::vector<std::string> part_channel_names;
    minihost::UnwrittenBytes samples;
    // The format's own convention holds colour premultiplied by alpha (EXR,
    // and TIFF tagged associated or not tagged).
    bool premultiplied = false;
    // The colour space the file says it holds (OpenImageIO's reading of its
    // tags: "sRGB" for a PNG, say; an EXR's "colorspace" attribute); empty
    // when it says nothing.
    std::string colorspace = {};
    // The header of an EXR's picture part; null for other formats.
    std::shared_ptr<const FileHeader> header;
    // How many pixels of the data window lie outside the picture read (the
    // display window, without overscan) and so are left out of it.
    int64_t cut_pixels = 0;

    // Only EXR files name their channels; elsewhere channels go by position.
    bool has_named_channels() const { return format == "openexr"; }
    // The host depth the file's values map to without loss.
    PixelDepth natural_depth() const;
    // Sample c of pixel (x, y) as a double (the integer code or the float).
    double sample(int32_t x, int32_t y, int c) const;
};

// The views a multi-view EXR's header lists in its "multiView" attribute, in
// its order; empty for a file without one (or null).
std::vector<std::string> header_views(const FileHeader* header);

// Whether the channels of `file` come from several parts, whose order the
// file states (a one-part EXR keeps its channels sorted by name).
bool several_parts(const FileImage& file);

// How the caller holds a picture once it is read, so that the memory limit
// (imageio/memory_limit.h) is held against all of it before anything is
// decoded: host pixels at `depth` (the file's own depth when unset), each
// named channel as floats with `channels`, with `converts_colour` the
// float RGBA copies a colour conversion makes on the way, and `per_pixel`
// bytes a pixel that the caller holds beside them while it works on the
// picture (an analysis's own buffers).
struct Holding {
    std::optional<PixelDepth> depth;
    bool channels = true;
    bool converts_colour = false;
    double per_pixel = 0.0;
};

// Reads the first image of a file with no alpha or colour conversion. The
// picture is the file's display window: pixels of the data window outside it
// are dropped, and the parts of it the data window does not cover are zeros.
// `role` names the file in messages ("UV pass", "texture", ...). Throws
// FileError for a missing or unreadable file, one that is not a regular file,
// cut short, or whose header claims more than it holds, a deep image, a
// sample type other than 8 or 16-bit unsigned or float, or a size the host
// cannot address; OutOfMemory for a picture that, held as `holding` says,
// is above the memory limit.
// In a multi-part OpenEXR file the first part is the picture and every other
// flat part's channels follow, each named after its part ("uv.R" for channel
// R of part "uv"); `part` >= 0 reads that part alone as the picture. Integer
// EXR channels keep their values (1 reads as 1.0).
// Pixels of the data window outside the display window are never decoded.
FileImage read_image(const std::string& path, const std::string& role, int part = -1, const Holding& holding = {});

// What read_image would make of a file, its samples aside: the format, the
// size, the sample type and the channels, read from the headers alone (no
// pixel is decoded). Refuses what read_image refuses before decoding, with
// the same messages.
FileImage read_image_header(const std::string& path, const std::string& role, int part = -1);

// The windows of a file's picture: the data window's and the display
// window's origin and size, in the file's pixel coordinates. A picture read
// with its overscan covers both.
struct PictureWindows {
    int32_t x = 0, y = 0;                                             // the picture's top-left
    int32_t full_x = 0, full_y = 0, full_width = 0, full_height = 0;  // the display window
};
PictureWindows picture_windows(const FileImage& file);

// A UV pass as the host takes it: what read_image, to_host (at `depth`, or
// the file's natural depth) and named_channels make of the file, in one, with
// the file's samples read and converted a band of rows at a time where the
// file allows, so that they are never held whole beside the pixels and
// channels made from them. The file's own samples are left empty. Throws as
// read_image does.
struct HostPass {
    FileImage file;
    Image pixels;
    std::vector<NamedChannel> channels;  // empty for a file without named channels
};
// With `overscan`, an EXR is read with its whole data window wherever it
// lies: the picture is the display and data windows together.
// `per_pixel` bytes a pixel that the caller holds beside the pass while it
// works on it are counted against the memory limit with it.
HostPass read_host_pass(const std::string& path, const std::string& role, int part, std::optional<PixelDepth> depth,
                        bool overscan = false, double per_pixel = 0.0);

// The file's channels of R, G, B and A, -1 where it has none. In a file with
// named channels: "R", "G", "B", "A" first, then names ending in
// ".R"/".red", ".G"/".green", ".B"/".blue", ".A"/".alpha" (a layer such as
// "rgba.R"), and a lone "Y" as grey; elsewhere by position (grey, grey +
// alpha, RGB, RGBA).
std::array<int, 4> colour_channels(const FileImage& file);
// Throws FileError, listing the file's channels, when a file with named
// channels has none that colour_channels takes as colour.
void require_colour(const FileImage& file, const std::string& role);

// Host pixels from a file. Channels are taken by name in a file with named
// channels (R, G, B, A; a lone Y as grey) and by position elsewhere (grey,
// grey + alpha, RGB, RGBA); missing colour is 0 and missing alpha is white.
// With `unpremultiply`, colour is divided by alpha on the way (pixels of
// alpha 0 keep their colour; integer results are clamped to white).
// The work runs in bands of rows on the file threads (set_file_threads).
Image to_host(const FileImage& file, PixelDepth depth, bool unpremultiply = false);

// Converts the colour of a file with `conversion`, on straight colour
// (divided by alpha first with `unpremultiply`). The file becomes float R, G,
// B (and A, as it was) in 0..1 terms, its colour straight.
void convert_colour(FileImage& file, const ColourConversion& conversion, bool unpremultiply);

// Whether the colour of a file read under `alpha` is to be divided by its
// alpha: the file's own convention, or the override.
bool reads_premultiplied(const FileImage& file, Alpha alpha);

// Every channel of the file as 32-bit floats under its own name.
std::vector<NamedChannel> named_channels(const FileImage& file);

// One value converted from a file's stored type to a host depth's raw code:
// 8-bit codes as they are, 16-bit codes rescaled so that file white 65535
// becomes host white 32768 (in double precision, rounded to nearest), floats
// as they are. Converting between kinds goes through the value in 0..1;
// floats bound for integer depths are clamped to 0..1 first, NaN giving 0.
double file_to_host(double stored, StoredType from, PixelDepth to);
// The reverse: a host raw code as the stored value of a file type.
double host_to_file(double raw, PixelDepth from, StoredType to);

// Whether two names lead to the one existing file (through links, "./" and
// the like); false when either does not exist.
bool same_file(const std::string& a, const std::string& b);

// What writing a picture to a path will do.
struct OutputFormat {
    std::string extension;  // lower case, with the dot
    StoredType stored = StoredType::UInt8;
    bool alpha = true;
    bool clamps_float = false;  // 32-bit results lose range and precision
    // The format's own convention stores colour premultiplied by alpha: EXR,
    // and JPEG, whose colour is composited over black.
    bool premultiplied = false;
};

// The format a path's extension selects for results at `depth`: EXR holds
// floats; PNG and TIFF hold 16-bit results as 16-bit and everything else as
// 8-bit; JPEG is 8-bit without alpha. Throws FileError for other extensions.
OutputFormat output_format(const std::string& path, PixelDepth depth);

// How a result is written: the alpha convention, and a colour conversion
// out of the working space (null or empty for none).
struct WriteOptions {
    Alpha alpha = Alpha::Straight;
    const ColourConversion* colour = nullptr;
    // Further channels for an EXR result, as they are, after R, G, B and A
    // (null or empty for none); each as large as the picture.
    const std::vector<NamedChannel>* extra = nullptr;
    // An EXR result stores half floats instead of 32-bit ones.
    bool half = false;
    // The compression by OpenEXR's or TIFF's own name (check_compression);
    // empty: the writer's default (zip for EXR).
    std::string compression = {};
    // A header whose attributes and windows an EXR result carries on (null:
    // none). Attributes that the result's own content makes wrong are left
    // out: channels, compression, the tools that wrote it, its colour space,
    // its views ("multiView": a result is one picture) and its description
    // of its own contents ("comments").
    // The windows are taken when the picture is the header's size; with
    // `attributes` false, the windows alone.
    const FileHeader* header = nullptr;
    bool attributes = true;
    // The colour space the values are written in, tagged in an EXR's
    // "colorspace" attribute; empty: no tag.
    std::string colorspace = {};
    // What made the result, in an EXR's "Software" attribute, and the
    // settings it was made with, in its "KestoTorviaSettings" string
    // attribute; each written when not empty, and with `attributes` true.
    std::string software = {};
    std::string settings = {};
    // A multi-view EXR result: the picture is view `view`, and each further
    // view (as large and deep as the picture) is converted as the picture
    // is and stored as NAME.R, NAME.G, NAME.B (and NAME.A) after it; the
    // header lists the views in this order in its "multiView" attribute.
    // Empty `view`: a picture of one view.
    struct View {
        std::string name;
        const Image* image = nullptr;
    };
    std::string view = {};
    std::vector<View> views = {};
};

// The compressions a result's format takes: OpenEXR's none, rle, zips, zip,
// piz, pxr24, b44, b44a, dwaa, dwab; TIFF's none, lzw, zip, packbits. Throws
// UnknownName for another name, or any name for a format without a choice
// (PNG, JPEG), naming `option` (the caller's name for the choice) and what
// the format takes.
void check_compression(const std::string& path, const std::string& compression, const std::string& option);

// Writes host pixels of straight colour to `path`: converted in colour where
// asked, then their colour multiplied by alpha where the alpha convention asks
// (the format's, or the override; Straight writes the values as they are); a
// TIFF's ExtraSamples tag says which it holds. The bytes go through a
// temporary file in the same directory that is renamed over the target once
// every byte is on disk, so a failed or interrupted write never leaves a
// partial file under the name and keeps the earlier file. Returns how many
// values were clamped to fit the format: those outside 0..1 of an integer
// format, and for half floats the finite ones beyond the largest half
// (65504), which would otherwise be stored as infinite. Throws FileError.
int64_t write_image(const std::string& path, const Image& image, const WriteOptions& options = {});

// Threads OpenImageIO may use to decode and encode a file (an EXR's blocks
// are compressed and decompressed in parallel), and that convert between a
// file's samples and host pixels. By default every core; `--threads` limits
// the files' work as it limits the render's.
void set_file_threads(int threads);

}  // namespace velora::imageio
