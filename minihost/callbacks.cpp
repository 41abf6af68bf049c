// The host functions the effect calls: the interact and utility callbacks,
// registration, the basic suite, pre-render's and smart render's callbacks,
// and the world, channel and iterate suites. Each resolves its command's
// context, counts itself (and fails when the fault plan says so), checks its
// arguments, serves, and logs what it answered.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "minihost/context.h"

namespace velora::minihost::detail {

namespace {

// The context of the command running on this thread, or null when none runs. Dispatch binds it
// through Scope before it enters the effect, and IterateOne binds it again on each worker.
// Callbacks that take an effect_ref check it against this pointer in Resolve. Those without one
// (Sprintf, GetPixelFormat, IterateGeneric and the suite calls) have no other way to find their
// command, so code that enters the effect without a Scope leaves them with nothing to serve from.
thread_local Context* tls_current = nullptr;

// A channel reference names its context, layer and channel under this mark.
constexpr A_intptr_t kChannelRefMark = 0x4D484348;  // 'MHCH'

// Names a parameter for ledger messages: index 3 with the name Blur gives `parameter 3 "Blur"`. An
// index outside the table, or a parameter with an empty name, gives the number alone, so a caller
// may pass an index it has not checked.
std::string ParamLabel(const Context& ctx, int32_t index) {
    std::string s = "parameter " + std::to_string(index);
    if (index >= 0 && static_cast<size_t>(index) < ctx.params.size() && ctx.params[index].name[0] != 0)
        s += std::string(" \"") + ctx.params[index].name + "\"";
    return s;
}

// The context an effect_ref names, which must be the one running on this
// thread; null (and misuse recorded where possible) otherwise.
Context* Resolve(PF_ProgPtr effect_ref, Call call) {
    // Only the thread's own pointer is ever dereferenced; effect_ref is compared and nothing more,
    // so a stale or garbage value cannot crash the host here. With no running command there is no
    // ledger to write to, hence the silent null. Each caller turns null into
    // PF_Err_BAD_CALLBACK_PARAM.
    Context* ctx = tls_current;
    if (ctx == nullptr) return nullptr;
    if (reinterpret_cast<Context*>(effect_ref) != ctx) {
        // The caller counts itself only after Resolve succeeds, so the call is counted here to
        // keep a rejected call in the tally. The misuse goes to the command that is really
        // running.
        ctx->ledger.enter(call);
        ctx->ledger.misuse(std::string(call_name(call)) + " with an effect_ref that is not this command's");
        return nullptr;
    }
    return ctx;
}

// The common way out for bad arguments: records the misuse, logs the call with its result and
// returns that result, so a callback can refuse in one statement. Callers have already passed
// ledger.enter, so the call must not be counted again here.
PF_Err Refuse(Context& ctx, Call call, int64_t arg, std::string why) {
    ctx.ledger.misuse(std::string(call_name(call)) + ": " + why);
    ctx.ledger.log(call, arg, PF_Err_BAD_CALLBACK_PARAM);
    return PF_Err_BAD_CALLBACK_PARAM;
}

// ---- interact callbacks ------------------------------------------------

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* param) {
    Context* ctx = Resolve(effect_ref, Call::CheckoutParam);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::CheckoutParam)) {
        ctx->ledger.log(Call::CheckoutParam, index, err);
        return err;
    }
    // A missing destination is misuse, but an index outside the table is only logged and answered
    // with PF_Err_INVALID_INDEX. Keep the two apart: misuse marks a broken call, the other is an
    // ordinary answer.
    if (param == nullptr) return Refuse(*ctx, Call::CheckoutParam, index, "no definition to fill");
    if (index < 0 || static_cast<size_t>(index) >= ctx->params.size()) {
        ctx->ledger.log(Call::CheckoutParam, index, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    *param = ctx->params[static_cast<size_t>(index)];
    // The loan is keyed by the address of the caller's own definition, not by the index.
    // CheckinParam must therefore be given the same PF_ParamDef object; a copy of it at another
    // address counts as never checked out.
    ctx->ledger.lend(Loan::Param, reinterpret_cast<uintptr_t>(param), ParamLabel(*ctx, index) + " checked out");
    ctx->ledger.log(Call::CheckoutParam, index, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    Context* ctx = Resolve(effect_ref, Call::CheckinParam);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    // A failure injected into a give-back is reported after the host has
    // taken the item back: the effect cannot retry, and the item is gone.
    const PF_Err injected = ctx->ledger.enter(Call::CheckinParam);
    if (param == nullptr) return Refuse(*ctx, Call::CheckinParam, -1, "no definition");
    // Taking the loan back comes before the injected error is looked at, so the books balance even
    // when the call reports failure. Checking the same definition in twice fails here, because the
    // first call already removed the loan.
    if (!ctx->ledger.take_back(Loan::Param, reinterpret_cast<uintptr_t>(param)))
        return Refuse(*ctx, Call::CheckinParam, -1, "a definition that is not checked out");
    // The index is not in the record; find it by the id for the log.
    int64_t index = -1;
    // The first parameter that agrees in id, type and name is taken. The result serves the log
    // only, so an entry that matches nothing is logged as -1 and the check-in still goes through.
    for (size_t i = 0; i < ctx->params.size(); ++i)
        if (ctx->params[i].uu.id == param->uu.id && ctx->params[i].param_type == param->param_type &&
            std::strncmp(ctx->params[i].name, param->name, sizeof param->name) == 0) {
            index = static_cast<int64_t>(i);
            break;
        }
    ctx->ledger.log(Call::CheckinParam, index, injected);
    return injected;
}

// Collects the definitions the effect declares during parameter setup into ctx->added, leaving
// ctx->params untouched. The effect's definition is copied, so it may reuse or free its own as
// soon as the call returns, and the log shows the index given out, not the -1 that may have been
// asked for.
PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    Context* ctx = Resolve(effect_ref, Call::AddParam);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::AddParam)) {
        ctx->ledger.log(Call::AddParam, index, err);
        return err;
    }
    if (!ctx->in_params_setup) return Refuse(*ctx, Call::AddParam, index, "outside parameter setup");
    if (def == nullptr) return Refuse(*ctx, Call::AddParam, index, "no definition");
    // -1 appends; so does the index the next parameter would get.
    const auto next = static_cast<PF_ParamIndex>(ctx->params.size() + ctx->added.size());
    // With one parameter in the table and two already added, next is 3: -1 and 3 are accepted, 2
    // or 4 are not. Parameters can thus neither leave gaps nor replace one another.
    if (index != -1 && index != next) {
        ctx->ledger.log(Call::AddParam, index, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    PF_ParamDef copy = *def;
    // Forces an end on the name, since the effect may have filled the whole array; the log below
    // reads it as a C string.
    copy.name[sizeof copy.name - 1] = 0;
    // The effect's texts may live anywhere; the host keeps its own copies.
    auto keep = [&](const A_char* text) -> const A_char* {
        if (text == nullptr) return nullptr;
        // Each string sits behind its own shared_ptr so that its c_str() stays put when
        // added_texts grows. Strings held directly in the vector could move, short ones together
        // with their characters, and leave the pointers in earlier definitions dangling.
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
    Context* ctx = Resolve(effect_ref, Call::Abort);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Err err = ctx->ledger.enter(Call::Abort);
    // An injected failure takes precedence over a cancel. The cancel flag is optional, and a null
    // one means the command cannot be cancelled. The relaxed load suffices because the flag
    // carries no other data with it.
    if (err == PF_Err_NONE && ctx->cancel && ctx->cancel->load(std::memory_order_relaxed)) err = PF_Interrupt_CANCEL;
    ctx->ledger.log(Call::Abort, 0, err);
    return err;
}

// Has no effect_ref, so the thread's context is used if there is one. Without a context the text
// is still formatted, just neither counted nor logged. A null buffer or format gives -1 either
// way.
A_long Sprintf(A_char* buffer, const A_char* format, ...) {
    Context* ctx = tls_current;
    if (ctx) {
        if (PF_Err err = ctx->ledger.enter(Call::Sprintf)) {
            ctx->ledger.log(Call::Sprintf, 0, err);
            return err;
        }
        if (buffer == nullptr || format == nullptr) {
            ctx->ledger.misuse("sprintf without a buffer or a format");
            return -1;
        }
    } else if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    // The buffer must hold PF_MAX_EFFECT_MSG_LEN + 1 characters, since its real size is not
    // passed. Longer text is cut and still terminated, and the return value is then the full
    // length the text would have had, so it can exceed what was written.
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    if (ctx) ctx->ledger.log(Call::Sprintf, n, PF_Err_NONE, buffer);
    return n;
}

PF_UtilCallbacks kUtils = {{&Sprintf}};

// ---- registration -------------------------------------------------------

std::string Text(const A_u_char* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Records what the plug-in says about itself. The in_ptr must be the running context, which is how
// the host recognises its own registration pass. Nothing is judged here: values are stored as
// given, a further call overwrites them, and r.calls tells whoever inspects the result how often
// it happened. An injected failure leaves the registration untouched.
PF_Err Register(PF_PluginDataPtr in_ptr, const A_u_char* name, const A_u_char* match_name, const A_u_char* category,
                const A_u_char* entry_point, A_long kind, A_long api_major, A_long api_minor, A_long reserved_info,
                const A_u_char* support_url) {
    Context* ctx = tls_current;
    if (ctx == nullptr || in_ptr != static_cast<void*>(ctx)) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::Register)) {
        ctx->ledger.log(Call::Register, 0, err);
        return err;
    }
    Registration& r = *ctx->registration;
    ++r.calls;
    r.name = Text(name);
    r.match_name = Text(match_name);
    r.category = Text(category);
    r.entry_point = Text(entry_point);
    r.kind = kind;
    r.api_major = api_major;
    r.api_minor = api_minor;
    r.reserved_info = reserved_info;
    r.support_url = Text(support_url);
    ctx->ledger.log(Call::Register, 0, PF_Err_NONE, r.name);
    return PF_Err_NONE;
}

// ---- world suite ----------------------------------------------------------

bool IsLentWorld(Context& ctx, const PF_EffectWorld* world) {
    // Worlds are recognised by address, so a copy of a lent PF_EffectWorld is not accepted. Layer
    // worlds already checked in still count, because they stay in ctx.pixels until the command
    // ends. The caller must hold ctx.mutex, as another thread may be adding to that map.
    if (ctx.output && &ctx.output->world == world) return true;
    for (const auto& [id, w] : ctx.pixels)
        if (&w->world == world) return true;
    return false;
}

// The format follows from the frame's depth, which every world of a command shares; the world is
// only checked for being one the host lent.
PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    Context* ctx = tls_current;
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::GetPixelFormat)) {
        ctx->ledger.log(Call::GetPixelFormat, 0, err);
        return err;
    }
    if (world == nullptr || format == nullptr)
        return Refuse(*ctx, Call::GetPixelFormat, 0, "no world or no place for the format");
    std::lock_guard lock(ctx->mutex);
    if (!IsLentWorld(*ctx, world)) return Refuse(*ctx, Call::GetPixelFormat, 0, "a world the host did not lend");
    *format = PixelFormatOf(ctx->depth);
    ctx->ledger.log(Call::GetPixelFormat, *format, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_WorldSuite2 kWorldSuite = {&GetPixelFormat};

// ---- channel suite --------------------------------------------------------

const Channel* ChannelAt(const Context& ctx, int32_t layer, int32_t channel) {
    // Null stands for an unset layer, a negative channel and one past the end alike. The pointer
    // leads into the layer, and the local share in l ends on return, so it is valid only while
    // ctx.layers still holds that layer.
    auto l = ctx.layer(layer);
    if (!l || channel < 0 || static_cast<size_t>(channel) >= l->channels.size()) return nullptr;
    return &l->channels[static_cast<size_t>(channel)];
}

// A layer index the channel calls accept: the input or a layer parameter.
bool IsLayerIndex(const Context& ctx, PF_ParamIndex index) {
    // Tells a wrong index from a layer parameter that has no layer set. The first is an error to
    // the callers; the second passes here and shows up later as zero channels or as no channel
    // found.
    return index >= 0 && static_cast<size_t>(index) < ctx.params.size() &&
           ctx.params[static_cast<size_t>(index)].param_type == PF_Param_LAYER;
}

PF_Err ChannelCount(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long* count) {
    Context* ctx = Resolve(effect_ref, Call::ChannelCount);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::ChannelCount)) {
        ctx->ledger.log(Call::ChannelCount, index, err);
        return err;
    }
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
    Context* ctx = Resolve(effect_ref, Call::ChannelRefAndDesc);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::ChannelRefAndDesc)) {
        ctx->ledger.log(Call::ChannelRefAndDesc, channel, err);
        return err;
    }
    if (found == nullptr || ref == nullptr || desc == nullptr)
        return Refuse(*ctx, Call::ChannelRefAndDesc, channel, "a missing output");
    if (!IsLayerIndex(*ctx, index)) {
        ctx->ledger.log(Call::ChannelRefAndDesc, channel, PF_Err_INVALID_INDEX);
        return PF_Err_INVALID_INDEX;
    }
    // Asking for a channel that does not exist is a normal question, answered with found = false
    // and no error. Both outputs are zeroed first, so a reference left over from such an answer
    // lacks the mark and FromRef rejects it.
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

