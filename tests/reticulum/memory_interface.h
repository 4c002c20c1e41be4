// An in-memory interface pair for tests: whatever one end sends, the other
// end delivers, synchronously on the sender's thread. Tests can drop packets
// selectively, cut the wire (a peer that vanished without a word), or inject
// raw bytes as if they had arrived.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "reticulum/interface.h"

namespace reticulum::testing {

class MemoryInterface : public Interface {
 public:
  using Filter = std::function<bool(const Bytes& packet)>;  // true: drop

  explicit MemoryInterface(std::string name) : name_(std::move(name)) {}

  static std::pair<std::shared_ptr<MemoryInterface>, std::shared_ptr<MemoryInterface>> pair(
      const std::string& a = "a", const std::string& b = "b") {
    auto left = std::make_shared<MemoryInterface>(a);
    auto right = std::make_shared<MemoryInterface>(b);
    left->peer_ = right;
    right->peer_ = left;
    return {left, right};
  }

  const std::string& name() const override { return name_; }
  void start() override {
    online_ = true;
    status_changed(true);
  }
  void stop() override { online_ = false; }
  bool online() const override { return online_; }
  void send(const Bytes& packet) override {
    ++sent_;
    if (!online_ || cut_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (drop_ && drop_(packet)) return;
    }
    if (auto peer = peer_.lock()) peer->inject(packet);
  }

  // Delivers `packet` as if it had arrived on this end.
  void inject(const Bytes& packet) {
    if (online_) deliver(packet);
  }
  // Packets for which `filter` returns true are lost on the way out.
  void set_drop_filter(Filter filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = std::move(filter);
  }
  // Stops carrying anything, without telling either side.
  void cut() { cut_ = true; }
  // Reports the medium going down or coming back, as a TCP client does
  // around a reconnect (packets still flow; only the report is simulated).
  void report_status(bool up) { status_changed(up); }
  size_t sent() const { return sent_; }

 private:
  std::string name_;
  std::weak_ptr<MemoryInterface> peer_;
  std::atomic<bool> online_{false};
  std::atomic<bool> cut_{false};
  std::atomic<size_t> sent_{0};
  std::mutex mutex_;
  Filter drop_;
};

}  // namespace reticulum::testing
