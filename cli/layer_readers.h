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

// The inputs of one frame, as the host takes them.
struct FrameInputs {
    std::string uv_name;  // the UV pass's file
    PixelDepth depth = PixelDepth::Float32;
    bool named = false;  // the pass names its channels
    std::vector<std::string> channel_names;
    Image input;
    std::vector<NamedChannel> channels;        // offered to the effect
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

private:
    std::string path_;
    std::string role_;
    Alpha alpha_;
    ColourConversion colour_;
    std::string name_;
    std::shared_ptr<const Image> image_;
};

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

// The channels of a pass offered to the effect (see offer_pass_channels).
// With --keep-channels, `kept` receives the pass's channels other than R, G,
// B and A, for the result. Throws FileError when the pass has no such layer
// or channels.
OfferedPass offered_channels(std::vector<NamedChannel> all, const RenderPlan& plan, const std::string& file, bool named,
                             std::vector<NamedChannel>& kept);

// "a, b, c", or "(none)".
std::string name_list(const std::vector<std::string>& names);

}  // namespace velora::cli
