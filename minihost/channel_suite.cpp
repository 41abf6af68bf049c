// The channel suite: a layer's named channels counted, described and lent.
// A channel reference names its context, layer and channel under a mark, so
// that a reference the host did not give is told apart.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

constexpr A_intptr_t kChannelRefMark = 0x4D484348;  // 'MHCH'

const Channel* ChannelAt(const Context& ctx, int32_t layer, int32_t channel) {
    auto l = ctx.layer(layer);
    if (!l || channel < 0 || static_cast<size_t>(channel) >= l->channels.size()) return nullptr;
    return &l->channels[static_cast<size_t>(channel)];
}

// A layer index the channel calls accept: the input or a layer parameter.
bool IsLayerIndex(const Context& ctx, PF_ParamIndex index) {
    return index >= 0 && static_cast<size_t>(index) < ctx.params.size() &&
           ctx.params[static_cast<size_t>(index)].param_type == PF_Param_LAYER;
}

const Channel* FromRef(const Context& ctx, const PF_ChannelRef* ref) {
    if (ref == nullptr || ref->opaque[0] != kChannelRefMark || ref->opaque[1] != reinterpret_cast<A_intptr_t>(&ctx))
        return nullptr;
    return ChannelAt(ctx, static_cast<int32_t>(ref->opaque[2]), static_cast<int32_t>(ref->opaque[3]));
}

PF_Err ChannelCount(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long* count) {
    PF_Err answer;
    Context* ctx = Enter(Call::ChannelCount, Caller::by_ref(effect_ref), index, answer);
    if (!ctx) return answer;
    if (count == nullptr) return Refuse(*ctx, Call::ChannelCount, index, "no place for the count");
    if (!IsLayerIndex(*ctx, index)) {
        ctx->ledger.log(Call::ChannelCount, index, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    auto l = ctx->layer(index);
    *count = l ? static_cast<A_long>(l->channels.size()) : 0;
    ctx->ledger.log(Call::ChannelCount, index, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_Err ChannelRefAndDesc(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ChannelIndex channel, PF_Boolean* found,
                         PF_ChannelRef* ref, PF_ChannelDesc* desc) {
    PF_Err answer;
    Context* ctx = Enter(Call::ChannelRefAndDesc, Caller::by_ref(effect_ref), channel, answer);
    if (!ctx) return answer;
    if (found == nullptr || ref == nullptr || desc == nullptr)
        return Refuse(*ctx, Call::ChannelRefAndDesc, channel, "a missing output");
    if (!IsLayerIndex(*ctx, index)) {
        ctx->ledger.log(Call::ChannelRefAndDesc, channel, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    const Channel* c = ChannelAt(*ctx, index, channel);
    *found = c != nullptr;
    std::memset(ref, 0, sizeof *ref);
    std::memset(desc, 0, sizeof *desc);
    if (c) {
        ref->opaque[0] = kChannelRefMark;
        ref->opaque[1] = reinterpret_cast<A_intptr_t>(ctx);
        ref->opaque[2] = index;
        ref->opaque[3] = channel;
        desc->channel_type = c->channel_type;
        std::snprintf(desc->name, sizeof desc->name, "%s", c->name.c_str());
        desc->data_type = c->data_type;
        desc->dimension = c->dimension;
    }
    ctx->ledger.log(Call::ChannelRefAndDesc, channel, PF_Err_NONE, c ? c->name : std::string());
    return PF_Err_NONE;
}

PF_Err CheckoutChannel(PF_ProgPtr effect_ref, const PF_ChannelRef* ref, A_long, A_long, A_u_long, PF_DataType,
                       PF_ChannelChunk* chunk) {
    const int64_t arg = ref ? static_cast<int64_t>(ref->opaque[3]) : -1;
    PF_Err answer;
    Context* ctx = Enter(Call::CheckoutChannel, Caller::by_ref(effect_ref), arg, answer);
    if (!ctx) return answer;
    if (chunk == nullptr) return Refuse(*ctx, Call::CheckoutChannel, arg, "no chunk to fill");
    const Channel* c = FromRef(*ctx, ref);
    if (c == nullptr) return Refuse(*ctx, Call::CheckoutChannel, arg, "a channel reference the host did not give");
    auto loan = std::make_unique<ChannelLoan>();
    // The values are lent in place: the effect only reads them, and the
    // vector is sized exactly, so a read past the channel's end still shows.
    loan->data = c->values.empty() ? nullptr : const_cast<float*>(c->values.data());
    std::memset(chunk, 0, sizeof *chunk);
    chunk->channel_ref = *ref;
    chunk->widthL = c->width;
    chunk->heightL = c->height;
    chunk->dimensionL = c->dimension;
    chunk->row_bytesL = static_cast<A_long>(int64_t{c->width} * c->dimension * 4);
    chunk->data_type = c->data_type;
    chunk->dataH = &loan->data;
    chunk->dataPV = loan->data;
    const auto key = reinterpret_cast<uintptr_t>(chunk->dataH);
    {
        std::lock_guard lock(ctx->mutex);
        ctx->channel_loans.emplace(key, std::move(loan));
    }
    ctx->ledger.lend(Loan::Channel, key, "channel \"" + c->name + "\" checked out");
    ctx->ledger.log(Call::CheckoutChannel, arg, PF_Err_NONE, c->name);
    return PF_Err_NONE;
}

PF_Err CheckinChannel(PF_ProgPtr effect_ref, const PF_ChannelRef* ref, PF_ChannelChunk* chunk) {
    const int64_t arg = ref ? static_cast<int64_t>(ref->opaque[3]) : -1;
    PF_Err injected;
    Context* ctx = Enter(Call::CheckinChannel, Caller::by_ref(effect_ref), arg, injected, OnFault::Defer);
    if (!ctx) return injected;
    if (chunk == nullptr) return Refuse(*ctx, Call::CheckinChannel, arg, "no chunk");
    const auto key = reinterpret_cast<uintptr_t>(chunk->dataH);
    if (FromRef(*ctx, ref) == nullptr || !ctx->ledger.take_back(Loan::Channel, key))
        return Refuse(*ctx, Call::CheckinChannel, arg, "a chunk that is not checked out");
    {
        std::lock_guard lock(ctx->mutex);
        ctx->channel_loans.erase(key);
    }
    const Channel* c = FromRef(*ctx, ref);
    ctx->ledger.log(Call::CheckinChannel, arg, injected, c ? c->name : std::string());
    return injected;
}

const PF_ChannelSuite1 kChannelSuite = {&ChannelCount, &ChannelRefAndDesc, &CheckoutChannel, &CheckinChannel};

}  // namespace

const PF_ChannelSuite1* ChannelSuite() { return &kChannelSuite; }

}  // namespace velora::minihost::detail
