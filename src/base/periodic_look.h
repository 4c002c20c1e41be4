// A background thread that does one small piece of work again and again
// ("is a scheduled check due?", "are rows queued?") from its construction
// until it is stopped, waiting between two looks as long as the last one
// asked.
// Start-up owns each one and stops it at shutdown, so no look outlives the
// objects it uses.
//
// Thread-safe: stop() may be called from any thread, and more than once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace moorlet {

class PeriodicLook {
 public:
  // What one look does; it returns how long to wait before the next one.
  // It must not throw (it runs where nobody could be told).
  using Look = std::function<std::chrono::milliseconds()>;

  // Starts the thread, which waits `first_wait`, calls `look`, waits what
  // it returned, and so on. Throws std::system_error when the thread cannot
  // be made.
  PeriodicLook(std::chrono::milliseconds first_wait, Look look);

  // A look that always waits `interval`: `look` (which must not throw)
  // every `interval`, the first one `interval` after the start.
  static std::unique_ptr<PeriodicLook> every(std::chrono::milliseconds interval, std::function<void()> look);
  // stop()
  ~PeriodicLook();
  PeriodicLook(const PeriodicLook&) = delete;
  PeriodicLook& operator=(const PeriodicLook&) = delete;

  // Wakes the thread and waits for it to end; a look under way finishes
  // first. Later calls do nothing.
  void stop();

 private:
  void look_until_stopped();

  const std::chrono::milliseconds first_wait_;
  const Look look_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // guarded by mutex_ once started; empty after stop()
};

}  // namespace moorlet