// Turns a reference back into a channel without trusting its contents: the mark and the context's
// address must match, then layer and channel are looked up afresh with range checks. A reference
// made under a different context is refused, because its stored address differs.
const Channel* FromRef(const Context& ctx, const PF_ChannelRef* ref) {
    if (ref == nullptr || ref->opaque[0] != kChannelRefMark || ref->opaque[1] != reinterpret_cast<A_intptr_t>(&ctx))
        return nullptr;
    return ChannelAt(ctx, static_cast<int32_t>(ref->opaque[2]), static_cast<int32_t>(ref->opaque[3]));
}

PF_Err CheckoutChannel(PF_ProgPtr effect_ref, const PF_ChannelRef* ref, A_long, A_long, A_u_long, PF_DataType,
                       PF_ChannelChunk* chunk) {
    Context* ctx = Resolve(effect_ref, Call::CheckoutChannel);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    const int64_t arg = ref ? static_cast<int64_t>(ref->opaque[3]) : -1;
    if (PF_Err err = ctx->ledger.enter(Call::CheckoutChannel)) {
        ctx->ledger.log(Call::CheckoutChannel, arg, err);
        return err;
    }
    if (chunk == nullptr) return Refuse(*ctx, Call::CheckoutChannel, arg, "no chunk to fill");
    const Channel* c = FromRef(*ctx, ref);
    if (c == nullptr) return Refuse(*ctx, Call::CheckoutChannel, arg, "a channel reference the host did not give");
    // The loan is a small heap object holding just the data pointer, and dataH points at that
    // pointer. Its address is the loan's key, which is distinct for each live checkout: the same
    // channel can be out twice, and a channel without values, whose data is null, still has a key
    // of its own.
    auto loan = std::make_unique<ChannelLoan>();
    // The values are lent in place: the effect only reads them, and the
    // vector is sized exactly, so a read past the channel's end still shows.
    loan->data = c->values.empty() ? nullptr : const_cast<float*>(c->values.data());
    std::memset(chunk, 0, sizeof *chunk);
    chunk->channel_ref = *ref;
    chunk->widthL = c->width;
    chunk->heightL = c->height;
    chunk->dimensionL = c->dimension;
    // Rows are packed floats without padding: 100 pixels of dimension 3 take 100 x 3 x 4 = 1200
    // bytes. The product is formed in 64 bits before it is narrowed.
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
    Context* ctx = Resolve(effect_ref, Call::CheckinChannel);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    const int64_t arg = ref ? static_cast<int64_t>(ref->opaque[3]) : -1;
    // As in CheckinParam, an injected failure is held back and returned only after the loan is
    // settled. A refusal replaces it.
    const PF_Err injected = ctx->ledger.enter(Call::CheckinChannel);
    if (chunk == nullptr) return Refuse(*ctx, Call::CheckinChannel, arg, "no chunk");
    const auto key = reinterpret_cast<uintptr_t>(chunk->dataH);
    // The reference is tested first, so a bad one leaves the loan on the books and a correct
    // check-in can still follow. The key comes from chunk->dataH, which the effect must hand back
    // unchanged.
    if (FromRef(*ctx, ref) == nullptr || !ctx->ledger.take_back(Loan::Channel, key))
        return Refuse(*ctx, Call::CheckinChannel, arg, "a chunk that is not checked out");
    {
        std::lock_guard lock(ctx->mutex);
        // Destroys the loan object, so the chunk's dataH dangles from here on. The ledger has to
        // give up the key first: it is an address the allocator may reuse for the next checkout.
        ctx->channel_loans.erase(key);
    }
    const Channel* c = FromRef(*ctx, ref);
    ctx->ledger.log(Call::CheckinChannel, arg, injected, c ? c->name : std::string());
    return injected;
}

