// The periodic look (see periodic_look.h).
#include "base/periodic_look.h"

#include <utility>

namespace moorlet {

PeriodicLook::PeriodicLook(std::chrono::milliseconds interval, std::function<void()> look)
    : interval_(interval), look_(std::move(look)), thread_([this] { look_until_stopped(); }) {}

PeriodicLook::~PeriodicLook() { stop(); }

void PeriodicLook::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void PeriodicLook::look_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    lock.unlock();
    look_();
    lock.lock();
  }
}

}  // namespace moorlet
