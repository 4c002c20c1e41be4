// The background reindex the semantic index page starts: at most one at a
// time per worker, and the program has one worker, which start-up builds
// (in its WebContext) and stops at shutdown. A run is reindex_all; it
// writes its progress ("{done}/{total}") to the setting `reindex_progress`
// after each saved page and empties it when it ends, however it ends. Its
// failures are swallowed: the page shows only that the progress line is
// gone and how many pages have embeddings.
//
// Thread-safe: every member may be called from any thread; the check and the
// start are one step under the worker's lock, so two requests at once (the
// HTTP thread and a mesh thread) start one run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace moorlet {

class ReindexWorker {
 public:
  ReindexWorker() = default;
  // stop()
  ~ReindexWorker();
  ReindexWorker(const ReindexWorker&) = delete;
  ReindexWorker& operator=(const ReindexWorker&) = delete;

  // Starts a run unless one is going or the worker was stopped. Returns
  // true when this call started it. Throws std::system_error when no thread
  // can be made (the worker stays idle, so a later call may try again).
  bool start();

  // True from start() until the run has emptied `reindex_progress` and is
  // about to end.
  bool running() const;

  // Blocks until no run is going.
  void wait() const;

  // Ends the worker without waiting: a run going on stops after the page it
  // is embedding (the pages before keep their new embeddings, as when a run
  // fails) and empties `reindex_progress`. Later starts are refused.
  void ask_to_stop();

  // ask_to_stop(), then waits until the run has ended.
  void stop();

 private:
  void run();

  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;  // signalled when running_ turns false
  bool running_ = false;                      // guarded by mutex_
  bool stopped_ = false;                      // guarded by mutex_
  std::atomic<bool> stop_asked_{false};       // read by the run between pages
  std::thread thread_;                        // guarded by mutex_; the last run, maybe ended
};

}  // namespace moorlet
