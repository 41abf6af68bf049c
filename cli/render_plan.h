// What one run of `torvia render` will do, worked out and checked before any
// frame is read: the options, the frames, the effect's parameters, the colour
// conversions and the channel choices, in one value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/effect_module.h"
#include "cli/frames.h"
#include "imageio/colour.h"
#include "imageio/image_file.h"

namespace velora::cli {

using imageio::ColourConversion;

using imageio::Alpha;

// --view's word for every view of a pass.
inline constexpr const char* kAllViews = "all";

struct RenderOptions {
    std::string uv;
    std::string texture;  // empty: none
    std::string glare;    // empty: none
    std::string output;
    int uv_part = -1;                 // the part of a multi-part EXR pass to read alone; -1: every part
    std::vector<std::string> sets;    // "NAME=VALUE", applied in order
    std::optional<PixelDepth> depth;  // default: the UV pass's own depth
    std::string frames;               // a frame list (see parse_frames); empty: a single frame, or the files found
    // The texture's frame is the shot's frame plus this (a plate numbered
    // from 1 under a shot numbered from 1001 takes -1000).
    int texture_frame_offset = 0;
    // How texture, glare and result files hold alpha; the UV pass is taken
    // as stored whatever this says.
    Alpha alpha = Alpha::FileConvention;
    // "K/N": only the K-th of N contiguous chunks of the frames (see
    // chunk_frames), as one task of a render farm renders; empty: all.
    std::string chunk;
    // Colour spaces of the texture, the glare and the result, converted to
    // and from the config's working space; empty: values pass through.
    std::string texture_colorspace;
    std::string glare_colorspace;
    std::string output_colorspace;
    std::string colorconfig;  // an OpenColorIO config; empty: $OCIO or the built-in one
    // Which channels of an EXR pass the effect is offered as its UV pass: the
    // layer named, or the channels named as U, V and mask ("U,V,MASK", or
    // "U,V" without a mask). Empty: the default choice (offer_pass_channels).
    std::string uv_layer;
    std::string uv_channels;
    // The view of a multi-view EXR pass; empty: its default (the first);
    // kAllViews: every view, into a multi-view EXR result.
    std::string view;
    bool keep_channels = false;  // the pass's other channels go on into an EXR result
    bool half = false;           // an EXR result stores half floats
    std::string compression;     // the result's compression by its format's name; empty: the default
    // The UV pass's header attributes (timecode, camera, the renderer's) are
    // not carried into EXR results.
    bool no_metadata = false;
    bool skip_existing = false;  // frames whose output exists are left as they are
    // Frames whose output was written after this file was (by an earlier
    // attempt of the same farm task) are left as they are; a missing file
    // leaves none. Empty: none.
    std::string resume_after;
    bool continue_on_error = false;  // a frame that fails does not stop the run
    bool quiet = false;
    // Stops the run once it holds true: the frame in progress is cancelled
    // and its partial file removed.
    const std::atomic<bool>* cancel = nullptr;
};

// The parameters of the effect the tool sets or reads for every frame, by
// the effect's own declarations.
struct EffectChoices {
    ParamInfo uv_source;
    bool uv_source_by_user = false;  // set by --set, or fixed by --uv-layer / --uv-channels
    double from_channels = 0.0;      // "UV source" values: EXR channels, layer pixels
    double from_pixels = 0.0;
    int output = 0;              // the "Output" parameter's index
    double diagnostic_uv = 0.0;  // its diagnostic choices, which render a pass without U, V and mask
    double diagnostic_mask = 0.0;
    double mapped_texture = 0.0;  // its choice that lays the texture onto the screen
    // "Mask from": off for a pass of U and V alone, unless the user set it.
    ParamInfo mask_from;
    bool mask_from_by_user = false;
    double mask_from_before = 0.0;  // its value for every other pass
    double mask_none = 0.0;
    double mask_blue = 0.0;  // the mask from the pass's third channel
};

struct RenderPlan {
    RenderOptions options;
    FrameList frames;   // empty: one picture without a number
    int64_t total = 1;  // frames to render (or skip)
    // Set when --chunk leaves this run no frames: the note to print, and
    // nothing else is done (or checked).
    std::string nothing_to_do;
    std::vector<std::string> uv_channels;  // --uv-channels as U, V (and mask); empty without it
    EffectChoices choices;
    ColourConversion texture_colour;
    ColourConversion glare_colour;
    ColourConversion output_colour;
    std::string written_colorspace;  // what an EXR result is tagged as holding; empty: nothing
    bool exr_result = false;

    // The texture's frame for a frame of the run (none for an unnumbered
    // picture).
    std::optional<int> texture_frame(const std::optional<int>& frame) const;
    // The frames of the run, first to last, each once; a single picture
    // is one frame without a number.
    template <typename Body>
    void for_each_frame(const Body& body) const {
        if (frames.empty()) return body(std::optional<int>());
        for (std::optional<int> f = frames.first(); f; f = frames.after(*f)) body(f);
    }
};

// The name of a file for a frame: its pattern filled in, or the name itself
// for an unnumbered picture or a plain name.
std::string frame_name(const std::string& path, const std::optional<int>& frame);

// Whether a frame's existing output `name` is left as it is: under
// --skip-existing, or written after the --resume-after file.
bool output_kept(const RenderOptions& options, const std::string& name);

// Whether the input files are looked at while planning: a render checks that
// the inputs of a sequence exist before its first frame; a farm submission
// plans on a machine that may not see them as the tasks will.
enum class InputFiles { Check, Ignore };

// Checks the whole command line before any frame is read, in the order a
// user meets the problems: the parameter assignments (set on `effect`, so
// that later checks see their values), the output format, the chunk, the
// frame patterns and list, the channel options, the output's format against
// --keep-channels, the texture the output needs, the colour space names, and
// with InputFiles::Check, the files of the run: every input of a sequence
// exists (unless --continue-on-error lists the frames that fail instead),
// and no frame's output is a file any frame reads (by any name: links, "..",
// a bind mount), nor a name a later frame reads. Warnings about
// options that do nothing go to `warn`. Throws UsageError or FileError;
// EffectError when the module lacks a parameter the tool sets.
RenderPlan plan_render(Effect& effect, const RenderOptions& options, InputFiles inputs,
                       const std::function<void(const std::string&)>& warn);

// The frames of a run: a list of numbered frames, or (empty) one picture
// without a number. Checks the frame patterns of the names against it and
// throws UsageError or, for a pattern no file matches, FileError.
FrameList plan_frames(const RenderOptions& options);

}  // namespace velora::cli
