// Helpers for tests that run whole stacks: a clock tests can move forward,
// a bounded wait, and a small mesh of stacks joined by memory interfaces.
#pragma once

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "memory_interface.h"
#include "reticulum/clock.h"
#include "reticulum/log.h"
#include "reticulum/reticulum.h"

namespace reticulum::testing {

// Real monotonic time plus an offset the test can add to.
class ManualClock : public Clock {
 public:
  double now() const override { return base_.now() + offset_.load(); }
  void advance(double seconds) { offset_ = offset_.load() + seconds; }

 private:
  SteadyClock base_;
  std::atomic<double> offset_{0};
};

// Polls `condition` every few milliseconds for up to `seconds`.
inline bool wait_until(const std::function<bool()>& condition, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A stack without configuration, on a clock the test controls.
struct Node {
  explicit Node(std::shared_ptr<ManualClock> shared_clock = std::make_shared<ManualClock>())
      : clock(std::move(shared_clock)) {
    // RNS_TEST_LOG=7 shows every packet in and out while debugging a test.
    if (const char* level = std::getenv("RNS_TEST_LOG")) set_log_level(static_cast<LogLevel>(std::atoi(level)));
    ReticulumOptions options;
    options.use_config = false;
    options.transport.clock = clock;
    rns = std::make_unique<Reticulum>(options);
  }
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<Reticulum> rns;
};

// Joins two nodes with a fresh memory pair; returns (a's end, b's end).
inline std::pair<std::shared_ptr<MemoryInterface>, std::shared_ptr<MemoryInterface>> connect(Node& a, Node& b) {
  auto [left, right] = MemoryInterface::pair("to b", "to a");
  a.rns->add_interface(left);
  b.rns->add_interface(right);
  return {left, right};
}

}  // namespace reticulum::testing
