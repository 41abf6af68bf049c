// Truth from a path tracer: a folder of Blender Cycles renders of the test
// card on screens, each a multilayer EXR whose Combined pass is the truth
// (premultiplied colour, alpha the screen's coverage) and whose UV pass is
// what the effect reads, listed with the render's settings in scenes.json.
// The pass is read as `torvia render` and `torvia inspect` read the file, so
// the scores are what a user of that file gets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/fidelity/render.h"
#include "bench/fidelity/scene.h"
#include "inspect/inspect.h"
#include "minihost/image.h"
#include "model/channel_choice.h"

namespace velora::fidelity {

// One scene of scenes.json: its name, its file relative to the folder, the
// Combined pass's R, G, B, A channels and the UV pass's U, V and coverage
// channels as the file names them, and what the scene shows.
struct CyclesEntry {
    std::string name, file;
    std::array<std::string, 4> truth;
    std::array<std::string, 3> uv;
    std::string notes;
};

// scenes.json: the card the scenes show (relative to the folder, or
// absolute; so are the scenes' files), the frame,
// the render's samples and seed, its pixel filter, Blender's version.
struct CyclesSet {
    std::string dir;
    std::string card;
    int32_t width = 0, height = 0;
    int64_t samples = 0, seed = 0;
    PixelFilterSpec filter;
    std::string blender;
    std::vector<CyclesEntry> scenes;
};

// Reads `text` as scenes.json (`where` names it in messages). Throws
// std::runtime_error naming the field for a field missing or of the wrong
// kind, a pixel filter the effect does not offer (its names as the effect's
// popup or Blender's spell them: "Blackman-Harris", "BLACKMAN_HARRIS"), a
// frame size or filter width out of range, or no scenes.
CyclesSet parse_cycles_set(const std::string& text, const std::string& where, const std::string& dir);

// DIR/scenes.json. Throws std::runtime_error as parse_cycles_set does, or
// when the file cannot be read.
CyclesSet read_cycles_set(const std::string& dir);

// The card the set shows, read as `torvia render` reads a texture: float
// host pixels, straight colour. Throws std::runtime_error (FileError).
minihost::Image read_card(const CyclesSet& set);

// One scene read from its file.
struct CyclesScene {
    Scene scene;                             // name, frame and texture size; no closed form
    HeldPass held;                           // the file's host pixels and the channels offered the effect
    Assignments always;                      // "Mask from=None" where the channels offered hold no coverage
    std::string channel_line;                // which channels were taken, as `torvia render` says it
    std::vector<std::string> file_channels;  // every channel of the file
    UVChannelNames taken;                    // the file's channels offered as R, G, B
    bool chosen = false;                     // the channels were chosen (not offered as they are)
    Pass pass;                               // U, V and coverage offered, for texels per pixel
    Truth truth;                             // the Combined pass
};

// Reads an entry's file: the truth from the entry's Combined channels, the
// pass as `torvia render` would offer it by default. Throws
// std::runtime_error for an unreadable file, a channel the entry names that
// the file lacks, a frame of another size than the set's, or a file in which
// the effect would find no UV pass.
CyclesScene read_cycles_scene(const CyclesSet& set, const CyclesEntry& entry, int32_t texture_width,
                              int32_t texture_height);

// The scene's pass as `torvia inspect` analyses that file; points into
// `scene`.
InspectInput inspect_input(const CyclesScene& scene);

// A tool a compositor would otherwise put the card on the screen with, whose
// render of each scene lies beside the scene's file under `file`
// (scripts/bench-fidelity makes them).
struct Peer {
    const char* label;  // its column
    const char* file;
};

inline constexpr Peer kPeers[] = {
    {"oiio gauss", "peer-oiio-gaussian.exr"},  // oiiotool --st_warp:filter=gaussian
    {"oiio deflt", "peer-oiio-default.exr"},   // oiiotool --st_warp, its default filter
    {"Map UV", "peer-mapuv.exr"},              // Blender's compositor Map UV node
};

// Where the peer's render of the entry's scene lies: beside the entry's file.
std::string peer_path(const CyclesSet& set, const CyclesEntry& entry, const Peer& peer);

// A peer's render, as it would be composited: a file of premultiplied R, G,
// B and A (EXR's convention), read as straight R, G, B, A per pixel over the
// frame, rows top to bottom, as Renderer::render returns a render, so that
// psnr() scores it alike: colour divided by alpha where alpha is above 0,
// zero where it is not (colour there would add nothing to psnr()'s sum).
// Empty when there is no such file. Throws std::runtime_error for an
// unreadable file, one without the four channels, or a frame other than
// width x height.
std::vector<float> read_peer(const std::string& path, int32_t width, int32_t height);

}  // namespace velora::fidelity
