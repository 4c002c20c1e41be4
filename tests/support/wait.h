// Waiting in tests for something other threads or processes bring about.
#pragma once

#include <chrono>
#include <functional>

namespace moorlet::testing {

// Polls `condition` every few milliseconds until it holds or `patience` has
// passed; whether it held (it is asked once more at the deadline). The
// patience is a generous bound that only matters when something is broken:
// a passing test waits only as long as the event takes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace moorlet::testing
