#include "minihost/ledger.h"

#include <sstream>

namespace velora::minihost {

const char* call_name(Call call) {
    static constexpr const char* kNames[kCallKinds] = {
        "registration",
        "add_param",
        "checkout_param",
        "checkin_param",
        "abort",
        "sprintf",
        "AcquireSuite",
        "ReleaseSuite",
        "checkout_layer",
        "checkout_layer_pixels",
        "checkin_layer_pixels",
        "checkout_output",
        "PF_GetPixelFormat",
        "PF_GetLayerChannelCount",
        "PF_GetLayerChannelIndexedRefAndDesc",
        "PF_CheckoutLayerChannel",
        "PF_CheckinLayerChannel",
        "iterate_generic",
    };
    const auto i = static_cast<int32_t>(call);
    return i >= 0 && i < kCallKinds ? kNames[i] : "?";
}

Faults& Faults::fail(Call call, int64_t nth, PF_Err code) {
    faults.push_back({call, nth, code, false});
    return *this;
}

Faults& Faults::fail_from(Call call, int64_t nth, PF_Err code) {
    faults.push_back({call, nth, code, true});
    return *this;
}

Faults& Faults::cancel_after(int64_t polls, PF_Err code) { return fail_from(Call::Abort, polls + 1, code); }

Faults& Faults::refuse_suite(std::string name) {
    refused_suites.push_back(std::move(name));
    return *this;
}

std::vector<Event> Accounting::events_of(Call call) const {
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.call == call) out.push_back(e);
    return out;
}

std::string Accounting::describe() const {
    std::ostringstream s;
    s << "calls:";
    for (int i = 0; i < kCallKinds; ++i)
        if (calls[static_cast<size_t>(i)] != 0)
            s << ' ' << call_name(static_cast<Call>(i)) << '=' << calls[static_cast<size_t>(i)];
    for (const auto& o : outstanding) s << "\n  still out: " << o;
    for (const auto& m : misuse) s << "\n  refused: " << m;
    return s.str();
}

Ledger::Ledger(Faults faults) : faults_(std::move(faults)) {}

PF_Err Ledger::enter(Call call) {
    const int64_t n = calls_[static_cast<size_t>(call)].fetch_add(1) + 1;
    for (const Fault& f : faults_.faults)
        if (f.call == call && (n == f.at || (f.sticky && n > f.at))) return f.code;
    return 0;
}

bool Ledger::refuses(const std::string& suite) const {
    for (const auto& s : faults_.refused_suites)
        if (s == suite) return true;
    return false;
}

void Ledger::log(Call call, int64_t arg, PF_Err result, std::string text) {
    std::lock_guard lock(mutex_);
    events_.push_back({call, arg, std::move(text), result});
}

void Ledger::misuse(std::string what) {
    std::lock_guard lock(mutex_);
    misuse_.push_back(std::move(what));
}

void Ledger::lend(Loan loan, uintptr_t key, std::string what) {
    std::lock_guard lock(mutex_);
    ++lent_[static_cast<size_t>(loan)];
    out_.emplace(std::pair{static_cast<int32_t>(loan), key}, std::move(what));
}

bool Ledger::take_back(Loan loan, uintptr_t key) {
    std::lock_guard lock(mutex_);
    auto it = out_.find({static_cast<int32_t>(loan), key});
    if (it == out_.end()) return false;
    out_.erase(it);
    ++returned_[static_cast<size_t>(loan)];
    return true;
}

void Ledger::count_lent(Loan loan) {
    std::lock_guard lock(mutex_);
    ++lent_[static_cast<size_t>(loan)];
}

void Ledger::count_returned(Loan loan) {
    std::lock_guard lock(mutex_);
    ++returned_[static_cast<size_t>(loan)];
}

Accounting Ledger::snapshot() const {
    Accounting a;
    for (size_t i = 0; i < calls_.size(); ++i) a.calls[i] = calls_[i].load();
    std::lock_guard lock(mutex_);
    a.lent = lent_;
    a.returned = returned_;
    for (const auto& [key, what] : out_) a.outstanding.push_back(what);
    a.misuse = misuse_;
    a.events = events_;
    return a;
}

}  // namespace velora::minihost
