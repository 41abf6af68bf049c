// The iterate suite: iterate_generic on the host's thread pool, each call
// made with the command's context current on the thread that runs it.
#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

struct IterateCall {
    Context* ctx;
    void* refcon;
    PF_IterateGenericFunc fn;
};

int32_t IterateOne(void* p, int32_t thread_index, int32_t i, int32_t count) {
    auto* call = static_cast<IterateCall*>(p);
    Scope scope(call->ctx);  // callbacks on workers reach this command too
    return call->fn(call->refcon, thread_index, i, count);
}

PF_Err IterateGeneric(A_long iterations, void* refcon, PF_IterateGenericFunc fn) {
    PF_Err answer;
    Context* ctx = Enter(Call::IterateGeneric, Caller::by_thread(), iterations, answer);
    if (!ctx) return answer;
    if (fn == nullptr) return Refuse(*ctx, Call::IterateGeneric, iterations, "no callback");
    IterateCall call{ctx, refcon, fn};
    const PF_Err err = ctx->pool->run(iterations, &call, &IterateOne);
    ctx->ledger.log(Call::IterateGeneric, iterations, err);
    return err;
}

const PF_Iterate8Suite2 kIterateSuite = {&IterateGeneric};

}  // namespace

const PF_Iterate8Suite2* IterateSuite() { return &kIterateSuite; }

}  // namespace velora::minihost::detail
