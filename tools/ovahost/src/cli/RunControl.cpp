#include "cli/RunControl.h"

#include <atomic>
#include <csignal>

namespace ovahost {
namespace {

// Read by the reader thread, set by a signal handler or by the thread that
// writes the output: a lock-free atomic, which a handler may use too.
std::atomic<int> gStop{static_cast<int>(StopReason::kNone)};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
    if (gStop == static_cast<int>(StopReason::kInterrupted) ||
        gStop == static_cast<int>(StopReason::kTerminated)) {
        // Asked twice: the user wants out now.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    gStop = static_cast<int>(signal == SIGINT ? StopReason::kInterrupted : StopReason::kTerminated);
}

}  // namespace

void InstallStopHandlers() {
    gStop = static_cast<int>(StopReason::kNone);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of standard input returns, and the loop sees the stop.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void RequestStop(StopReason reason) {
    int none = static_cast<int>(StopReason::kNone);
    gStop.compare_exchange_strong(none, static_cast<int>(reason));
}

bool StopRequested() { return gStop != static_cast<int>(StopReason::kNone); }

StopReason StopReasonOf() { return static_cast<StopReason>(gStop.load()); }

int SignalExitStatus(StopReason reason) {
    return reason == StopReason::kInterrupted ? 128 + SIGINT : 128 + SIGTERM;
}

}  // namespace ovahost
