// in_data's callbacks: parameter checkout, check-in and setup, the abort
// poll, and the C library's sprintf.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* param) {
    PF_Err answer;
    Context* ctx = Enter(Call::CheckoutParam, Caller::by_ref(effect_ref), index, answer);
    if (!ctx) return answer;
    if (param == nullptr) return Refuse(*ctx, Call::CheckoutParam, index, "no definition to fill");
    if (index < 0 || static_cast<size_t>(index) >= ctx->params.size()) {
        ctx->ledger.log(Call::CheckoutParam, index, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    *param = ctx->params[static_cast<size_t>(index)];
    ctx->ledger.lend(Loan::Param, reinterpret_cast<uintptr_t>(param), ParamLabel(*ctx, index) + " checked out");
    ctx->ledger.log(Call::CheckoutParam, index, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    // A failure injected into a give-back is reported after the host has
    // taken the item back: the effect cannot retry, and the item is gone.
    PF_Err injected;
    Context* ctx = Enter(Call::CheckinParam, Caller::by_ref(effect_ref), -1, injected, OnFault::Defer);
    if (!ctx) return injected;
    if (param == nullptr) return Refuse(*ctx, Call::CheckinParam, -1, "no definition");
    if (!ctx->ledger.take_back(Loan::Param, reinterpret_cast<uintptr_t>(param)))
        return Refuse(*ctx, Call::CheckinParam, -1, "a definition that is not checked out");
    // The index is not in the record; find it by the id for the log.
    int64_t index = -1;
    for (size_t i = 0; i < ctx->params.size(); ++i)
        if (ctx->params[i].uu.id == param->uu.id && ctx->params[i].param_type == param->param_type &&
            std::strncmp(ctx->params[i].name, param->name, sizeof param->name) == 0) {
            index = static_cast<int64_t>(i);
            break;
        }
    ctx->ledger.log(Call::CheckinParam, index, injected);
    return injected;
}

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    PF_Err answer;
    Context* ctx = Enter(Call::AddParam, Caller::by_ref(effect_ref), index, answer);
    if (!ctx) return answer;
    if (!ctx->in_params_setup) return Refuse(*ctx, Call::AddParam, index, "outside parameter setup");
    if (def == nullptr) return Refuse(*ctx, Call::AddParam, index, "no definition");
    // -1 appends; so does the index the next parameter would get.
    const auto next = static_cast<PF_ParamIndex>(ctx->params.size() + ctx->added.size());
    if (index != -1 && index != next) {
        ctx->ledger.log(Call::AddParam, index, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    PF_ParamDef copy = *def;
    copy.name[sizeof copy.name - 1] = 0;
    // The effect's texts may live anywhere; the host keeps its own copies.
    auto keep = [&](const A_char* text) -> const A_char* {
        if (text == nullptr) return nullptr;
        ctx->added_texts.push_back(std::make_shared<const std::string>(text));
        return ctx->added_texts.back()->c_str();
    };
    if (copy.param_type == PF_Param_POPUP) copy.u.pd.u.namesptr = keep(copy.u.pd.u.namesptr);
    if (copy.param_type == PF_Param_CHECKBOX) copy.u.bd.u.nameptr = keep(copy.u.bd.u.nameptr);
    ctx->added.push_back(copy);
    ctx->ledger.log(Call::AddParam, next, PF_Err_NONE, copy.name);
    return PF_Err_NONE;
}

PF_Err Abort(PF_ProgPtr effect_ref) {
    PF_Err answer;
    Context* ctx = Enter(Call::Abort, Caller::by_ref(effect_ref), 0, answer);
    if (!ctx) return answer;
    const PF_Err err = ctx->cancel && ctx->cancel->load(std::memory_order_relaxed) ? PF_Interrupt_CANCEL : PF_Err_NONE;
    ctx->ledger.log(Call::Abort, 0, err);
    return err;
}

// Formats without a command too: the C library's services need none.
A_long Sprintf(A_char* buffer, const A_char* format, ...) {
    Context* ctx = current();
    if (ctx) {
        PF_Err answer;
        if (!Enter(Call::Sprintf, Caller::by_thread(), 0, answer)) return answer;
        if (buffer == nullptr || format == nullptr) {
            ctx->ledger.misuse("sprintf without a buffer or a format");
            return -1;
        }
    } else if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    if (ctx) ctx->ledger.log(Call::Sprintf, n, PF_Err_NONE, buffer);
    return n;
}

PF_UtilCallbacks kUtils = {{&Sprintf}};

}  // namespace

PF_InteractCallbacks InteractCallbacks() { return {&CheckoutParam, &CheckinParam, &AddParam, &Abort}; }

PF_UtilCallbacks* UtilCallbacks() { return &kUtils; }

}  // namespace velora::minihost::detail
