// Stopping a run from outside: Ctrl-C, SIGTERM and SIGHUP. While a render
// runs, the first signal only asks it to stop, so that the frame in progress
// is cancelled through the effect's abort poll and ends within a row; outside
// a render, at a second signal, or during a read that cannot look for a
// cancel (imageio/file_io.h), the process ends at once. Either way the
// partial file of a write in progress is removed.
#pragma once

#include <atomic>

namespace velora::cli {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void install_interrupt_handlers();

// True once a signal asked the render to stop; the host's abort poll reads it.
const std::atomic<bool>& cancel_requested();

// The signal that asked to stop, or 0.
int interrupt_signal();

// While one lives, the first signal sets cancel_requested() instead of
// ending the process.
class CancelScope {
public:
    CancelScope();
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
};

}  // namespace velora::cli
