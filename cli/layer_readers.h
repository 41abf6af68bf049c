// Reading the layers of one frame of a run: the UV pass with the channels
// offered to the effect (and those kept for the result), the texture and the
// glare, each converted to the host's pictures at the pass's depth. A still
// texture or glare is read once for the whole run.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/pass_channels.h"
#include "cli/render_plan.h"

namespace velora::cli {

using imageio::FileHeader;

using imageio::ColourConversion;

using imageio::Alpha;

// One more view of a multi-view pass, rendered beside the first for a
// multi-view result (--view all).
struct ViewInputs {
    std::string name;
    std::vector<NamedChannel> channels;  // lent to the effect
    bool effect_finds_uv = false;
    bool no_mask = false;
    Image result;  // the view rendered
};

// The inputs of one frame, as the host takes them.
struct FrameInputs {
    std::string uv_name;  // the UV pass's file
    PixelDepth depth = PixelDepth::Float32;
    bool named = false;  // the pass names its channels
    std::vector<std::string> channel_names;
    Image input;
    std::vector<NamedChannel> channels;        // lent to the effect
    bool effect_finds_uv = false;              // the effect's scans find U, V and mask among them
    std::string u_lent_as, v_lent_as;          // the names U and V are lent under
    std::string mask_lent_as, mask_name;       // the mask's channel as lent and as the file names it
    std::vector<NamedChannel> kept;            // copied into the result
    bool no_mask = false;                      // U and V alone: the mask is off
    ChannelChoice choice;                      // how the channels offered were chosen
    std::string channel_line;                  // which channels were taken, and how to choose others
    std::string doubt;                         // why bare R, G, B offered do not look like UV
    std::string pixels_doubt;                  // why the pixels of a pass without named channels do not
    std::string cut;                           // what of the pass's data window the result leaves out, and why
    std::shared_ptr<const FileHeader> header;  // the pass's, for the result
    std::shared_ptr<const Image> texture;
    std::shared_ptr<const Image> glare;
    // How the texture's and the glare's files say their values are
    // display-referred ("sRGB", "8 bits with no colour tag"); empty when
    // they do not, or when the run converts them.
    std::string texture_display, glare_display;
    std::string texture_name, glare_name;
    // The effect's settings that are not its defaults, for the result's
    // header; set when the frame is rendered.
    std::string settings;
    // With --view all, the first view's name and the others.
    std::string view;
    std::vector<ViewInputs> views;
    // What the frame takes while it is read, rendered and written.
    size_t buffer_bytes = 0;
};

// The texture or glare of a run: a plain name is read and converted once for
// the run, and every frame gets the same picture.
class LayerFile {
public:
    LayerFile(std::string path, std::string role, Alpha alpha, ColourConversion colour)
        : path_(std::move(path)), role_(std::move(role)), alpha_(alpha), colour_(std::move(colour)) {}
    // The picture of a frame at `depth`; null when the run has none.
    std::shared_ptr<const Image> get(const std::optional<int>& frame, PixelDepth depth);
    // How the file last read says its values are display-referred; empty
    // when it does not, or when they are converted.
    const std::string& display_referred() const { return display_; }
    // The name of the file last read.
    const std::string& name() const { return name_; }

private:
    std::string path_;
    std::string role_;
    Alpha alpha_;
    ColourConversion colour_;
    std::string name_;
    std::string display_;
    std::shared_ptr<const Image> image_;
};

// How a file's tags say its values are display-referred: "sRGB" (or another
// display encoding it names), or "8 bits with no colour tag"; empty for
// values it says are linear, and for float or 16-bit files without a tag.
std::string display_encoding(const imageio::FileImage& file);

// The readers of every layer of a run. One frame is read at a time.
class LayerReaders {
public:
    explicit LayerReaders(const RenderPlan& plan);
    // Reads the files of a frame; throws FileError (or OutOfMemory) for a
    // file that cannot be read or lacks the channels the options choose.
    // The first frame read checks whether bare R, G, B offered look like UV,
    // and the first whose data window the result cannot hold says so.
    FrameInputs read(const std::optional<int>& frame);

private:
    const RenderPlan& plan_;
    LayerFile textures_;
    LayerFile glares_;
    bool checked_doubt_ = false;
    bool told_cut_ = false;
};

// The channels of a pass offered to the effect (see offer_pass_channels),
// for `view` (empty: the one the options ask for).
// With --keep-channels, `kept` receives the pass's channels other than R, G,
// B and A, for the result. Throws FileError when the pass has no such layer
// or channels.
OfferedPass offered_channels(std::vector<NamedChannel> all, const RenderPlan& plan, const imageio::FileImage& file,
                             std::vector<NamedChannel>& kept, const std::string& view);

// "a, b, c", or "(none)".
std::string name_list(const std::vector<std::string>& names);

}  // namespace velora::cli
