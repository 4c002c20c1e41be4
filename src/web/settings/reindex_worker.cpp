// The reindex worker. Its state outlives every static destructor (it is
// never freed), because a detached worker may still be finishing while the
// process exits.
#include "web/settings/reindex_worker.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "semantic/reindex.h"
#include "storage/settings.h"

namespace moorlet {

namespace {

struct WorkerState {
  std::mutex mutex;
  std::condition_variable finished;  // signalled when `running` turns false
  bool running = false;              // guarded by mutex
};

WorkerState& state() {
  static WorkerState* const STATE = new WorkerState;
  return *STATE;
}

void run_reindex() {
  try {
    reindex_all(nullptr, [](std::size_t done, std::size_t total) {
      set_setting("reindex_progress", std::to_string(done) + "/" + std::to_string(total));
    });
  } catch (...) {
    // Background work has nobody to report to; what a failed reindex leaves
    // behind is repaired by the next one.
  }
  try {
    set_setting("reindex_progress", "");
  } catch (...) {
    // The database is gone or locked for good: the stale line is cleared by
    // the next reindex that ends.
  }
}

}  // namespace

bool start_reindex() {
  WorkerState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running) return false;
    s.running = true;
  }
  try {
    std::thread([] {
      run_reindex();
      WorkerState& done = state();
      {
        std::lock_guard<std::mutex> lock(done.mutex);
        done.running = false;
      }
      done.finished.notify_all();
    }).detach();
  } catch (...) {
    // No thread could be made: leave the worker idle so a later try can.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.running = false;
    throw;
  }
  return true;
}

bool reindex_running() {
  WorkerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.running;
}

void wait_for_reindex() {
  WorkerState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.finished.wait(lock, [&] { return !s.running; });
}

}  // namespace moorlet
