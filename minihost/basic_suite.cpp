// The basic suite: the host's other suites acquired and released by name and
// version, each acquisition a loan until it is released. A suite the host
// does not have, or refuses on purpose, is not found.
#include <cstring>
#include <string>

#include "minihost/host_call.h"

namespace velora::minihost::detail {

namespace {

struct SuiteEntry {
    const char* name;
    A_long version;
    const void* table;
};

const SuiteEntry* FindSuite(const char* name, A_long version) {
    static const SuiteEntry kSuites[] = {
        {kPFWorldSuite, kPFWorldSuiteVersion2, WorldSuite()},
        {kPFChannelSuite1, kPFChannelSuiteVersion1, ChannelSuite()},
        {kPFIterate8Suite, kPFIterate8SuiteVersion2, IterateSuite()},
    };
    if (name == nullptr) return nullptr;
    for (const SuiteEntry& s : kSuites)
        if (std::strcmp(s.name, name) == 0 && s.version == version) return &s;
    return nullptr;
}

std::string SuiteLabel(const char* name, A_long version) {
    return std::string("suite \"") + (name ? name : "") + "\" version " + std::to_string(version);
}

SPErr AcquireSuite(const char* name, A_long version, const void** suite) {
    if (suite) *suite = nullptr;
    PF_Err answer;
    Context* ctx = Enter(Call::AcquireSuite, Caller::by_thread(kSuiteNotFound), version, answer, OnFault::Answer,
                         name ? name : "");
    if (!ctx) return answer;
    if (suite == nullptr || name == nullptr) {
        ctx->ledger.misuse("AcquireSuite without a name or a place for the suite");
        ctx->ledger.log(Call::AcquireSuite, version, kSuiteNotFound);
        return kSuiteNotFound;
    }
    const SuiteEntry* s = FindSuite(name, version);
    if (s == nullptr || ctx->ledger.refuses(name)) {
        ctx->ledger.log(Call::AcquireSuite, version, kSuiteNotFound, name);
        return kSuiteNotFound;
    }
    *suite = s->table;
    ctx->ledger.lend(Loan::Suite, reinterpret_cast<uintptr_t>(s), SuiteLabel(name, version) + " held");
    ctx->ledger.log(Call::AcquireSuite, version, PF_Err_NONE, name);
    return PF_Err_NONE;
}

SPErr ReleaseSuite(const char* name, A_long version) {
    PF_Err injected;
    Context* ctx = Enter(Call::ReleaseSuite, Caller::by_thread(kSuiteNotHeld), version, injected, OnFault::Defer);
    if (!ctx) return injected;
    const SuiteEntry* s = FindSuite(name, version);
    if (s == nullptr || !ctx->ledger.take_back(Loan::Suite, reinterpret_cast<uintptr_t>(s))) {
        ctx->ledger.misuse("ReleaseSuite of " + SuiteLabel(name, version) + ", which is not held");
        ctx->ledger.log(Call::ReleaseSuite, version, kSuiteNotHeld, name ? name : "");
        return kSuiteNotHeld;
    }
    ctx->ledger.log(Call::ReleaseSuite, version, injected, name);
    return injected;
}

SPBasicSuite kBasicSuite = {&AcquireSuite, &ReleaseSuite};

}  // namespace

SPBasicSuite* BasicSuite() { return &kBasicSuite; }

}  // namespace velora::minihost::detail
