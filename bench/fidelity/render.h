// A scene's UV pass held as the files a renderer or a compositing app
// writes, rendered by the effect module through our host, and scored
// against the truth: the filter and sample settings of one table, the
// effect's defaults, and the command `torvia inspect` suggests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "bench/fidelity/scene.h"
#include "inspect/inspect.h"
#include "minihost/minihost.h"

namespace velora::fidelity {

// How a pass is stored. Every kind but the last holds U, V premultiplied by
// the coverage in red and green and the coverage in blue and alpha.
enum class Storage {
    FloatExr,       // float, with the channels R, G, B, A named as an EXR names them
    Tiff16,         // 16-bit codes, file white 65535, no named channels
    Png8,           // 8-bit codes, no named channels
    StraightAlpha,  // float EXR as a compositing app saves it: straight U and V,
                    // blue 1 wherever anything is covered, the coverage in alpha
    FileAsRead,     // a renderer's own file, read as `torvia render` reads it (never made by hold)
};

inline constexpr Storage kStorages[] = {Storage::FloatExr, Storage::Tiff16, Storage::Png8, Storage::StraightAlpha};

const char* storage_name(Storage s);

// A pass as the host holds it once the file is read: layer pixels at the
// file's depth (16-bit codes rescaled to the host's white of 32768) and, for
// EXR files, every channel under its name.
struct HeldPass {
    Storage storage = Storage::FloatExr;
    minihost::Image pixels;
    std::vector<minihost::Channel> channels;
};

HeldPass hold(const Pass& pass, Storage storage);

// The same pass as `torvia inspect` reads it; points into `held`.
InspectInput inspect_input(const HeldPass& held, const Scene& scene);

// "NAME=VALUE" settings as `torvia render --set` takes them: a popup by its
// choice text, a checkbox as on or off, a number.
using Assignments = std::vector<std::pair<std::string, std::string>>;

// One row of the settings the bench compares: a filter and a sample grid,
// and anything else a row needs set. Choice texts come from the module.
struct Config {
    Filter filter = Filter::Bilinear;
    int32_t samples = 3;
    Assignments extra;
};

// The rows, in the order printed. Append a row to compare another setting.
const std::vector<Config>& configs();

// Elliptical at one sample with "Filter sharpness" at each of `values`.
std::vector<Config> sharpness_sweep(const std::vector<double>& values);

// The card as the texture layer, float, opaque.
minihost::Image card_image(const Card& card);

// The effect module loaded by our host as a host would load it.
class Renderer {
public:
    // Throws std::runtime_error when the module does not load.
    explicit Renderer(const std::string& module_path, unsigned threads = 0);

    // The texture for the following renders.
    void set_texture(const minihost::Image& texture);

    // Settings every following render takes before its own: the pixel
    // filter the truth was integrated with, say, or "Mask from=None" for a
    // pass offered without coverage.
    void set_always(Assignments sets) { always_ = std::move(sets); }

    // The module's own texts for a row's filter and samples, and a row as
    // assignments ("Filter=Mipmap", "Samples per pixel=3x3", ...).
    std::string filter_text(Filter f) const;
    std::string samples_text(int32_t samples) const;
    Assignments assignments(const Config& config) const;
    std::string label(const Config& config) const;

    // Renders the pass at float depth with the effect's defaults changed by
    // the settings of set_always, then by `sets`; a pass without named channels reads "Layer pixels", as the
    // command line does for such files. Straight R, G, B, A per pixel over
    // the whole frame. Throws std::runtime_error for a setting the module
    // refuses or an error from the effect.
    std::vector<float> render(const HeldPass& held, const Assignments& sets);

private:
    void apply(const Assignments& sets);
    std::string choice(const char* param, int32_t index) const;
    std::unique_ptr<minihost::Host> host_;
    int32_t texture_index_ = -1;
    Assignments always_;
};

}  // namespace velora::fidelity
