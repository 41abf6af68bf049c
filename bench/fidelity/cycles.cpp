/*
 * Loads scenes.json, the card, each scene's multilayer file and the peers' renders into the
 * structures the bench scores. parse_cycles_set checks the whole description before an image is
 * opened; the card's size then goes into read_cycles_scene, whose result feeds both the renderer
 * and inspect_input. The truth comes from the channels scenes.json names, but the pass comes from
 * the shared channel choice, so an entry's uv names are only carried along for the caller to
 * compare. Errors thrown here begin with the file or text at fault, while an absent peer render is
 * an empty result.
 */
#include "bench/fidelity/cycles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "imageio/image_file.h"
#include "model/channel_choice.h"
#include "model/params.h"

namespace velora::fidelity {
namespace {

using nlohmann::json;

// "blackmanharris" for "Blackman-Harris" and "BLACKMAN_HARRIS".
std::string folded(std::string_view s) {
    std::string out;
    // The casts to unsigned char are needed: std::isalnum and std::tolower are undefined for a
    // negative char, which a byte of UTF-8 text can be.
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A field of an object, of the kind `is` tests; `path` names it in messages.
const json& field(const json& object, const char* name, const std::string& path, bool (json::*is)() const noexcept,
                  const char* kind, const std::string& where) {
    // The result refers into `object`, so it lives no longer than the parsed document. Callers
    // check that `object` is a JSON object first: on another kind find() returns end(), and the
    // message would wrongly speak of a missing field.
    const auto it = object.find(name);
    if (it == object.end()) throw std::runtime_error(where + ": missing \"" + path + name + "\"");
    if (!((*it).*is)()) throw std::runtime_error(where + ": \"" + path + name + "\" is not " + kind);
    return *it;
}

std::string text_field(const json& o, const char* name, const std::string& path, const std::string& where) {
    return field(o, name, path, &json::is_string, "a string", where).get<std::string>();
}

// Takes exactly N strings: a "uv" of four names fails just as one of two does, so callers may
// index the array without checks.
template <size_t N>
std::array<std::string, N> names_field(const json& o, const char* name, const std::string& path,
                                       const std::string& where) {
    const json& a = field(o, name, path, &json::is_array, "an array", where);
    if (a.size() != N || !std::all_of(a.begin(), a.end(), [](const json& e) { return e.is_string(); }))
        throw std::runtime_error(where + ": \"" + path + name + "\" is not " + std::to_string(N) + " channel names");
    std::array<std::string, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = a[i].get<std::string>();
    return out;
}

// A name of scenes.json: relative to the folder, or absolute.
std::string in_folder(const std::string& dir, const std::string& name) {
    // The path operator / drops its left side when the right is absolute, so one expression serves
    // both: "/d" with "a.exr" gives "/d/a.exr", with "/c/a.exr" it gives "/c/a.exr".
    return (std::filesystem::path(dir) / name).string();
}

std::string list(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "(none)" : out;
}

}  // namespace

CyclesSet parse_cycles_set(const std::string& text, const std::string& where, const std::string& dir) {
    json j;
    try {
        // json::parse_error does not derive from std::runtime_error, so it is rethrown as the type
        // callers are promised, with the source named.
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        throw std::runtime_error(where + ": not JSON: " + e.what());
    }
    if (!j.is_object()) throw std::runtime_error(where + ": not a JSON object");
    CyclesSet s;
    s.dir = dir;
    s.card = text_field(j, "card", "", where);
    // A number written as 512.0 is a float to the JSON library and is refused here, although its
    // value is whole.
    const auto integer = [&](const char* name) {
        return field(j, name, "", &json::is_number_integer, "an integer", where).get<int64_t>();
    };
    // Kept in 64 bits until the range is checked: narrowed first, a width of 4294967808 would turn
    // into 512 and pass.
    const int64_t w = integer("width"), h = integer("height");
    if (w < 16 || h < 16 || w > 8192 || h > 8192)
        throw std::runtime_error(where + ": a frame of " + std::to_string(w) + " x " + std::to_string(h) +
                                 " (each side 16 to 8192)");
    s.width = static_cast<int32_t>(w);
    s.height = static_cast<int32_t>(h);
    s.samples = integer("samples");
    s.seed = integer("seed");
    const std::string shape = text_field(j, "pixel_filter", "", where);
    bool known = false;
    // Both spellings are folded before they are compared, so case and punctuation do not count.
    // The list is written out: a shape the effect gains must be added here before scenes.json can
    // name it.
    for (PixelFilter f : {PixelFilter::BlackmanHarris, PixelFilter::Gaussian, PixelFilter::Box})
        if (folded(choice_text(f)) == folded(shape)) {
            s.filter.shape = f;
            known = true;
        }
    if (!known)
        throw std::runtime_error(where + ": \"pixel_filter\" \"" + shape +
                                 "\" is none of the effect's: " + std::string(param(kParamPixelFilter).choices));
    s.filter.width = field(j, "pixel_filter_width", "", &json::is_number, "a number", where).get<double>();
    const ParamRow& width = param(kParamPixelFilterWidth);
    // Tested as "not inside", so both limits are accepted and a NaN would be refused.
    if (!(s.filter.width >= width.valid_min && s.filter.width <= width.valid_max))
        throw std::runtime_error(where + ": \"pixel_filter_width\" " + std::to_string(s.filter.width) +
                                 " is outside the effect's " + std::to_string(width.valid_min) + " to " +
                                 std::to_string(width.valid_max));
    // Optional: when absent or not a string it stays empty, and the bench prints "?" for it.
    if (const auto b = j.find("blender"); b != j.end() && b->is_string()) s.blender = b->get<std::string>();
    const json& scenes = field(j, "scenes", "", &json::is_array, "an array", where);
    if (scenes.empty()) throw std::runtime_error(where + ": \"scenes\" is empty");
    for (size_t i = 0; i < scenes.size(); ++i) {
        // Ends in a dot so that messages read as a full path, such as "scenes[2].truth".
        const std::string path = "scenes[" + std::to_string(i) + "].";
        const json& e = scenes[i];
        if (!e.is_object())
            throw std::runtime_error(where + ": \"scenes[" + std::to_string(i) + "]\" is not an object");
        CyclesEntry c;
        c.name = text_field(e, "name", path, where);
        c.file = text_field(e, "file", path, where);
        // The order matters: read_cycles_scene takes entries 0 to 2 as colour and entry 3 as
        // coverage.
        c.truth = names_field<4>(e, "truth", path, where);
        c.uv = names_field<3>(e, "uv", path, where);
        if (const auto n = e.find("notes"); n != e.end() && n->is_string()) c.notes = n->get<std::string>();
        s.scenes.push_back(std::move(c));
    }
    return s;
}

CyclesSet read_cycles_set(const std::string& dir) {
    const std::string path = dir + "/scenes.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::ostringstream text;
    // An empty file leaves `text` empty, which the parser then reports as not JSON.
    text << in.rdbuf();
    return parse_cycles_set(text.str(), path, dir);
}

minihost::Image read_card(const CyclesSet& set) {
    const imageio::FileImage file = imageio::read_image(in_folder(set.dir, set.card), "texture");
    imageio::require_colour(file, "texture");
    return imageio::to_host(file, PixelDepth::Float32,
                            imageio::reads_premultiplied(file, imageio::Alpha::FileConvention));
}

CyclesScene read_cycles_scene(const CyclesSet& set, const CyclesEntry& entry, int32_t texture_width,
                              int32_t texture_height) {
    const std::string path = in_folder(set.dir, entry.file);
    imageio::HostPass file = imageio::read_host_pass(path, "UV pass", -1, PixelDepth::Float32);
    const int32_t w = file.pixels.width(), h = file.pixels.height();
    // The set's sides were limited to 16 to 8192, so equality bounds this frame too, and the
    // buffer sizes computed from it below.
    if (w != set.width || h != set.height)
        throw std::runtime_error(path + ": a frame of " + std::to_string(w) + " x " + std::to_string(h) + ", not the " +
                                 std::to_string(set.width) + " x " + std::to_string(set.height) + " of scenes.json");
    CyclesScene s;
    s.scene.name = entry.name;
    s.scene.width = w;
    s.scene.height = h;
    s.scene.texture_width = texture_width;
    s.scene.texture_height = texture_height;
    s.file_channels = file.file.channels;
    // Runs parallel to file.channels: the name at index i belongs to the values at index i.
    const std::vector<std::string>& names = s.file_channels;
    // Returns a reference into file.channels, not a copy of the plane, so those channels must stay
    // in place until the last use below. Of two channels with the same name, the first is taken.
    const auto channel = [&](const std::string& name) -> const minihost::FrameFloats& {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end())
            throw std::runtime_error(path + ": no channel '" + name + "' (scene \"" + entry.name +
                                     "\"); its channels: " + list(names));
        return file.channels[static_cast<size_t>(it - names.begin())].values;
    };

