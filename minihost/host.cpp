// The host's own state and commands: the loaded module, the parameter table
// the effect declared with the current values, the layers, the thread pool,
// and the sending of plain commands.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "minihost/context.h"

namespace velora::minihost {

using detail::Context;

Host::Module::~Module() {
    if (handle) dlclose(handle);
}

namespace {

// The implicit input layer that every effect has at index 0.
PF_ParamDef InputLayerDef() {
    PF_ParamDef d{};
    d.param_type = PF_Param_LAYER;
    d.u.ld.dephault = PF_LayerDefault_MYSELF;
    return d;
}

// A definition's value fields set from its default, as a new instance starts.
PF_ParamDef AtDefault(PF_ParamDef d) {
    switch (d.param_type) {
        case PF_Param_SLIDER: d.u.sd.value = d.u.sd.dephault; break;
        case PF_Param_FLOAT_SLIDER: d.u.fs_d.value = d.u.fs_d.dephault; break;
        case PF_Param_ANGLE: d.u.ad.value = d.u.ad.dephault; break;
        case PF_Param_CHECKBOX: d.u.bd.value = d.u.bd.dephault; break;
        case PF_Param_POPUP: d.u.pd.value = d.u.pd.dephault; break;
        default: break;
    }
    return d;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A number that converts to a 32-bit integer without undefined behaviour.
bool FitsInt32(double v) { return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0; }

CommandResult Gather(const Context& ctx, PF_Err err) {
    CommandResult r;
    r.error = err;
    r.out = ctx.out_data;
    r.message.assign(ctx.out_data.return_msg, strnlen(ctx.out_data.return_msg, sizeof ctx.out_data.return_msg));
    r.accounting = ctx.ledger.snapshot();
    return r;
}

}  // namespace

Host::Host()
    : pool_(std::make_unique<ThreadPool>(ThreadPool::default_threads())),
      cache_(std::make_unique<detail::FrameCache>()) {
    defaults_.push_back(InputLayerDef());
    params_ = defaults_;
}

Host::~Host() = default;

// ---- the module -----------------------------------------------------------------

std::string Host::load(const std::string& path) {
    auto m = std::make_unique<Module>();
    dlerror();
    // dlopen searches the library path for a name without a '/': a module is
    // loaded by its path, so a bare name is a file of the working directory.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    m->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->handle) {
        const char* why = dlerror();
        return "cannot load " + path + ": " + (why ? why : "unknown error");
    }
    m->plugin_data = reinterpret_cast<PF_PluginDataEntryFunction2Ptr>(dlsym(m->handle, "PluginDataEntryFunction2"));
    m->effect_main = reinterpret_cast<PF_EffectMainPtr>(dlsym(m->handle, "EffectMain"));
    if (!m->plugin_data || !m->effect_main) return path + " does not export PluginDataEntryFunction2 and EffectMain";
    module_ = std::move(m);
    return {};
}

bool Host::loaded() const { return module_ != nullptr; }

CommandResult Host::register_effect(const Faults& faults) {
    Context ctx(pool_.get(), faults);
    if (!module_) return Gather(ctx, PF_Err_BAD_CALLBACK_PARAM);
    Registration record;
    ctx.registration = &record;
    PF_Err err;
    {
        detail::Scope scope(&ctx);
        err = module_->plugin_data(&ctx, detail::RegistrationCallback(), detail::BasicSuite(), "minihost", "0.5");
    }
    record.calls += registration_.calls;
    if (record.calls > registration_.calls) registration_ = record;
    return Gather(ctx, err);
}

CommandResult Host::send(PF_Cmd cmd, const CommandOptions& options) {
    Context ctx(pool_.get(), options.faults);
    {
        std::lock_guard lock(mutex_);
        ctx.take_params(params_);
        for (const auto& [index, layer] : layers_) ctx.layers[index] = layer;
    }
    ctx.fill_in_data(options.time);
    ctx.out_data = options.out;
    if (!module_) return Gather(ctx, PF_Err_BAD_CALLBACK_PARAM);
    ctx.in_params_setup = cmd == PF_Cmd_PARAMS_SETUP;
    const PF_Err err = detail::Dispatch(ctx, module_->effect_main, cmd, options.extra);
    if (cmd == PF_Cmd_GLOBAL_SETUP && err == PF_Err_NONE) {
        my_version_ = ctx.out_data.my_version;
        out_flags_ = ctx.out_data.out_flags;
        out_flags2_ = ctx.out_data.out_flags2;
    }
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        std::lock_guard lock(mutex_);
        defaults_.assign(1, InputLayerDef());
        defaults_.insert(defaults_.end(), ctx.added.begin(), ctx.added.end());
        texts_.insert(texts_.end(), ctx.added_texts.begin(), ctx.added_texts.end());
        params_.clear();
        for (const auto& d : defaults_) params_.push_back(AtDefault(d));
        if (err == PF_Err_NONE) declared_num_params_ = ctx.out_data.num_params;
    }
    return Gather(ctx, err);
}

