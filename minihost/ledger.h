// What a host counts and what it can be told to get wrong: every callback and
// suite function call by kind, what the effect has been given and has given
// back, and the plan of injected failures (fail the n-th call of a kind with a
// chosen code, refuse a suite, cancel after n abort polls).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/effect_api.h"

namespace velora::minihost {

// Every host function the effect can call, one kind each.
enum class Call : int32_t {
    Register,             // the registration callback
    AddParam,             // inter.add_param
    CheckoutParam,        // inter.checkout_param
    CheckinParam,         // inter.checkin_param
    Abort,                // inter.abort
    Sprintf,              // utils->ansi.sprintf
    AcquireSuite,         // basic suite
    ReleaseSuite,         // basic suite
    CheckoutLayer,        // pre-render checkout_layer
    CheckoutLayerPixels,  // smart render checkout_layer_pixels
    CheckinLayerPixels,   // smart render checkin_layer_pixels
    CheckoutOutput,       // smart render checkout_output
    GetPixelFormat,       // world suite
    ChannelCount,         // channel suite PF_GetLayerChannelCount
    ChannelRefAndDesc,    // channel suite PF_GetLayerChannelIndexedRefAndDesc
    CheckoutChannel,      // channel suite PF_CheckoutLayerChannel
    CheckinChannel,       // channel suite PF_CheckinLayerChannel
    IterateGeneric,       // iterate suite iterate_generic
};
inline constexpr int kCallKinds = 18;
const char* call_name(Call call);

// Fails the `at`-th call (counted from 1) of a kind with `code`; a sticky
// fault fails that call and every later one, as a cancelled render keeps
// answering its abort polls.
struct Fault {
    Call call = Call::Register;
    int64_t at = 1;
    PF_Err code = 0;
    bool sticky = false;
};

// The basic suite's answer when it refuses a suite (unknown, or refused on
// purpose); its release answer for a suite that is not held.
inline constexpr A_long kSuiteNotFound = 0x53214664;  // 'S!Fd'
inline constexpr A_long kSuiteNotHeld = 0x53214864;   // 'S!Hd'

struct Faults {
    std::vector<Fault> faults;
    std::vector<std::string> refused_suites;  // by name, any version

    Faults& fail(Call call, int64_t nth, PF_Err code);
    Faults& fail_from(Call call, int64_t nth, PF_Err code);
    // abort answers 0 to the first `polls` calls and `code` from then on.
    Faults& cancel_after(int64_t polls, PF_Err code = PF_Interrupt_CANCEL);
    Faults& refuse_suite(std::string name);
};

// One call the effect made, in the order the host served them (calls from
// render threads interleave).
struct Event {
    Call call = Call::Register;
    int64_t arg = 0;   // the parameter index, checkout id, channel index or iteration count
    std::string text;  // the suite or channel name, where there is one
    PF_Err result = 0;
};

// What the effect has been lent and not given back, in kinds.
enum class Loan : int32_t { Param, Suite, Channel, LayerPixels, Output };
inline constexpr int kLoanKinds = 5;

// A snapshot of one command's (or one frame's) dealings with the host.
struct Accounting {
    std::array<int64_t, kCallKinds> calls{};  // by Call
    std::array<int64_t, kLoanKinds> lent{};   // successful checkouts and acquisitions, by Loan
    std::array<int64_t, kLoanKinds> returned{};
    std::vector<std::string> outstanding;  // what is still out (parameters, suites, channels)
    std::vector<std::string> misuse;       // calls the host refused as wrong
    std::vector<Event> events;

    int64_t count(Call call) const { return calls[static_cast<size_t>(call)]; }
    int64_t lent_count(Loan loan) const { return lent[static_cast<size_t>(loan)]; }
    int64_t returned_count(Loan loan) const { return returned[static_cast<size_t>(loan)]; }
    // Everything that must be given back was (parameters checked in, suites
    // released, channels checked in; layer pixels and the output are the
    // host's to keep) and no call was refused as wrong.
    bool balanced() const { return outstanding.empty() && misuse.empty(); }
    // The events of one kind, in order.
    std::vector<Event> events_of(Call call) const;
    // Everything above on a few lines, for a failing test's message.
    std::string describe() const;
};

// The live counters behind an Accounting, shared by every thread of a command.
class Ledger {
public:
    explicit Ledger(Faults faults = {});

    // Counts a call of `call` and answers the code to fail it with (0: serve it).
    PF_Err enter(Call call);
    bool refuses(const std::string& suite) const;
    void log(Call call, int64_t arg, PF_Err result, std::string text = {});
    void misuse(std::string what);

    // A loan under a key of the caller's choosing (an address, a handle).
    void lend(Loan loan, uintptr_t key, std::string what);
    // Takes a loan back; false when no such loan is out.
    bool take_back(Loan loan, uintptr_t key);
    // Counts a loan the host keeps track of no further (layer pixels, output).
    void count_lent(Loan loan);
    void count_returned(Loan loan);

    Accounting snapshot() const;

private:
    Faults faults_;
    std::array<std::atomic<int64_t>, kCallKinds> calls_{};
    mutable std::mutex mutex_;
    std::array<int64_t, kLoanKinds> lent_{};
    std::array<int64_t, kLoanKinds> returned_{};
    std::multimap<std::pair<int32_t, uintptr_t>, std::string> out_;
    std::vector<std::string> misuse_;
    std::vector<Event> events_;
};

}  // namespace velora::minihost