    const size_t n = static_cast<size_t>(w) * h;
    s.truth.width = w;
    s.truth.height = h;
    s.truth.rgb.resize(3 * n);
    s.truth.coverage.assign(channel(entry.truth[3]).begin(), channel(entry.truth[3]).end());
    for (int k = 0; k < 3; ++k) {
        const minihost::FrameFloats& c = channel(entry.truth[static_cast<size_t>(k)]);
        // Turns separate planes into interleaved pixels: green (k = 1) of pixel 5 lands at index
        // 16.
        for (size_t i = 0; i < n; ++i) s.truth.rgb[3 * i + static_cast<size_t>(k)] = c[i];
    }

    // The channels offered to the effect, as `torvia render` offers them by
    // default: the shared choice, the channels taken renamed R, G and B so
    // that the effect's first name scan takes them, a plane of ones for a
    // missing coverage with the mask off.
    const ChannelChoice choice = choose_pass_channels(names);
    // U and V are both required; a missing mask is allowed and handled below.
    if (choice.taken.u.empty() || choice.taken.v.empty())
        throw std::runtime_error(path + ": the effect would find no UV pass among its channels: " + list(names));
    s.channel_line = choice.source == ChannelSource::AsTheyAre ? std::string() : "took " + taken_text(choice);
    s.taken = choice.taken;
    s.chosen = choice.source != ChannelSource::AsTheyAre;
    s.held.storage = Storage::FileAsRead;
    // Only the pixels are moved out. Their size was copied to w and h beforehand, and
    // file.channels is still read by offer() and plane().
    s.held.pixels = std::move(file.pixels);
    const auto offer = [&](const std::string& as, const minihost::FrameFloats& values) {
        minihost::Channel c = minihost::Channel::make(as, w, h);
        c.values = values;
        s.held.channels.push_back(std::move(c));
    };
    if (s.chosen) {
        offer("R", channel(choice.taken.u));
        offer("G", channel(choice.taken.v));
        if (!choice.taken.mask.empty()) {
            offer("B", channel(choice.taken.mask));
        } else {
            offer("B", minihost::FrameFloats(n, 1.0f));
            // Travels with the plane of ones: the bench appends these settings to the pixel
            // filter's before it renders this scene.
            s.always.push_back({param(kParamMaskFrom).name, std::string(choice_text(MaskFrom::None))});
        }
    } else {
        for (size_t i = 0; i < names.size(); ++i) offer(names[i], file.channels[i].values);
    }