PF_ChannelSuite1 kChannelSuite = {&ChannelCount, &ChannelRefAndDesc, &CheckoutChannel, &CheckinChannel};

// ---- iterate suite ----------------------------------------------------------

struct IterateCall {
    Context* ctx;
    void* refcon;
    PF_IterateGenericFunc fn;
};

int32_t IterateOne(void* p, int32_t thread_index, int32_t i, int32_t count) {
    auto* call = static_cast<IterateCall*>(p);
    // Worker threads start without a current context. Binding it for the span of one iteration
    // lets the effect call back from there, and the destructor restores whatever the thread had
    // before, which also holds when the pool runs an iteration on the calling thread.
    Scope scope(call->ctx);  // callbacks on workers reach this command too
    return call->fn(call->refcon, thread_index, i, count);
}

PF_Err IterateGeneric(A_long iterations, void* refcon, PF_IterateGenericFunc fn) {
    Context* ctx = tls_current;
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::IterateGeneric)) {
        ctx->ledger.log(Call::IterateGeneric, iterations, err);
        return err;
    }
    if (fn == nullptr) return Refuse(*ctx, Call::IterateGeneric, iterations, "no callback");
    // This lives on the stack and the workers hold a pointer to it, so the pool's run must not
    // return before the last iteration has finished.
    IterateCall call{ctx, refcon, fn};
    const PF_Err err = ctx->pool->run(iterations, &call, &IterateOne);
    ctx->ledger.log(Call::IterateGeneric, iterations, err);
    return err;
}

