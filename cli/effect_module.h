// The effect module as the command line uses it: loaded through our host,
// its parameter definitions read back from what it declared, values set, and
// frames rendered from host pictures.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/param_assignments.h"
#include "imageio/image_file.h"

namespace velora::minihost {
class Host;
struct Faults;
}  // namespace velora::minihost

namespace velora::cli {

using imageio::NamedChannel;

using imageio::Image;

// Where to find the module: the explicit path when given (a bare name is a
// file of the working directory: "./NAME"), else the file KestoTorvia.so
// beside the running executable, or where an install puts it
// (PREFIX/lib/kesto-torvia beside PREFIX/bin) when there is none beside it.
std::string module_path(const std::string& explicit_path);

class Effect {
public:
    // Loads and sets up the module. Throws FileError when the file does not
    // exist and EffectError when it does not load or set up.
    explicit Effect(const std::string& path);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Every parameter the module declared, from index 1 (index 0 is the
    // input layer the effect is applied to).
    const std::vector<ParamInfo>& params() const { return params_; }
    const ParamInfo& param(const std::string& name) const;
    // Throws UsageError if the host refuses the value.
    void set(const ParamValue& value);
    double value(int index) const;
    void set_threads(int threads);
    // A flag that cancels the frame in progress once it holds true: the
    // host's abort poll reports it, and render throws Interrupted.
    void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // The UV pass as the input layer (its pixels and its named channels), the
    // texture and glare layers (null for none); renders the whole frame at
    // the input's depth, all layers converted to it beforehand. Throws
    // EffectError with the effect's code and message when it fails. The
    // input's pixels and channels move into the host, which lends them to
    // the effect as they are, and lets go of them once the frame is
    // rendered. The texture and glare are shared with the host, not copied:
    // one given as the same picture as the frame before stays in the host as
    // it is, so a still image is handed over once a sequence. The frame
    // returned is the host's output itself when it covers the frame.
    Image render(Image input, std::vector<NamedChannel> channels, std::shared_ptr<const Image> texture,
                 std::shared_ptr<const Image> glare);
    // Hands a frame render returned back once it is written, so that a later
    // frame's output reuses its memory. Safe while another frame renders.
    void recycle(Image&& frame);

private:
    std::unique_ptr<minihost::Host> host_;
    std::unique_ptr<minihost::Faults> faults_;  // failures asked for by TORVIA_FAULTS
    std::vector<ParamInfo> params_;
    int texture_index_ = -1;
    int glare_index_ = -1;
    const std::atomic<bool>* cancel_ = nullptr;
    // The pictures the host's texture and glare layers were made from.
    bool layers_set_ = false;
    std::shared_ptr<const Image> texture_set_;
    std::shared_ptr<const Image> glare_set_;
};

}  // namespace velora::cli
