#include "cli/effect_module.h"

#include "cli/errors.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "minihost/minihost.h"
#include "model/params.h"

namespace velora::cli {

using imageio::Image;

using imageio::FileError;
namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleFile = "KestoTorvia.so";

const char* error_name(PF_Err err) {
    switch (err) {
        case PF_Err_OUT_OF_MEMORY: return "out of memory";
        case PF_Err_INTERNAL_STRUCT_DAMAGED: return "internal error";
        case PF_Err_INVALID_INDEX: return "invalid index";
        case PF_Err_BAD_CALLBACK_PARAM: return "bad callback parameter";
        case PF_Interrupt_CANCEL: return "cancelled";
        case A_Err_MISSING_SUITE: return "missing suite";
        default: return "error";
    }
}

// A declared definition in the command line's terms.
ParamInfo describe(const minihost::Host& host, int32_t index) {
    const PF_ParamDef d = host.definition(index);
    ParamInfo p;
    p.index = index;
    p.name = host.param_name(index);
    switch (d.param_type) {
        case PF_Param_LAYER: p.kind = ParamKind::Layer; break;
        case PF_Param_SLIDER:
            p.kind = ParamKind::Slider;
            p.default_value = d.u.sd.dephault;
            p.valid_min = d.u.sd.valid_min, p.valid_max = d.u.sd.valid_max;
            p.slider_min = d.u.sd.slider_min, p.slider_max = d.u.sd.slider_max;
            break;
        case PF_Param_FLOAT_SLIDER:
            p.kind = ParamKind::FloatSlider;
            p.default_value = d.u.fs_d.dephault;
            p.valid_min = d.u.fs_d.valid_min, p.valid_max = d.u.fs_d.valid_max;
            p.slider_min = d.u.fs_d.slider_min, p.slider_max = d.u.fs_d.slider_max;
            p.precision = d.u.fs_d.precision;
            p.percent = (d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            break;
        case PF_Param_ANGLE:
            p.kind = ParamKind::Angle;
            p.default_value = d.u.ad.dephault / 65536.0;
            break;
        case PF_Param_CHECKBOX:
            p.kind = ParamKind::Checkbox;
            p.default_value = d.u.bd.dephault ? 1.0 : 0.0;
            break;
        case PF_Param_POPUP:
            p.kind = ParamKind::Popup;
            p.default_value = d.u.pd.dephault;
            p.choices = host.choices(index);
            break;
        case PF_Param_GROUP_START: p.kind = ParamKind::GroupStart; break;
        case PF_Param_GROUP_END: p.kind = ParamKind::GroupEnd; break;
        default: p.kind = ParamKind::Other; break;
    }
    return p;
}

// A test hook: TORVIA_FAULTS makes our host fail on purpose, so that tests of
// the command can see how an error code from the effect is reported. Items
// are separated by ';': "refuse:SUITE NAME" refuses a suite, and
// "fail:CALL:NTH:CODE" fails the NTH call of a host function (named as the
// host's ledger names it, e.g. checkout_output) with CODE.
minihost::Faults faults_from_environment() {
    minihost::Faults faults;
    const char* env = std::getenv("TORVIA_FAULTS");
    if (!env) return faults;
    std::string_view rest(env);
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item.empty()) continue;
        if (item.starts_with("refuse:")) {
            faults.refuse_suite(std::string(item.substr(7)));
            continue;
        }
        bool ok = false;
        if (item.starts_with("fail:")) {
            const std::string_view spec = item.substr(5);
            const size_t a = spec.find(':'), b = spec.find(':', a == std::string_view::npos ? a : a + 1);
            long long nth = 0, code = 0;
            if (a != std::string_view::npos && b != std::string_view::npos) {
                const std::string_view name = spec.substr(0, a);
                const auto n = std::from_chars(spec.data() + a + 1, spec.data() + b, nth);
                const auto c = std::from_chars(spec.data() + b + 1, spec.data() + spec.size(), code);
                for (int i = 0; i < minihost::kCallKinds && n.ec == std::errc() && c.ec == std::errc(); ++i) {
                    const auto call = static_cast<minihost::Call>(i);
                    if (name == minihost::call_name(call)) {
                        faults.fail(call, nth, static_cast<PF_Err>(code));
                        ok = true;
                    }
                }
            }
        }
        if (!ok) throw UsageError("TORVIA_FAULTS: cannot use '" + std::string(item) + "'");
    }
    return faults;
}

}  // namespace

std::string module_path(const std::string& explicit_path) {
    // A name without a folder is a file of the working directory, as the
    // check that it exists reads it; the loader must not search for it.
    if (!explicit_path.empty())
        return explicit_path.find('/') == std::string::npos ? "./" + explicit_path : explicit_path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return kModuleFile;
    // In the build tree the module is linked in beside torvia; an installed
    // torvia finds it where the install put it, relative to its own folder,
    // so that an installed tree can be moved or copied whole.
    const fs::path beside = self.parent_path() / kModuleFile;
#ifdef VELORA_MODULE_FROM_BIN
    const fs::path installed = (self.parent_path() / VELORA_MODULE_FROM_BIN / kModuleFile).lexically_normal();
    if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
#endif
    return beside.string();
}