PF_Iterate8Suite2 kIterateSuite = {&IterateGeneric};

// ---- basic suite ------------------------------------------------------------

struct SuiteEntry {
    const char* name;
    A_long version;
    const void* table;
};

// The suites on offer. The address of an entry doubles as the key of its loan, which ties a
// release to the acquire of the same name and version; the table must stay fixed in memory for
// that.
const SuiteEntry kSuites[] = {
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFChannelSuite1, kPFChannelSuiteVersion1, &kChannelSuite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion2, &kIterateSuite},
};

const SuiteEntry* FindSuite(const char* name, A_long version) {
    if (name == nullptr) return nullptr;
    // Name and version must both match exactly; a newer or older version of a known suite is
    // treated as not there.
    for (const SuiteEntry& s : kSuites)
        if (std::strcmp(s.name, name) == 0 && s.version == version) return &s;
    return nullptr;
}

std::string SuiteLabel(const char* name, A_long version) {
    return std::string("suite \"") + (name ? name : "") + "\" version " + std::to_string(version);
}

SPErr AcquireSuite(const char* name, A_long version, const void** suite) {
    Context* ctx = tls_current;
    // Cleared before anything can fail, so a caller that ignores the error finds null and not a
    // leftover pointer.
    if (suite) *suite = nullptr;
    if (!ctx) return kSuiteNotFound;
    const std::string label = SuiteLabel(name, version);
    if (PF_Err err = ctx->ledger.enter(Call::AcquireSuite)) {
        ctx->ledger.log(Call::AcquireSuite, version, err, name ? name : "");
        return err;
    }
    if (suite == nullptr || name == nullptr) {
        ctx->ledger.misuse("AcquireSuite without a name or a place for the suite");
        ctx->ledger.log(Call::AcquireSuite, version, kSuiteNotFound);
        return kSuiteNotFound;
    }
    const SuiteEntry* s = FindSuite(name, version);
    // A suite that does not exist and one the ledger is told to refuse look the same to the
    // effect. Neither is misuse, since asking and falling back is legitimate; only the log records
    // it.
    if (s == nullptr || ctx->ledger.refuses(name)) {
        ctx->ledger.log(Call::AcquireSuite, version, kSuiteNotFound, name);
        return kSuiteNotFound;
    }
    *suite = s->table;
    ctx->ledger.lend(Loan::Suite, reinterpret_cast<uintptr_t>(s), label + " held");
    ctx->ledger.log(Call::AcquireSuite, version, PF_Err_NONE, name);
    return PF_Err_NONE;
}

SPErr ReleaseSuite(const char* name, A_long version) {
    Context* ctx = tls_current;
    if (!ctx) return kSuiteNotHeld;
    const PF_Err injected = ctx->ledger.enter(Call::ReleaseSuite);
    const SuiteEntry* s = FindSuite(name, version);
    // The loan is taken back whether or not a failure was injected. Refuse is not used because
    // this interface answers with kSuiteNotHeld. Past this block name cannot be null, since
    // FindSuite finds nothing for a null name.
    if (s == nullptr || !ctx->ledger.take_back(Loan::Suite, reinterpret_cast<uintptr_t>(s))) {
        ctx->ledger.misuse("ReleaseSuite of " + SuiteLabel(name, version) + ", which is not held");
        ctx->ledger.log(Call::ReleaseSuite, version, kSuiteNotHeld, name ? name : "");
        return kSuiteNotHeld;
    }
    ctx->ledger.log(Call::ReleaseSuite, version, injected, name);
    return injected;
}

SPBasicSuite kBasicSuite = {&AcquireSuite, &ReleaseSuite};

