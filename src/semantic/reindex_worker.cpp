// The reindex worker (see reindex_worker.h).
#include "semantic/reindex_worker.h"

#include <cstddef>
#include <string>
#include <utility>

#include "semantic/reindex.h"
#include "storage/settings.h"

namespace moorlet {

namespace {

// Thrown from the progress callback to end a run that was asked to stop;
// reindex_all lets it out as it lets out a failed page.
struct StopAsked {};

}  // namespace

ReindexWorker::~ReindexWorker() { stop(); }

bool ReindexWorker::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || stopped_) return false;
  // The last run has ended (running_ is false), so this join is at once.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    running_ = false;
    throw;
  }
  return true;
}

bool ReindexWorker::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void ReindexWorker::wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return !running_; });
}

void ReindexWorker::ask_to_stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  stop_asked_ = true;
}

void ReindexWorker::stop() {
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    stop_asked_ = true;
    last = std::move(thread_);
  }
  if (last.joinable()) last.join();
}

void ReindexWorker::run() {
  try {
    reindex_all(nullptr, [this](std::size_t done, std::size_t total) {
      set_setting("reindex_progress", std::to_string(done) + "/" + std::to_string(total));
      if (stop_asked_) throw StopAsked{};
    });
  } catch (...) {
    // Background work has nobody to report to; what a failed or stopped
    // reindex leaves behind is repaired by the next one.
  }
  try {
    set_setting("reindex_progress", "");
  } catch (...) {
    // The database is gone or locked for good: the stale line is cleared by
    // the next reindex that ends.
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  finished_.notify_all();
}

}  // namespace moorlet
