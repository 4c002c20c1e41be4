// A background thread that does one small piece of work at a fixed interval
// ("is a scheduled check due?") from its construction until it is stopped.
// Start-up owns each one and stops it at shutdown, so no look outlives the
// objects it uses.
//
// Thread-safe: stop() may be called from any thread, and more than once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace moorlet {

class PeriodicLook {
 public:
  // Starts the thread, which waits `interval`, calls `look`, and so on.
  // `look` must not throw (it runs where nobody could be told) and must be
  // safe to call on that thread. Throws std::system_error when the thread
  // cannot be made.
  PeriodicLook(std::chrono::milliseconds interval, std::function<void()> look);
  // stop()
  ~PeriodicLook();
  PeriodicLook(const PeriodicLook&) = delete;
  PeriodicLook& operator=(const PeriodicLook&) = delete;

  // Wakes the thread and waits for it to end; a look under way finishes
  // first. Later calls do nothing.
  void stop();

 private:
  void look_until_stopped();

  const std::chrono::milliseconds interval_;
  const std::function<void()> look_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // guarded by mutex_ once started; empty after stop()
};

}  // namespace moorlet
