// The callback the module's registration entry reports its effect through:
// names, kind and API version, kept in the host's Registration.
#include <string>

#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

std::string Text(const A_u_char* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

PF_Err Register(PF_PluginDataPtr in_ptr, const A_u_char* name, const A_u_char* match_name, const A_u_char* category,
                const A_u_char* entry_point, A_long kind, A_long api_major, A_long api_minor, A_long reserved_info,
                const A_u_char* support_url) {
    // The host passes the registration's context as the entry's in_ptr.
    if (current() == nullptr || in_ptr != static_cast<void*>(current())) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Err answer;
    Context* ctx = Enter(Call::Register, Caller::by_thread(), 0, answer);
    if (!ctx) return answer;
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

}  // namespace

PF_PluginDataCB2 RegistrationCallback() { return &Register; }

}  // namespace velora::minihost::detail
