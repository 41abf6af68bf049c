// Scoped hold on one host suite: acquired through the in-data's basic suite
// when built, released by the same name and version when it goes out of
// scope, on every path. A suite the host cannot give raises A_Err_MISSING_SUITE,
// which the command entry returns as the command's error.
#pragma once

#include "hostapi/effect_api.h"
#include "hostapi/suites.h"

namespace velora {

template <typename Suite>
class SuiteGuard {
public:
    // With an out-data, a failure is also shown to the user: the display flag
    // is set and the message formatted into return_msg.
    SuiteGuard(PF_InData* in_data, const char* name, A_long version, PF_OutData* out_data)
        : basic_(in_data->pica_basicP), name_(name), version_(version) {
        const void* table = nullptr;
        const SPErr err = basic_->AcquireSuite(name, version, &table);
        if (err == 0 && table != nullptr) {
            suite_ = static_cast<const Suite*>(table);
            return;
        }
        // A host that reports success without a table has given nothing
        // callable; it is treated as missing, after handing back what it
        // counts as acquired.
        if (err == 0) basic_->ReleaseSuite(name_, version_);
        if (out_data != nullptr) {
            out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
            in_data->utils->ansi.sprintf(out_data->return_msg, "Not able to acquire AEFX Suite.");
        }
        throw PF_Err{A_Err_MISSING_SUITE};
    }

    // A release error cannot be reported from here, and nothing waits on it:
    // the suite is no longer used either way.
    ~SuiteGuard() { basic_->ReleaseSuite(name_, version_); }

    SuiteGuard(const SuiteGuard&) = delete;
    SuiteGuard& operator=(const SuiteGuard&) = delete;

    const Suite* operator->() const { return suite_; }
    const Suite& get() const { return *suite_; }

private:
    SPBasicSuite* basic_;
    const char* name_;
    A_long version_;
    const Suite* suite_ = nullptr;
};

}  // namespace velora
