// The channels of a UV pass file that the command line offers the effect:
// every channel as it is, or the UV layer or channels chosen, as "R", "G" and
// "B" so that the effect's first name scan takes them. The choice itself is
// the shared rule of model/channel_choice.h; this is where it meets a file's
// planes.
#pragma once

#include <string>
#include <vector>

#include "imageio/image_file.h"
#include "model/channel_choice.h"

namespace velora::cli {

using imageio::Image;
using imageio::NamedChannel;

struct OfferedPass {
    ChannelChoice choice;
    std::vector<NamedChannel> channels;  // what the effect is offered
    // U and V without a coverage: the mask is off ("Mask from" None) unless
    // the user chose another; a plane of ones stands in as "B".
    bool no_mask = false;
    // Which channels were taken and how to choose others; empty when there
    // was nothing to choose between.
    std::string line;
};

// Chooses among `all`, the channels of the file `file` (`named`: the format
// names its channels). `uv_layer` and `uv_channels` are the user's options,
// empty when not given. Throws FileError for a layer or channel the file
// does not hold, or a choice asked of a format without named channels.
OfferedPass offer_pass_channels(std::vector<NamedChannel> all, const std::string& uv_layer,
                                const std::string& uv_channels, const std::string& file, bool named);

// Why the `offered` channels do not look like UV coordinates (see
// judge_uv_likeness), for a warning; empty when it does or when the effect
// is not offered bare R, G, B as its pass.
std::string bare_rgb_doubt(const ChannelChoice& choice, const std::vector<NamedChannel>& offered, int32_t width,
                           int32_t height);

// The same for a pass given in its pixels (a PNG's or TIFF's red, green and
// blue as U, V and the mask).
std::string pixels_doubt(const Image& pixels);

}  // namespace velora::cli
