#include "minihost/host_call.h"

namespace velora::minihost::detail {

Context* Enter(Call call, Caller caller, int64_t arg, PF_Err& answer, OnFault on_fault, std::string_view text) {
    answer = caller.outside;
    Context* ctx = current();
    if (ctx == nullptr) return nullptr;
    if (caller.has_ref && reinterpret_cast<Context*>(caller.effect_ref) != ctx) {
        ctx->ledger.enter(call);
        ctx->ledger.misuse(std::string(call_name(call)) + " with an effect_ref that is not this command's");
        return nullptr;
    }
    answer = ctx->ledger.enter(call);
    if (answer != PF_Err_NONE && on_fault == OnFault::Answer) {
        ctx->ledger.log(call, arg, answer, std::string(text));
        return nullptr;
    }
    return ctx;
}

PF_Err Refuse(Context& ctx, Call call, int64_t arg, std::string why) {
    ctx.ledger.misuse(std::string(call_name(call)) + ": " + why);
    ctx.ledger.log(call, arg, PF_Err_BAD_CALLBACK_PARAM);
    return PF_Err_BAD_CALLBACK_PARAM;
}

std::string ParamLabel(const Context& ctx, int32_t index) {
    std::string s = "parameter " + std::to_string(index);
    if (index >= 0 && static_cast<size_t>(index) < ctx.params.size() && ctx.params[index].name[0] != 0)
        s += std::string(" \"") + ctx.params[index].name + "\"";
    return s;
}

}  // namespace velora::minihost::detail