// ---- pre-render -------------------------------------------------------------

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long id, const PF_RenderRequest* request,
                     A_long what_time, A_long time_step, A_u_long time_scale, PF_CheckoutResult* result) {
    Context* ctx = Resolve(effect_ref, Call::CheckoutLayer);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    LayerCheckout c;
    c.index = index;
    c.id = id;
    c.time = {what_time, time_step, time_scale};
    if (request) c.request = *request;
    c.error = ctx->ledger.enter(Call::CheckoutLayer);
    if (c.error == 0 && (request == nullptr || result == nullptr)) {
        ctx->ledger.misuse("checkout_layer without a request or a result");
        c.error = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (c.error == 0 && (index < 0 || static_cast<size_t>(index) >= ctx->params.size())) c.error = PF_Err_INVALID_INDEX;
    if (c.error == 0 && ctx->params[static_cast<size_t>(index)].param_type != PF_Param_LAYER) {
        ctx->ledger.misuse("checkout_layer of " + ParamLabel(*ctx, index) + ", which is not a layer");
        c.error = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (c.error == 0) {
        PF_CheckoutResult r{};
        r.par = {1, 1};
        // A layer parameter with nothing set is no error: the result keeps empty rectangles and a
        // square pixel aspect.
        if (auto layer = ctx->layer(index)) {
            const Rect bounds = ScaledBounds(*layer, ctx->downsample_x, ctx->downsample_y);
            const Rect want{request->rect.left, request->rect.top, request->rect.right, request->rect.bottom};
            // The answer is the request clipped to the layer. For a layer of 100 x 80 at full
            // size, a request of left -10, top 10, right 50, bottom 200 gives 0, 10, 50, 80. The
            // maximum stays the whole scaled layer, while the reference size below is the layer
            // before downsampling.
            const Rect got = intersect(want, bounds);
            r.result_rect = {got.left, got.top, got.right, got.bottom};
            r.max_result_rect = {bounds.left, bounds.top, bounds.right, bounds.bottom};
            r.ref_width = layer->pixels().width();
            r.ref_height = layer->pixels().height();
        }
        *result = r;
        c.result = r;
    }
    {
        std::lock_guard lock(ctx->mutex);
        ctx->checkouts.push_back(c);
        // Smart render looks checkouts up by id, and only successful ones can be found. A repeated
        // id points to the latest. An index is stored because the vector may move its elements as
        // it grows.
        if (c.error == 0) ctx->checkout_by_id[id] = ctx->checkouts.size() - 1;
    }
    ctx->ledger.log(Call::CheckoutLayer, id, c.error);
    return c.error;
}

// Accepts and ignores whatever is mixed in. It is neither counted nor logged, so it does not
// appear in the ledger and cannot be made to fail.
PF_Err GuidMixIn(PF_ProgPtr, A_u_long, const void*) { return PF_Err_NONE; }

PF_PreRenderCallbacks kPreRenderCallbacks = {&CheckoutLayer, &GuidMixIn};

// ---- smart render -----------------------------------------------------------

// Runs fn(first, last) over bands of `rows` rows on the host's threads: the
// whole-image passes of a frame run there, not on the effect's thread alone.
template <class F>
void OnPool(Context& ctx, int32_t rows, F&& fn) {
    constexpr int32_t kBand = 16;
    // Rounds up without adding to rows first: 40 rows give 39 / 16 + 1 = 3 bands, covering 0-16,
    // 16-32 and 32-40, and 16 rows give exactly 1. Bands never share a row, so fn may write its
    // own rows without locking.
    const int32_t bands = rows <= 0 ? 0 : (rows - 1) / kBand + 1;
    ctx.pool->run(bands, [&](int32_t, int32_t b) {
        fn(b * kBand, std::min(rows, (b + 1) * kBand));
        return 0;
    });
}

// Zeroes the slack at the end of rows [first, last), as a zero-filled image
// holds it.
void ZeroPadding(Image& img, int32_t first, int32_t last) {
    // For 10 pixels of 4 bytes in rows of 48 bytes, used is 40 and the last 8 bytes are cleared.
    // The images passed in are created unwritten, so without this their padding would hold
    // arbitrary bytes. A row must be at least as long as its pixels, or the unsigned subtraction
    // wraps.
    const size_t used = static_cast<size_t>(img.width()) * static_cast<size_t>(img.pixel_bytes());
    const size_t slack = static_cast<size_t>(img.row_bytes()) - used;
    if (slack == 0) return;
    for (int32_t y = first; y < last; ++y) std::memset(img.pixel(0, y) + used, 0, slack);
}

// Fills in the settings that shape every cached result: depth and both downsample factors. Area,
// row padding and keep_rgb keep their defaults here; a crop depends on them too, and MakePixels
// sets them itself.
FrameCache::Key KeyOf(const Context& ctx, FrameCache::Key::Kind kind) {
    FrameCache::Key key;
    key.kind = kind;
    key.depth = ctx.depth;
    key.downsample_x = ctx.downsample_x;
    key.downsample_y = ctx.downsample_y;
    return key;
}

// The layer at the frame's depth and downsample: the host's own copy when it
// already is, else converted and resampled once and kept while the layer
// stays set.
std::shared_ptr<const Image> FullImage(Context& ctx, const LayerCheckout& c,
                                       const std::shared_ptr<const Layer>& layer) {
    const Image& src = layer->pixels();
    const bool unscaled = ctx.downsample_x == Scale{} && ctx.downsample_y == Scale{};
    // Two stores are consulted in turn after this shortcut: ctx.resampled, which belongs to this
    // context and goes by layer index, and the optional cache, which outlives a frame and goes by
    // the layer itself. The caller holds ctx.mutex, which guards ctx.resampled.
    if (src.depth() == ctx.depth && unscaled) return layer->image;
    if (auto it = ctx.resampled.find(c.index); it != ctx.resampled.end()) return it->second;
    const FrameCache::Key key = KeyOf(ctx, FrameCache::Key::Kind::Full);
    std::shared_ptr<const Image> full;
    if (ctx.cache)
        if (const auto e = ctx.cache->find(layer, key)) full = e->image;
    if (!full) {
        const Image* at_depth = &src;
        std::shared_ptr<Image> converted;
        // Depth is converted first so that resampling reads and writes a single depth. at_depth
        // then points at the converted copy, or stays on the source when the depth already fits.
        if (src.depth() != ctx.depth) {
            converted =
                std::make_shared<Image>(src.width(), src.height(), ctx.depth, src.row_padding(), Blank::Unwritten);
            OnPool(ctx, src.height(), [&](int32_t a, int32_t b) {
                converted->convert_rows(src, a, b);
                ZeroPadding(*converted, a, b);
            });
            at_depth = converted.get();
        }
        // An unscaled image gets this far only if its depth differs, because the shortcut at the
        // top returned otherwise; converted is therefore set.
        if (unscaled) {
            full = converted;
        } else {
            auto res = std::make_shared<Image>(scaled_length(at_depth->width(), ctx.downsample_x),
                                               scaled_length(at_depth->height(), ctx.downsample_y), ctx.depth,
                                               at_depth->row_padding(), Blank::Unwritten);
            OnPool(ctx, res->height(), [&](int32_t a, int32_t b) {
                res->resample_rows(*at_depth, ctx.downsample_x, ctx.downsample_y, a, b);
                ZeroPadding(*res, a, b);
            });
            full = std::move(res);
        }
        if (ctx.cache) ctx.cache->keep(layer, key, full);
    }
    ctx.resampled.emplace(c.index, full);
    return full;
}

// Whether clearing the colour under zero alpha would change the image, found
// once per layer and frame settings.
bool HasClearable(Context& ctx, const std::shared_ptr<const Layer>& layer, const Image& full) {
    const FrameCache::Key key = KeyOf(ctx, FrameCache::Key::Kind::HasClearable);
    if (ctx.cache)
        if (const auto e = ctx.cache->find(layer, key)) return e->flag;
    // Bands that start after a hit skip their scan, so an image with clearable pixels is usually
    // settled early. Only a clean image needs the full pass, and either answer is cached, with no
    // image in the entry.
    std::atomic<bool> found{false};
    OnPool(ctx, full.height(), [&](int32_t a, int32_t b) {
        if (!found.load(std::memory_order_relaxed) && full.has_rgb_of_zero_alpha(a, b))
            found.store(true, std::memory_order_relaxed);
    });
    if (ctx.cache) ctx.cache->keep(layer, key, nullptr, found.load());
    return found.load();
}

// The world over layer pixels for one checkout: the request clipped to the
// layer at the frame's depth and downsample, RGB of zero-alpha pixels cleared
// unless the request asked to keep them.
std::unique_ptr<World> MakePixels(Context& ctx, const LayerCheckout& c, const std::shared_ptr<const Layer>& layer) {
    const std::shared_ptr<const Image> full = FullImage(ctx, c, layer);
    const Rect want{c.request.rect.left, c.request.rect.top, c.request.rect.right, c.request.rect.bottom};
    const Rect all{0, 0, full->width(), full->height()};
    const Rect got = intersect(want, all);
    const bool keep_rgb = c.request.preserve_rgb_of_zero_alpha;
    auto w = std::make_unique<World>();
    // A world that would be an exact copy of the whole image (same rows, no
    // colour to clear) is the image itself: the effect only reads it, and a
    // read past its end still leaves the allocation.
    const bool whole =
        got == all && full->row_padding() == ctx.row_padding && (keep_rgb || !HasClearable(ctx, layer, *full));
    if (whole) {
        w->kept = full;
    } else {
        // A crop is reusable only for the same area, padding and colour handling, so all three
        // join the key. w->kept owns a share of the image, and the world stays valid even if the
        // cache drops its entry meanwhile.
        FrameCache::Key key = KeyOf(ctx, FrameCache::Key::Kind::Crop);
        key.area = got;
        key.row_padding = ctx.row_padding;
        key.keep_rgb = keep_rgb;
        if (ctx.cache)
            if (const auto e = ctx.cache->find(layer, key)) w->kept = e->image;
        if (!w->kept) {
            auto crop =
                std::make_shared<Image>(got.width(), got.height(), ctx.depth, ctx.row_padding, Blank::Unwritten);
            const size_t bytes = static_cast<size_t>(crop->width()) * static_cast<size_t>(crop->pixel_bytes());
            OnPool(ctx, crop->height(), [&](int32_t a, int32_t b) {
                // Row by row, since the two images may differ in row length. Clearing then works
                // on the crop alone: full may be the layer's own image, which other checkouts and
                // later frames read.
                for (int32_t y = a; y < b; ++y)
                    std::memcpy(crop->pixel(0, y), full->pixel(got.left, got.top + y), bytes);
                if (!keep_rgb) crop->clear_rgb_of_zero_alpha(a, b);
            });
            if (ctx.cache) ctx.cache->keep(layer, key, crop);
            w->kept = std::move(crop);
        }
    }
    const Image* pixels = w->kept.get();
    w->world.world_flags = ctx.depth == Depth::Bits16 ? PF_WorldFlag_DEEP : 0;
    // The constness is dropped only to fit the struct. The pixels may belong to the layer or to
    // the cache, so a write through this world would carry over into other frames; accordingly the
    // flags do not include PF_WorldFlag_WRITEABLE.
    w->world.data = const_cast<unsigned char*>(pixels->data());
    w->world.rowbytes = pixels->empty() ? 0 : static_cast<A_long>(pixels->row_bytes());
    w->world.width = pixels->width();
    w->world.height = pixels->height();
    // The world holds just the crop, while hint and origin stay in layer coordinates. For an area
    // of 20, 10, 60, 50 the world is 40 x 40 and its first pixel is the layer's pixel (20, 10).
    w->world.extent_hint = {got.left, got.top, got.right, got.bottom};
    w->world.pix_aspect_ratio = {1, 1};
    w->world.origin_x = got.left;
    w->world.origin_y = got.top;
    return w;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long id, PF_EffectWorld** pixels) {
    Context* ctx = Resolve(effect_ref, Call::CheckoutLayerPixels);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::CheckoutLayerPixels)) {
        ctx->ledger.log(Call::CheckoutLayerPixels, id, err);
        return err;
    }
    if (pixels == nullptr) return Refuse(*ctx, Call::CheckoutLayerPixels, id, "no place for the world");
    // Held until the world exists, so two threads asking for the same id build it once. MakePixels
    // hands work to the pool under this lock, which means its band functions must never take
    // ctx->mutex.
    std::unique_lock lock(ctx->mutex);
    auto found = ctx->checkout_by_id.find(id);
    if (found == ctx->checkout_by_id.end()) {
        lock.unlock();
        return Refuse(*ctx, Call::CheckoutLayerPixels, id, "an id pre-render did not check out");
    }
    const LayerCheckout c = ctx->checkouts[found->second];
    auto layer = ctx->layer(c.index);
    // No layer is a valid answer with a null world. Nothing is lent, so no check-in is expected,
    // and CheckinLayerPixels refuses one for this id unless its pixels were lent before.
    if (!layer) {
        *pixels = nullptr;
        lock.unlock();
        ctx->ledger.log(Call::CheckoutLayerPixels, id, PF_Err_NONE, "none");
        return PF_Err_NONE;
    }
    auto& slot = ctx->pixels[id];
    // Built on the first checkout of an id; checking the id out again hands back the same world at
    // the same address.
    if (!slot) slot = MakePixels(*ctx, c, layer);
    *pixels = &slot->world;
    ctx->pixels_checked_in[id] = false;
    lock.unlock();
    ctx->ledger.count_lent(Loan::LayerPixels);
    ctx->ledger.log(Call::CheckoutLayerPixels, id, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long id) {
    Context* ctx = Resolve(effect_ref, Call::CheckinLayerPixels);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err injected = ctx->ledger.enter(Call::CheckinLayerPixels);
    std::unique_lock lock(ctx->mutex);
    auto it = ctx->pixels_checked_in.find(id);
    // Refuses both an id that was never lent and one already checked in. The flag is the only
    // thing that changes; a new checkout resets it to false.
    if (it == ctx->pixels_checked_in.end() || it->second) {
        lock.unlock();
        return Refuse(*ctx, Call::CheckinLayerPixels, id, "an id whose pixels are not checked out");
    }
    it->second = true;  // the world itself stays valid until the command ends
    lock.unlock();
    ctx->ledger.count_returned(Loan::LayerPixels);
    ctx->ledger.log(Call::CheckinLayerPixels, id, injected);
    return injected;
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    Context* ctx = Resolve(effect_ref, Call::CheckoutOutput);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->ledger.enter(Call::CheckoutOutput)) {
        ctx->ledger.log(Call::CheckoutOutput, 0, err);
        return err;
    }
    if (output == nullptr) return Refuse(*ctx, Call::CheckoutOutput, 0, "no place for the world");
    const Rect r{ctx->result_rect.left, ctx->result_rect.top, ctx->result_rect.right, ctx->result_rect.bottom};
    // Nothing to render is answered with a null world and success, and no loan is counted. It also
    // guarantees below that the image has a first pixel to fill from.
    if (ctx->no_output || r.empty()) {
        *output = nullptr;
        ctx->ledger.log(Call::CheckoutOutput, 0, PF_Err_NONE, "none");
        return PF_Err_NONE;
    }
    std::unique_lock lock(ctx->mutex);
    // The output is made and filled once per context. A later checkout returns the same world with
    // whatever the effect has already drawn into it.
    if (!ctx->output) {
        auto w = std::make_unique<World>();
        // Filled row by row on the host's own threads, as a host clears the
        // buffers it hands out; every pixel is written, so no zeroing first.
        // The memory of an output handed back is reused: no fresh pages.
        if (ctx->cache) w->image = ctx->cache->take_spare(r.width(), r.height(), ctx->depth, ctx->row_padding);
        if (w->image.empty()) w->image = Image(r.width(), r.height(), ctx->depth, ctx->row_padding, Blank::Unwritten);
        const auto& f = ctx->output_fill;
        Image& img = w->image;
        // The fill spreads in three steps: one pixel is set, copied along row 0, then row 0 is
        // copied to the rest in parallel. Row 0 must be complete before the pool starts, because
        // every worker reads it; worker i writes only row i + 1.
        img.set_pixel(0, 0, f[0], f[1], f[2], f[3]);
        const size_t pixel = static_cast<size_t>(img.pixel_bytes());
        for (int32_t x = 1; x < img.width(); ++x) std::memcpy(img.pixel(x, 0), img.pixel(0, 0), pixel);
        ctx->pool->run(img.height() - 1, [&img, pixel](int32_t, int32_t i) {
            std::memcpy(img.pixel(0, i + 1), img.pixel(0, 0), pixel * static_cast<size_t>(img.width()));
            return 0;
        });
        w->world.world_flags = PF_WorldFlag_WRITEABLE | (ctx->depth == Depth::Bits16 ? PF_WorldFlag_DEEP : 0);
        w->world.data = w->image.data();
        w->world.rowbytes = static_cast<A_long>(w->image.row_bytes());
        w->world.width = w->image.width();
        w->world.height = w->image.height();
        w->world.extent_hint = ctx->result_rect;
        w->world.pix_aspect_ratio = {1, 1};
        w->world.origin_x = r.left;
        w->world.origin_y = r.top;
        ctx->output = std::move(w);
    }
    *output = &ctx->output->world;
    lock.unlock();
    ctx->ledger.count_lent(Loan::Output);
    ctx->ledger.log(Call::CheckoutOutput, 0, PF_Err_NONE);
    return PF_Err_NONE;
}

