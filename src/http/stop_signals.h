// Stopping a server program cleanly on SIGTERM or SIGINT (Ctrl-C): the
// signals are blocked in every thread and taken by the one thread that waits
// for them, so no thread is interrupted in the middle of its work.
#pragma once

#include <chrono>

namespace moorlet {

// How long a stopping program lets requests already received finish.
inline constexpr std::chrono::seconds STOP_GRACE{5};

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it
// starts afterwards. REQUIRES: called before any other thread is started.
void block_stop_signals();

// Waits until SIGTERM or SIGINT arrives and returns its number.
// REQUIRES: block_stop_signals() has run.
int wait_for_stop_signal();

}  // namespace moorlet
