// A fixed set of threads that run submitted tasks in order of submission.
// The HTTP server hands each received request to one; the caller bounds how
// many tasks wait (the server admits no more connections than it can hold).
//
// Thread-safety: submit() and finish() may be called from any thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace moorlet {

class WorkerPool {
 public:
  // Starts `threads` workers (at least one).
  explicit WorkerPool(size_t threads);
  // finish(), then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; a free worker runs it. A task must not throw. Tasks
  // submitted after finish() are dropped.
  void submit(std::function<void()> task);

  // Lets the workers run what is queued, then end; joins them. Idempotent.
  void finish();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace moorlet