PF_SmartRenderCallbacks kSmartRenderCallbacks = {&CheckoutLayerPixels, &CheckinLayerPixels, &CheckoutOutput};

}  // namespace

// ---- what the host keeps between frames ------------------------------------------

std::optional<FrameCache::Entry> FrameCache::find(const std::shared_ptr<const Layer>& layer, const Key& key) {
    std::lock_guard lock(mutex);
    for (const Entry& e : entries)
        if (e.address == layer.get() && e.key == key && !e.layer.expired()) return e;
    return std::nullopt;
}

void FrameCache::keep(const std::shared_ptr<const Layer>& layer, const Key& key, std::shared_ptr<const Image> image,
                      bool flag) {
    // A handful of entries serve every frame (a few layers, one crop each);
    // beyond that the oldest go.
    constexpr size_t kMaxEntries = 16;
    std::lock_guard lock(mutex);
    // Dead entries and any entry for the same layer and key go first, so there is at most one per
    // key and a live entry is dropped only when 16 others remain. Entries are appended, which
    // makes the front the oldest; a hit in find does not renew it.
    std::erase_if(entries,
                  [&](const Entry& e) { return e.layer.expired() || (e.address == layer.get() && e.key == key); });
    if (entries.size() >= kMaxEntries) entries.erase(entries.begin());
    entries.push_back(Entry{layer, layer.get(), key, std::move(image), flag});
}