CommandResult Host::global_setup(const CommandOptions& options) { return send(PF_Cmd_GLOBAL_SETUP, options); }

CommandResult Host::params_setup(const CommandOptions& options) { return send(PF_Cmd_PARAMS_SETUP, options); }

CommandResult Host::about(const CommandOptions& options) { return send(PF_Cmd_ABOUT, options); }

std::string Host::open(const std::string& path) {
    if (std::string why = load(path); !why.empty()) return why;
    if (PF_Err e = register_effect().error) return "registration failed with error " + std::to_string(e);
    if (PF_Err e = global_setup().error) return "global setup failed with error " + std::to_string(e);
    if (PF_Err e = params_setup().error) return "parameter setup failed with error " + std::to_string(e);
    return {};
}

// ---- parameters -------------------------------------------------------------------

int32_t Host::param_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(params_.size());
}

PF_ParamDef Host::definition(int32_t index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= defaults_.size()) return PF_ParamDef{};
    return defaults_[static_cast<size_t>(index)];
}

PF_ParamDef Host::current(int32_t index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= params_.size()) return PF_ParamDef{};
    return params_[static_cast<size_t>(index)];
}

std::string Host::param_name(int32_t index) const { return current(index).name; }

int32_t Host::find_param(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < params_.size(); ++i)
        if (SameText(params_[i].name, name)) return static_cast<int32_t>(i);
    return -1;
}

std::vector<std::string> Host::choices(int32_t index) const {
    const PF_ParamDef d = current(index);
    std::vector<std::string> out;
    if (d.param_type != PF_Param_POPUP || d.u.pd.u.namesptr == nullptr) return out;
    std::string_view all = d.u.pd.u.namesptr;
    for (;;) {
        const size_t bar = all.find('|');
        out.emplace_back(all.substr(0, bar));
        if (bar == std::string_view::npos) break;
        all.remove_prefix(bar + 1);
    }
    return out;
}

PF_Err Host::set_value(int32_t index, double v, bool check_range) {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= params_.size()) return PF_Err_INVALID_INDEX;
    PF_ParamDef& d = params_[static_cast<size_t>(index)];
    const bool whole = FitsInt32(v) && std::floor(v) == v;
    switch (d.param_type) {
        case PF_Param_SLIDER:
            if (!FitsInt32(v) || (check_range && (!whole || v < d.u.sd.valid_min || v > d.u.sd.valid_max)))
                return PF_Err_BAD_CALLBACK_PARAM;
            d.u.sd.value = static_cast<PF_ParamValue>(v);
            return PF_Err_NONE;
        case PF_Param_FLOAT_SLIDER:
            if (check_range && !(v >= d.u.fs_d.valid_min && v <= d.u.fs_d.valid_max)) return PF_Err_BAD_CALLBACK_PARAM;
            d.u.fs_d.value = v;
            return PF_Err_NONE;
        case PF_Param_ANGLE: {
            const double fixed = std::round(v * 65536.0);
            if (!FitsInt32(fixed)) return PF_Err_BAD_CALLBACK_PARAM;
            d.u.ad.value = static_cast<PF_Fixed>(fixed);
            return PF_Err_NONE;
        }
        case PF_Param_CHECKBOX:
            if (!FitsInt32(v) || (check_range && v != 0.0 && v != 1.0)) return PF_Err_BAD_CALLBACK_PARAM;
            d.u.bd.value = static_cast<PF_ParamValue>(v);
            return PF_Err_NONE;
        case PF_Param_POPUP:
            if (!FitsInt32(v) || (check_range && (!whole || v < 1 || v > d.u.pd.num_choices)))
                return PF_Err_BAD_CALLBACK_PARAM;
            d.u.pd.value = static_cast<PF_ParamValue>(v);
            return PF_Err_NONE;
        default: return PF_Err_BAD_CALLBACK_PARAM;
    }
}

