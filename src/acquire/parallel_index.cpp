// Parallel indexing (see parallel_index.h). The calling thread is the
// coordinator: it decides which entry is fetched next, hands it to a worker,
// and stores finished pages in entry order. Workers only run the fetch half;
// they never touch the database, so the store order, the transactions and
// the callbacks are exactly those of a loop over index_url.
//
// All shared state lives under one mutex. Workers signal the coordinator
// after each fetch; the coordinator signals workers when it queues one. The
// coordinator calls on_done and cancelled, and stores, without the lock, so
// workers keep fetching meanwhile.
#include "acquire/parallel_index.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "acquire/clean_url.h"
#include "acquire/fetched_page.h"
#include "acquire/indexer.h"
#include "acquire/url.h"

namespace moorlet {

namespace {

// How far past the store point fetching may run, in multiples of in_flight:
// up to in_flight pages fetching and about as many finished ones waiting for
// an earlier slow entry. More would only hold more pages in memory.
constexpr std::size_t WINDOW_FACTOR = 2;

enum class Stage { WAITING, FETCHING, DONE };

struct Slot {
  Stage stage = Stage::WAITING;
  std::string url;   // canonical, once known
  std::string host;  // of the canonical URL
  std::optional<FetchedPage> page;
  std::exception_ptr error;
};

// The state the coordinator and the workers share, and the workers.
// Destruction stops the workers and waits for any fetch still running.
class FetchCrew {
 public:
  FetchCrew(std::span<const IndexEntry> entries, ParallelLimits limits)
      : slots_(entries.size()),
        in_flight_limit_(std::max<std::size_t>(limits.in_flight, 1)),
        per_host_limit_(std::max<std::size_t>(limits.per_host, 1)),
        window_(in_flight_limit_ * WINDOW_FACTOR),
        entries_(entries) {
    const std::size_t workers = std::min(in_flight_limit_, entries.size());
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

  ~FetchCrew() { stop(); }
  FetchCrew(const FetchCrew&) = delete;
  FetchCrew& operator=(const FetchCrew&) = delete;

  // Starts what the limits allow, among entries from `next` on, lowest index
  // first. An entry whose URL has no canonical form settles at once, as
  // index_url would have failed before fetching. Called by the coordinator.
  void start_fetches(std::size_t next) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t end = std::min(slots_.size(), next + window_);
    for (std::size_t i = next; i < end && running_ < in_flight_limit_; ++i) {
      Slot& slot = slots_[i];
      if (slot.stage != Stage::WAITING) continue;
      if (slot.url.empty() && !slot.error) canonicalise(slot, entries_[i].url);
      if (slot.error) {
        slot.stage = Stage::DONE;
        continue;
      }
      std::size_t& host_running = per_host_[slot.host];
      if (host_running >= per_host_limit_) continue;
      ++host_running;
      ++running_;
      slot.stage = Stage::FETCHING;
      queue_.push_back(i);
      work_ready_.notify_one();
    }
  }

  // Waits until entry `i` has settled or, when it has not started, until some
  // fetch ends (which may free a place for it). True when `i` has settled.
  bool wait_for(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slots_[i].stage == Stage::DONE) return true;
    if (slots_[i].stage == Stage::WAITING && running_ == 0) return false;  // nothing to wait for
    const std::size_t seen = finished_;
    fetch_done_.wait(lock, [&] { return slots_[i].stage == Stage::DONE || finished_ != seen; });
    return slots_[i].stage == Stage::DONE;
  }

  bool started(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[i].stage != Stage::WAITING;
  }

  // Takes the settled entry `i` out, leaving nothing of it behind.
  Slot take(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot taken = std::move(slots_[i]);
    slots_[i].page.reset();  // the slot keeps nothing of a stored page
    return taken;
  }

 private:
  static void canonicalise(Slot& slot, const std::string& raw_url) {
    try {
      slot.url = clean_url(raw_url);
      const UrlParts parts = split_url(slot.url);
      slot.host = split_host_port(parts.netloc, slot.url).host;
    } catch (...) {
      slot.error = std::current_exception();
    }
  }

  void work() {
    for (;;) {
      std::size_t i;
      std::string url;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        i = queue_.front();
        queue_.pop_front();
        url = slots_[i].url;
      }
      std::optional<FetchedPage> page;
      std::exception_ptr error;
      try {
        page = fetch_for_index(url);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[i];
        slot.page = std::move(page);
        slot.error = error;
        slot.stage = Stage::DONE;
        --running_;
        if (--per_host_[slot.host] == 0) per_host_.erase(slot.host);
        ++finished_;
      }
      fetch_done_.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    workers_.clear();  // joins; a fetch under way runs to its end first
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;  // queue_ has an entry, or stopping_
  std::condition_variable fetch_done_;  // finished_ moved on
  std::vector<Slot> slots_;
  std::deque<std::size_t> queue_;             // started, waiting for a worker
  std::map<std::string, std::size_t> per_host_;  // fetches running per host
  std::size_t running_ = 0;                   // queued or fetching
  std::size_t finished_ = 0;                  // fetches ended so far
  bool stopping_ = false;
  const std::size_t in_flight_limit_, per_host_limit_, window_;
  std::span<const IndexEntry> entries_;
  std::vector<std::jthread> workers_;  // last: joined before the state goes
};

}  // namespace

void index_urls(std::span<const IndexEntry> entries, const IndexDone& on_done,
                const std::function<bool()>& cancelled, ParallelLimits limits) {
  if (entries.empty()) return;
  FetchCrew crew(entries, limits);
  bool stopped = false;
  for (std::size_t next = 0; next < entries.size();) {
    if (!stopped && cancelled && cancelled()) stopped = true;
    if (!stopped) crew.start_fetches(next);
    if (!crew.wait_for(next)) {
      // Not started. After a cancel it never will be; otherwise its host is
      // busy with later entries and a place frees up once one of them ends.
      if (stopped && !crew.started(next)) ++next;
      continue;
    }
    Slot slot = crew.take(next);
    // Its place in the window and among the fetches is free now: fill it
    // before storing, so the workers are not idle while the page is written.
    if (!stopped) crew.start_fetches(next + 1);
    IndexOutcome outcome;
    outcome.error = slot.error;
    if (!outcome.error) {
      try {
        outcome.title = store_fetched_page(slot.url, *slot.page, entries[next].note,
                                           entries[next].reticulum_dest);
      } catch (...) {
        outcome.error = std::current_exception();
      }
    }
    slot = Slot{};  // the page is stored; let it go before the next one
    on_done(next, outcome);
    ++next;
  }
}

}  // namespace moorlet