// Releases the images of layers that are gone. Otherwise they would stay in memory until the next
// keep.
void FrameCache::prune() {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [](const Entry& e) { return e.layer.expired(); });
}

// Hands over a spare only if size, depth and padding all match, so its row layout is exactly what
// a new image would have. It still holds its old pixels, which the caller must overwrite. An empty
// image means there was none.
Image FrameCache::take_spare(int32_t width, int32_t height, Depth depth, int32_t row_padding) {
    std::lock_guard lock(mutex);
    for (auto it = spares.begin(); it != spares.end(); ++it)
        if (it->width() == width && it->height() == height && it->depth() == depth &&
            it->row_padding() == row_padding) {
            Image img = std::move(*it);
            spares.erase(it);
            return img;
        }
    return {};
}

void FrameCache::give_back(Image image) {
    // Two spares cover a frame in flight and the one being handed back.
    constexpr size_t kMaxSpares = 2;
    // An empty image would take up a place without ever being of use. When both places are taken,
    // the older spare is freed.
    if (image.empty()) return;
    std::lock_guard lock(mutex);
    if (spares.size() >= kMaxSpares) spares.erase(spares.begin());
    spares.push_back(std::move(image));
}

// ---- the context --------------------------------------------------------------

Context* current() { return tls_current; }

