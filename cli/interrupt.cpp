#include "cli/interrupt.h"

#include <csignal>

#include "imageio/file_io.h"

namespace velora::cli {

using imageio::in_uninterruptible_read;
using imageio::remove_partial_output;
namespace {

// Written by the signal handler: lock-free atomics only.
std::atomic<bool> g_cancel{false};
std::atomic<int> g_signal{0};
std::atomic<int> g_scopes{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free flags");

extern "C" void on_signal(int sig) {
    if (g_scopes.load() > 0 && !g_cancel.load() && !in_uninterruptible_read()) {
        g_signal.store(sig);
        g_cancel.store(true);
        return;
    }
    // Frames already renamed into place are complete and stay.
    remove_partial_output();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void install_interrupt_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
}

const std::atomic<bool>& cancel_requested() { return g_cancel; }

int interrupt_signal() { return g_signal.load(); }

CancelScope::CancelScope() { g_scopes.fetch_add(1); }
CancelScope::~CancelScope() { g_scopes.fetch_sub(1); }

}  // namespace velora::cli