PF_Err Host::set_value(std::string_view name, double v, bool check_range) {
    const int32_t index = find_param(name);
    return index < 0 ? PF_Err_INVALID_INDEX : set_value(index, v, check_range);
}

PF_Err Host::set_choice(int32_t index, std::string_view choice) {
    const auto names = choices(index);
    for (size_t i = 0; i < names.size(); ++i)
        if (SameText(names[i], choice)) return set_value(index, static_cast<double>(i + 1));
    return index < 0 || index >= param_count() ? PF_Err_INVALID_INDEX : PF_Err_BAD_CALLBACK_PARAM;
}

double Host::value(int32_t index) const {
    const PF_ParamDef d = current(index);
    switch (d.param_type) {
        case PF_Param_SLIDER: return d.u.sd.value;
        case PF_Param_FLOAT_SLIDER: return d.u.fs_d.value;
        case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
        case PF_Param_CHECKBOX: return d.u.bd.value;
        case PF_Param_POPUP: return d.u.pd.value;
        default: return std::nan("");
    }
}

void Host::reset_values() {
    std::lock_guard lock(mutex_);
    params_.clear();
    for (const auto& d : defaults_) params_.push_back(AtDefault(d));
}

// ---- layers and threads ---------------------------------------------------------------

void Host::set_layer(int32_t index, Layer layer) {
    auto shared = std::make_shared<const Layer>(std::move(layer));
    {
        std::lock_guard lock(mutex_);
        layers_[index] = std::move(shared);
    }
    // What was made from the layer replaced goes with it (unless a frame
    // still renders from it).
    cache_->prune();
}

void Host::set_layer_none(int32_t index) {
    {
        std::lock_guard lock(mutex_);
        layers_.erase(index);
    }
    cache_->prune();
}

void Host::recycle(Image&& image) { cache_->give_back(std::move(image)); }

std::shared_ptr<const Layer> Host::layer(int32_t index) const {
    std::lock_guard lock(mutex_);
    auto it = layers_.find(index);
    return it == layers_.end() ? nullptr : it->second;
}

void Host::set_threads(int threads) {
    // Workers are started once; asking again for the same count keeps them.
    if (pool_->threads() != std::max(threads, 1)) pool_ = std::make_unique<ThreadPool>(threads);
}

int Host::threads() const { return pool_->threads(); }

// ---- layers and channels ----------------------------------------------------------

Layer::Layer(Image pixels, std::vector<Channel> channels)
    : image(std::make_shared<const Image>(std::move(pixels))), channels(std::move(channels)) {}

Layer::Layer(std::shared_ptr<const Image> pixels, std::vector<Channel> channels)
    : image(pixels ? std::move(pixels) : std::make_shared<const Image>()), channels(std::move(channels)) {}

Channel Channel::make(std::string name, int32_t width, int32_t height) {
    Channel c;
    c.name = std::move(name);
    c.width = std::max(width, 0);
    c.height = std::max(height, 0);
    c.values.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0.0f);
    return c;
}

float& Channel::at(int32_t x, int32_t y, int32_t k) {
    return values.at((static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                         static_cast<size_t>(dimension) +
                     static_cast<size_t>(k));
}

float Channel::at(int32_t x, int32_t y, int32_t k) const {
    return values.at((static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                         static_cast<size_t>(dimension) +
                     static_cast<size_t>(k));
}

}  // namespace velora::minihost
