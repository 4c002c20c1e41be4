/*
 * Checks the condition on the calling thread against a steady clock, so a change of system time
 * cannot stretch or shorten the wait.
 */
#include "support/wait.h"

#include <thread>

namespace moorlet::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace moorlet::testing
