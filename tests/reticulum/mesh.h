// Helpers for tests that run whole stacks: a clock tests can move forward,
// the bounded wait of support/wait.h, and a small mesh of stacks joined by memory interfaces.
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
#include "support/wait.h"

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

using moorlet::testing::wait_until;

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

// Waits until `node` has taken in `packets` packets in all (what the far
// ends of its interfaces sent it) and has handled every one, with nothing
// left queued.
inline bool handled(Node& node, uint64_t packets) {
  return wait_until([&] { return node.rns->stats().packets_received >= packets && node.rns->transport().idle(); });
}

// Waits until `node` has run a whole housekeeping pass begun after this
// call, so its timers have seen the clock as it is now.
inline bool ticked(Node& node) {
  const uint64_t start = node.rns->transport().ticks();
  // The pass under way when this is called may have read the clock before.
  return wait_until([&] { return node.rns->transport().ticks() >= start + 2; });
}

// Joins two nodes with a fresh memory pair; returns (a's end, b's end).
inline std::pair<std::shared_ptr<MemoryInterface>, std::shared_ptr<MemoryInterface>> connect(Node& a, Node& b) {
  auto [left, right] = MemoryInterface::pair("to b", "to a");
  a.rns->add_interface(left);
  b.rns->add_interface(right);
  return {left, right};
}

}  // namespace reticulum::testing
