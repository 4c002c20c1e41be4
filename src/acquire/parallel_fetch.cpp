// Parallel work on web addresses (see parallel_fetch.h). The calling thread
// is the coordinator: it decides which entry starts next, hands it to a
// worker, and settles finished entries in entry order. Workers only run the
// work; they never touch what settle touches, so the order and the
// transactions of the settle calls are exactly those of a plain loop.
//
// All shared state lives under one mutex. Workers signal the coordinator
// after each entry; the coordinator signals workers when it queues one. The
// coordinator calls settle and cancelled without the lock, so workers keep
// working meanwhile.
#include "acquire/parallel_fetch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace moorlet {

namespace {

// How far past the settle point work may run, in multiples of in_flight: up
// to in_flight entries at work and about as many finished ones waiting for
// an earlier slow entry. More would only hold more results in memory.
constexpr std::size_t WINDOW_FACTOR = 2;

enum class Stage { WAITING, WORKING, DONE };

struct Slot {
  Stage stage = Stage::WAITING;
  bool host_known = false;
  std::string host;
  std::exception_ptr error;
};

// The state the coordinator and the workers share, and the workers.
// Destruction stops the workers and waits for any work still running.
class Crew {
 public:
  Crew(std::size_t count, const ParallelTasks& tasks, ParallelLimits limits)
      : slots_(count),
        in_flight_limit_(std::max<std::size_t>(limits.in_flight, 1)),
        per_host_limit_(std::max<std::size_t>(limits.per_host, 1)),
        window_(in_flight_limit_ * WINDOW_FACTOR),
        tasks_(tasks) {
    const std::size_t workers = std::min(in_flight_limit_, count);
    workers_.reserve(workers);
    // A thread that cannot start throws here; the destructor does not run,
    // so stop the ones already started by hand.
    try {
      for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  ~Crew() { stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Starts what the limits allow, among entries from `next` on, lowest index
  // first. An entry whose host cannot be told settles at once, without work.
  void start(std::size_t next) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t end = std::min(slots_.size(), next + window_);
    for (std::size_t i = next; i < end && running_ < in_flight_limit_; ++i) {
      Slot& slot = slots_[i];
      if (slot.stage != Stage::WAITING) continue;
      if (!slot.host_known && !slot.error) {
        try {
          slot.host = tasks_.host_of(i);
          slot.host_known = true;
        } catch (...) {
          slot.error = std::current_exception();
        }
      }
      if (slot.error) {
        slot.stage = Stage::DONE;
        continue;
      }
      std::size_t& host_running = per_host_[slot.host];
      if (host_running >= per_host_limit_) continue;
      ++host_running;
      ++running_;
      slot.stage = Stage::WORKING;
      queue_.push_back(i);
      work_ready_.notify_one();
    }
  }

  // Waits until entry `i` has settled or, when it has not started, until some
  // work ends (which may free a place for it). True when `i` has settled.
  bool wait_for(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slots_[i].stage == Stage::DONE) return true;
    if (slots_[i].stage == Stage::WAITING && running_ == 0) return false;  // nothing to wait for
    const std::size_t seen = finished_;
    work_done_.wait(lock, [&] { return slots_[i].stage == Stage::DONE || finished_ != seen; });
    return slots_[i].stage == Stage::DONE;
  }

  bool started(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[i].stage != Stage::WAITING;
  }

  std::exception_ptr error_of(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(slots_[i].error, nullptr);
  }

 private:
  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        i = queue_.front();
        queue_.pop_front();
      }
      std::exception_ptr error;
      try {
        tasks_.work(i);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[i];
        slot.error = error;
        slot.stage = Stage::DONE;
        --running_;
        if (--per_host_[slot.host] == 0) per_host_.erase(slot.host);
        ++finished_;
      }
      work_done_.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    workers_.clear();  // joins; work under way runs to its end first
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;  // queue_ has an entry, or stopping_
  std::condition_variable work_done_;   // finished_ moved on
  std::vector<Slot> slots_;
  std::deque<std::size_t> queue_;                // started, waiting for a worker
  std::map<std::string, std::size_t> per_host_;  // entries at work per host
  std::size_t running_ = 0;                      // queued or at work
  std::size_t finished_ = 0;                     // entries whose work ended so far
  bool stopping_ = false;
  const std::size_t in_flight_limit_, per_host_limit_, window_;
  const ParallelTasks& tasks_;
  std::vector<std::jthread> workers_;  // last: joined before the state goes
};

}  // namespace

void run_in_parallel(std::size_t count, const ParallelTasks& tasks, ParallelLimits limits) {
  if (count == 0) return;
  Crew crew(count, tasks, limits);
  bool stopped = false;
  for (std::size_t next = 0; next < count;) {
    if (!stopped && tasks.cancelled && tasks.cancelled()) stopped = true;
    if (!stopped) crew.start(next);
    if (!crew.wait_for(next)) {
      // Not started. After a cancel it never will be; otherwise its host is
      // busy with later entries and a place frees up once one of them ends.
      if (stopped && !crew.started(next)) ++next;
      continue;
    }
    // Its place in the window and among the workers is free now: fill it
    // before settling, so the workers are not idle meanwhile.
    if (!stopped) crew.start(next + 1);
    tasks.settle(next, crew.error_of(next));
    ++next;
  }
}

}  // namespace moorlet