    // Looks channels up by their names in the file, not by the R, G and B they are offered under.
    // An empty name, possible only for the mask after the check above, means full coverage.
    const auto plane = [&](const std::string& name) -> std::vector<float> {
        if (name.empty()) return std::vector<float>(n, 1.0f);
        const minihost::FrameFloats& c = channel(name);
        return std::vector<float>(c.begin(), c.end());
    };
    s.pass.width = w;
    s.pass.height = h;
    s.pass.u = plane(choice.taken.u);
    s.pass.v = plane(choice.taken.v);
    s.pass.coverage = plane(choice.taken.mask);
    return s;
}

std::string peer_path(const CyclesSet& set, const CyclesEntry& entry, const Peer& peer) {
    // Depends on the entry's folder, not its file name, so scenes in one folder share a peer file:
    // "flat/uv.exr" in "/d" leads to "/d/flat/peer-mapuv.exr".
    return (std::filesystem::path(in_folder(set.dir, entry.file)).parent_path() / peer.file).string();
}

std::vector<float> read_peer(const std::string& path, int32_t width, int32_t height) {
    std::error_code error;
    // With an error code exists() does not throw: a path whose status cannot be read gives false
    // and counts as absent.
    if (!std::filesystem::exists(path, error)) return {};
    const imageio::FileImage file = imageio::read_image(path, "peer render");
    if (file.width != width || file.height != height)
        throw std::runtime_error(path + ": a frame of " + std::to_string(file.width) + " x " +
                                 std::to_string(file.height) + ", not the scene's " + std::to_string(width) + " x " +
                                 std::to_string(height));
    const std::array<int, 4> c = imageio::colour_channels(file);
    // An index of -1 marks a channel the file lacks; it must not reach sample() below.
    if (std::find(c.begin(), c.end(), -1) != c.end())
        throw std::runtime_error(path + ": not R, G, B and A; its channels: " + list(file.channels));
    std::vector<float> rgba(4 * static_cast<size_t>(width) * height, 0.0f);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double a = file.sample(x, y, c[3]);
            // Written this way so that a NaN alpha is skipped as well as zero and negative ones;
            // the pixel keeps the zeros it was created with.
            if (!(a > 0.0)) continue;
            float* out = &rgba[4 * (static_cast<size_t>(y) * width + x)];
            // Undoes premultiplication, in double before the one rounding to float: a stored 0.2
            // under alpha 0.5 becomes 0.4.
            for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(file.sample(x, y, c[k]) / a);
            out[3] = static_cast<float>(a);
        }
    return rgba;
}

InspectInput inspect_input(const CyclesScene& s) {
    InspectInput in = inspect_input(s.held, s.scene);
    // Tells a mask made up here from one in the file: true only when channels were chosen and none
    // held coverage.
    in.mask_implied_none = s.chosen && s.taken.mask.empty();
    if (s.chosen) {
        in.file_channels = s.file_channels;
        // The offered channels are called R, G and B, so the file's own names are put back for the
        // report. The last two cases are for B, which has no source in the file when the mask is a
        // plane of ones.
        for (PassChannel& c : in.channels)
            c.file_name = c.name == "R"          ? s.taken.u
                          : c.name == "G"        ? s.taken.v
                          : s.taken.mask.empty() ? "none: 1"
                                                 : s.taken.mask;
    }
    return in;
}

}  // namespace velora::fidelity
