// The channels of a UV pass file that the command line lends the effect:
// every channel as it is, or the UV layer or channels chosen, lent as "R",
// "G" and "B" so that the effect's first name scan finds them. The choice
// itself is the shared rule of model/channel_choice.h; this is where it meets
// a file's planes and the command line's words for it.
#pragma once

#include <string>
#include <vector>

#include "imageio/image_file.h"
#include "model/channel_choice.h"

namespace velora::cli {

using imageio::Image;
using imageio::NamedChannel;

// What the user asked of the pass's channels: --uv-layer, --uv-channels and
// --view, empty when not given.
struct ChannelOptions {
    std::string uv_layer;
    std::string uv_channels;
    std::string view;
    bool every_view = false;  // `view` is the first of every view rendered (--view all)
};

struct OfferedPass {
    ChannelChoice choice;
    std::vector<NamedChannel> channels;  // what the effect is lent
    // The effect's scans find U, V and mask among the channels lent.
    bool effect_finds_uv = false;
    // The names U, V and the mask are lent under, and the mask's own name;
    // empty without one.
    std::string u_lent_as, v_lent_as;
    std::string mask_lent_as;
    std::string mask_name;
    // U and V without a coverage: the mask is off ("Mask from" None) unless
    // the user chose another; a plane of ones stands in as "B".
    bool no_mask = false;
    // Which channels were taken and how to choose others; empty when there
    // was nothing to choose between.
    std::string line;
};

// Chooses among `all`, the channels of the file `file` (`named`: the format
// names its channels; `views`: the views its header lists; `stated_order`:
// it states its layers' order). Throws FileError for a layer, channel or
// view the file does not hold, or a choice asked of a format without named
// channels.
OfferedPass offer_pass_channels(std::vector<NamedChannel> all, const ChannelOptions& asked, const std::string& file,
                                bool named, const std::vector<std::string>& views = {}, bool stated_order = false);

// The same choice for one more view of a multi-view pass (--view all), its
// channels copied from `all`, which stays as it is.
OfferedPass lend_view_channels(const std::vector<NamedChannel>& all, const ChannelOptions& asked,
                               const std::string& file, const std::vector<std::string>& views, bool stated_order);

// The options that give this choice on a command line, each "FLAG VALUE"
// ("--uv-layer uv"; "--view right", "--uv-channels u,v"); none for the
// default.
std::vector<std::string> choice_options(const ChannelChoice& c);

// One line saying which channels were taken, why, and how to choose others;
// empty where there was nothing to choose (the channels go as they are and
// the file holds no UV layer or view beside them). With `every_view`, the
// choice is the first view's of a render of every view.
std::string choice_line(const ChannelChoice& c, const std::vector<std::string>& names, bool every_view = false);

// Why the `offered` channels do not look like UV coordinates (see
// judge_uv_likeness), for a warning; empty when it does or when the effect
// is not offered bare R, G, B as its pass.
std::string bare_rgb_doubt(const ChannelChoice& choice, const std::vector<NamedChannel>& offered, int32_t width,
                           int32_t height);

// The same for a pass given in its pixels (a PNG's or TIFF's red, green and
// blue as U, V and the mask).
std::string pixels_doubt(const Image& pixels);

}  // namespace velora::cli