Effect::Effect(const std::string& path)
    : host_(std::make_unique<minihost::Host>()), faults_(std::make_unique<minihost::Faults>()) {
    *faults_ = faults_from_environment();
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw FileError("cannot load the effect module '" + path +
                        "': no such file (give its path with --module or TORVIA_MODULE)");
    const std::string why = host_->open(path);
    if (!why.empty()) throw EffectError("cannot load the effect module '" + path + "': " + why);
    for (int32_t i = 1; i < host_->param_count(); ++i) params_.push_back(describe(*host_, i));
    const ParamInfo* texture = find_param(params_, velora::param(kParamTextureLayer).name);
    const ParamInfo* glare = find_param(params_, velora::param(kParamGlareLayer).name);
    if (!texture || texture->kind != ParamKind::Layer || !glare || glare->kind != ParamKind::Layer)
        throw EffectError("the effect module '" + path + "' declares no texture or glare layer");
    texture_index_ = texture->index;
    glare_index_ = glare->index;
}

Effect::~Effect() = default;

const ParamInfo& Effect::param(const std::string& name) const {
    const ParamInfo* p = find_param(params_, name);
    if (!p) throw EffectError("the effect module declares no parameter '" + name + "'");
    return *p;
}

void Effect::set(const ParamValue& value) {
    const PF_Err err = host_->set_value(value.index, value.value, true);
    if (err != PF_Err_NONE)
        throw UsageError(host_->param_name(value.index) + ": the effect does not accept the value " +
                         std::to_string(value.value));
}

double Effect::value(int index) const { return host_->value(index); }

void Effect::set_threads(int threads) { host_->set_threads(threads); }

Image Effect::render(Image source, std::vector<NamedChannel> channels, std::shared_ptr<const Image> texture,
                     std::shared_ptr<const Image> glare) {
    const int32_t width = source.width(), height = source.height();
    const PixelDepth depth = source.depth();
    minihost::Layer in(std::move(source));
    for (NamedChannel& c : channels) {
        minihost::Channel ch;
        ch.name = std::move(c.name);
        ch.width = width;
        ch.height = height;
        ch.values = std::move(c.values);
        in.channels.push_back(std::move(ch));
    }
    host_->set_layer(0, std::move(in));
    const auto layer_or_none = [&](int index, const std::shared_ptr<const Image>& img,
                                   std::shared_ptr<const Image>& held) {
        if (layers_set_ && img == held) return;
        held = img;
        if (!img) return host_->set_layer_none(index);
        host_->set_layer(index, minihost::Layer(img));
    };
    layer_or_none(texture_index_, texture, texture_set_);
    layer_or_none(glare_index_, glare, glare_set_);
    layers_set_ = true;

    minihost::FrameRequest request;
    request.depth = depth;
    request.faults = *faults_;
    request.cancel = cancel_;
    minihost::FrameResult result = host_->render(request);
    host_->set_layer_none(0);  // the next frame brings its own
    if (result.error == PF_Interrupt_CANCEL && cancel_ && cancel_->load()) throw Interrupted("interrupted");
    if (result.error != PF_Err_NONE) {
        std::string text =
            "the effect failed with error " + std::to_string(result.error) + " (" + error_name(result.error) + ")";
        if (!result.message.empty()) text += ": " + result.message;
        throw EffectError(text);
    }

    // An output world over the whole frame is the frame itself.
    Image& out = result.output;
    if (result.had_output && result.origin_x == 0 && result.origin_y == 0 && out.width() == width &&
        out.height() == height && out.depth() == depth && out.row_padding() == 0)
        return std::move(out);

    // Otherwise the output world covers the result rectangle, placed in the
    // frame by its origin; what it leaves out of the frame stays transparent
    // black.
    Image frame(width, height, depth);
    if (result.had_output) {
        // Converted when its depth differs.
        std::optional<Image> converted;
        if (out.depth() != depth) converted = out.converted(depth);
        const Image& at_depth = converted ? *converted : out;
        for (int32_t y = 0; y < at_depth.height(); ++y) {
            const int32_t fy = result.origin_y + y;
            if (fy < 0 || fy >= height) continue;
            for (int32_t x = 0; x < at_depth.width(); ++x) {
                const int32_t fx = result.origin_x + x;
                if (fx < 0 || fx >= width) continue;
                std::copy_n(at_depth.pixel(x, y), at_depth.pixel_bytes(), frame.pixel(fx, fy));
            }
        }
    }
    host_->recycle(std::move(out));
    return frame;
}

void Effect::recycle(Image&& frame) { host_->recycle(std::move(frame)); }

}  // namespace velora::cli
