// The start every host call shares, and its refusals. A call finds the
// context of the command it belongs to, counts itself (the fault plan may fail
// it there), checks its arguments, serves, and logs what it answered; the
// finding, counting and logging of a failed start are written once here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "minihost/context.h"

namespace velora::minihost::detail {

// Where a call finds its command's context, and what it answers without one.
struct Caller {
    // A callback names its command by the effect_ref it carries, which must be
    // the command running on this thread: any other is misuse.
    static Caller by_ref(PF_ProgPtr effect_ref) { return {effect_ref, true, PF_Err_BAD_CALLBACK_PARAM}; }
    // A suite function carries no effect_ref: the command running on this
    // thread, `outside` when there is none.
    static Caller by_thread(PF_Err outside = PF_Err_BAD_CALLBACK_PARAM) { return {nullptr, false, outside}; }

    PF_ProgPtr effect_ref;
    bool has_ref;
    PF_Err outside;
};

// What a failure the fault plan injects does to the call.
enum class OnFault {
    Answer,  // the call answers it at once, logged as its result
    Defer,   // the call goes on and answers it at its end: a give-back, which
             // the host takes back before it reports the failure, or a
             // checkout whose failure is itself recorded
};

// Finds the call's context and counts the call. Returns the context to serve
// the call in; or null, with `answer` set to what the call returns at once:
// the caller's `outside` answer when there is no context for it, or the fault
// plan's error (logged with `arg` and `text`). With OnFault::Defer the context
// comes back whenever there is one, and `answer` holds the fault plan's error
// (0 when there is none).
Context* Enter(Call call, Caller caller, int64_t arg, PF_Err& answer, OnFault on_fault = OnFault::Answer,
               std::string_view text = {});

// Records a call with bad arguments as misuse, logs it, and gives the answer
// such a call gets.
PF_Err Refuse(Context& ctx, Call call, int64_t arg, std::string why);

// "parameter N", with its name when it has one, for messages.
std::string ParamLabel(const Context& ctx, int32_t index);

}  // namespace velora::minihost::detail
