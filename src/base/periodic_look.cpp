// The periodic look (see periodic_look.h).
#include "base/periodic_look.h"

#include <utility>

namespace moorlet {

PeriodicLook::PeriodicLook(std::chrono::milliseconds first_wait, Look look)
    : first_wait_(first_wait), look_(std::move(look)), thread_([this] { look_until_stopped(); }) {}

std::unique_ptr<PeriodicLook> PeriodicLook::every(std::chrono::milliseconds interval, std::function<void()> look) {
  return std::make_unique<PeriodicLook>(interval, [interval, look = std::move(look)] {
    look();
    return interval;
  });
}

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
  std::chrono::milliseconds wait = first_wait_;
  for (;;) {
    if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
    lock.unlock();
    wait = look_();
    lock.lock();
  }
}

}  // namespace moorlet
