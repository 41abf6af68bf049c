// Colour space conversions of the files of a run, through OpenImageIO's
// colour management (OpenColorIO when a config is given). The effect works in
// the config's scene-linear space ("linear" in the built-in config, which
// also knows sRGB and Rec709): a texture or glare in another space is
// converted into it on reading, and a result is converted out of it on
// writing. Without a colour space option nothing is converted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velora::imageio {

// One conversion between two colour spaces, or none.
class ColourConversion {
public:
    ColourConversion() = default;
    explicit operator bool() const { return static_cast<bool>(impl_); }
    // Converts the colour (the first three of `stride` floats) of `count`
    // pixels in place; other channels are left alone.
    void apply(float* pixels, int64_t count, int stride) const;

private:
    friend class ColourSpaces;
    std::shared_ptr<const void> impl_;
};

// The colour spaces a run may name: the config at `config_path`, else the
// one $OCIO names, else OpenImageIO's built-in one.
class ColourSpaces {
public:
    // Throws FileError when the config given cannot be read.
    explicit ColourSpaces(const std::string& config_path = "");
    ~ColourSpaces();

    // The working space: the config's scene_linear role, or "linear".
    const std::string& working() const { return working_; }
    std::vector<std::string> names() const;
    // The config's own name for a colour space named `name`: the name it
    // lists that is `name` exactly, else the one that differs only in case
    // (the config finds spaces regardless of case), else the space a role of
    // that name stands for; `name` itself when the config lists none.
    std::string own_name(const std::string& name) const;
    // From `name` into the working space, and back out of it. An empty name
    // gives no conversion. Throws UnknownName for a name the config does not
    // know, naming `option` and the names it does.
    ColourConversion into_working(const std::string& name, const std::string& option) const;
    ColourConversion out_of_working(const std::string& name, const std::string& option) const;

private:
    ColourConversion make(const std::string& from, const std::string& to, const std::string& name,
                          const std::string& option) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string working_;
};

}  // namespace velora::imageio
