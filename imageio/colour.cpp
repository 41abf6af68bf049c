#include "imageio/colour.h"

#include <OpenImageIO/color.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "imageio/errors.h"

namespace velora::cli {

struct ColourSpaces::Impl {
    explicit Impl(const std::string& path) : config(path) {}
    OIIO::ColorConfig config;
};

void ColourConversion::apply(float* pixels, int64_t count, int stride) const {
    if (!impl_ || count <= 0) return;
    const auto* p = static_cast<const OIIO::ColorProcessor*>(impl_.get());
    // In runs that an int width can describe, one row of pixels each.
    constexpr int64_t kRun = int64_t{1} << 30;
    for (int64_t done = 0; done < count; done += kRun) {
        const int n = static_cast<int>(std::min(kRun, count - done));
        p->apply(pixels + done * stride, n, 1, 3, sizeof(float), stride * sizeof(float),
                 static_cast<OIIO::stride_t>(n) * stride * sizeof(float));
    }
}

ColourSpaces::ColourSpaces(const std::string& config_path) : impl_(std::make_unique<Impl>(config_path)) {
    // Without $OCIO the built-in config stands in and reports the missing
    // OpenColorIO config as an error; a config asked for, by option or by
    // $OCIO, must load.
    const char* env = std::getenv("OCIO");
    const std::string asked = !config_path.empty() ? config_path : env ? env : "";
    if (!asked.empty() && (impl_->config.has_error() || impl_->config.getNumColorSpaces() == 0)) {
        std::string why = impl_->config.geterror();
        if (const auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        throw FileError("cannot read colour config '" + asked +
                        "': " + (why.empty() ? std::string("it defines no colour spaces") : why));
    }
    const char* linear = impl_->config.getColorSpaceNameByRole("scene_linear");
    working_ = linear && *linear ? linear : "linear";
}

ColourSpaces::~ColourSpaces() = default;

std::vector<std::string> ColourSpaces::names() const { return impl_->config.getColorSpaceNames(); }

ColourConversion ColourSpaces::make(const std::string& from, const std::string& to, const std::string& name,
                                    const std::string& option) const {
    ColourConversion c;
    if (name.empty()) return c;
    OIIO::ColorProcessorHandle p = impl_->config.createColorProcessor(from, to);
    if (!p) {
        std::string known;
        for (const std::string& n : names()) known += (known.empty() ? "" : ", ") + n;
        throw UsageError(option + " '" + name + "': no such colour space in the colour config (known: " + known + ")");
    }
    if (!p->isNoOp()) c.impl_ = std::shared_ptr<const void>(p, p.get());
    return c;
}

ColourConversion ColourSpaces::into_working(const std::string& name, const std::string& option) const {
    return make(name, working_, name, option);
}

ColourConversion ColourSpaces::out_of_working(const std::string& name, const std::string& option) const {
    return make(working_, name, name, option);
}

}  // namespace velora::cli