// The old value is saved before it is replaced, so scopes nest: an inner one, such as an iteration
// run on the command's own thread, returns the thread to the outer context. Scopes must end on the
// thread they began on.
Scope::Scope(Context* ctx) : previous_(tls_current) { tls_current = ctx; }

Scope::~Scope() { tls_current = previous_; }

std::shared_ptr<const Layer> Context::layer(int32_t index) const {
    auto it = layers.find(index);
    return it == layers.end() ? nullptr : it->second;
}

// Copies the table and builds the array of pointers the effect receives, closed by a null. The
// pointers lead into params, so anything that resizes params afterwards must rebuild them as well.
void Context::take_params(const std::vector<PF_ParamDef>& table) {
    params = table;
    param_ptrs.clear();
    for (auto& p : params) param_ptrs.push_back(&p);
    param_ptrs.push_back(nullptr);
}

// Rebuilds in_data from the context's present state, so the parameters, layers and downsample
// factors must be set beforehand. It stores this as the effect_ref, which means the context must
// not move while the effect can still call back. Without an input layer the frame size stays 0.
void Context::fill_in_data(const Time& time) {
    in_data = PF_InData{};
    in_data.inter = {&CheckoutParam, &CheckinParam, &AddParam, &Abort};
    in_data.utils = &kUtils;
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
    in_data.pica_basicP = &kBasicSuite;
}

// The one way into the effect from here: binds the context to the thread for the length of the
// command, which makes the callbacks above answer. The output argument is null, as pixels are lent
// through the smart render callbacks.
PF_Err Dispatch(Context& ctx, PF_EffectMainPtr entry, PF_Cmd cmd, void* extra) {
    Scope scope(&ctx);
    try {
        return entry(cmd, &ctx.in_data, &ctx.out_data, ctx.param_ptrs.data(), nullptr, extra);
    } catch (...) {
        ctx.ledger.misuse("an exception escaped the command entry");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

SPBasicSuite* BasicSuite() { return &kBasicSuite; }

PF_PluginDataCB2 RegistrationCallback() { return &Register; }

PF_PreRenderCallbacks* PreRenderCallbacks() { return &kPreRenderCallbacks; }

PF_SmartRenderCallbacks* SmartRenderCallbacks() { return &kSmartRenderCallbacks; }

PF_PixelFormat PixelFormatOf(Depth depth) {
    switch (depth) {
        case Depth::Float32: return PF_PixelFormat_ARGB128;
        case Depth::Bits16: return PF_PixelFormat_ARGB64;
        default: return PF_PixelFormat_ARGB32;
    }
}

// The layer's size after downsampling, placed at the origin. CheckoutLayer and fill_in_data both
// use it, and FullImage sizes its result with the same scaled_length, so the area promised in
// pre-render is the one whose pixels exist in smart render.
Rect ScaledBounds(const Layer& layer, Scale x, Scale y) {
    return Rect{0, 0, scaled_length(layer.pixels().width(), x), scaled_length(layer.pixels().height(), y)};
}

}  // namespace velora::minihost::detail
