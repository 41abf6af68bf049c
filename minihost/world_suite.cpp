// The world suite: the pixel format of a world the host lent.
#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

bool IsLentWorld(Context& ctx, const PF_EffectWorld* world) {
    if (ctx.output && &ctx.output->world == world) return true;
    for (const auto& [id, w] : ctx.pixels)
        if (&w->world == world) return true;
    return false;
}

PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    PF_Err answer;
    Context* ctx = Enter(Call::GetPixelFormat, Caller::by_thread(), 0, answer);
    if (!ctx) return answer;
    if (world == nullptr || format == nullptr)
        return Refuse(*ctx, Call::GetPixelFormat, 0, "no world or no place for the format");
    std::lock_guard lock(ctx->mutex);
    if (!IsLentWorld(*ctx, world)) return Refuse(*ctx, Call::GetPixelFormat, 0, "a world the host did not lend");
    *format = PixelFormatOf(ctx->depth);
    ctx->ledger.log(Call::GetPixelFormat, *format, PF_Err_NONE);
    return PF_Err_NONE;
}

const PF_WorldSuite2 kWorldSuite = {&GetPixelFormat};

}  // namespace

const PF_WorldSuite2* WorldSuite() { return &kWorldSuite; }

}  // namespace velora::minihost::detail
