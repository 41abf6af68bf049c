#include "minihost/context.h"

namespace velora::minihost::detail {

namespace {

thread_local Context* tls_current = nullptr;

}  // namespace

Context* current() { return tls_current; }

Scope::Scope(Context* ctx) : previous_(tls_current) { tls_current = ctx; }

Scope::~Scope() { tls_current = previous_; }

std::shared_ptr<const Layer> Context::layer(int32_t index) const {
    auto it = layers.find(index);
    return it == layers.end() ? nullptr : it->second;
}

void Context::take_params(const std::vector<PF_ParamDef>& table) {
    params = table;
    param_ptrs.clear();
    for (auto& p : params) param_ptrs.push_back(&p);
    param_ptrs.push_back(nullptr);
}

void Context::fill_in_data(const Time& time) {
    in_data = PF_InData{};
    in_data.inter = InteractCallbacks();
    in_data.utils = UtilCallbacks();
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in_data.version = {PF_PLUG_IN_VERSION, PF_PLUG_IN_SUBVERS};
    in_data.num_params = static_cast<A_long>(params.size());
    in_data.current_time = time.current_time;
    in_data.time_step = time.time_step;
    in_data.local_time_step = time.time_step;
    in_data.time_scale = time.time_scale;
    in_data.downsample_x = {downsample_x.num, downsample_x.den};
    in_data.downsample_y = {downsample_y.num, downsample_y.den};
    in_data.pixel_aspect_ratio = {1, 1};
    if (auto input = layer(0)) {
        const Rect b = ScaledBounds(*input, downsample_x, downsample_y);
        in_data.width = b.right;
        in_data.height = b.bottom;
        in_data.extent_hint = {0, 0, b.right, b.bottom};
    }
    in_data.pica_basicP = BasicSuite();
}

PF_Err Dispatch(Context& ctx, PF_EffectMainPtr entry, PF_Cmd cmd, void* extra) {
    Scope scope(&ctx);
    try {
        return entry(cmd, &ctx.in_data, &ctx.out_data, ctx.param_ptrs.data(), nullptr, extra);
    } catch (...) {
        ctx.ledger.misuse("an exception escaped the command entry");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

PF_PixelFormat PixelFormatOf(Depth depth) {
    switch (depth) {
        case Depth::Float32: return PF_PixelFormat_ARGB128;
        case Depth::Bits16: return PF_PixelFormat_ARGB64;
        default: return PF_PixelFormat_ARGB32;
    }
}

Rect ScaledBounds(const Layer& layer, Scale x, Scale y) {
    return Rect{0, 0, scaled_length(layer.pixels().width(), x), scaled_length(layer.pixels().height(), y)};
}

}  // namespace velora::minihost::detail
