// A fixed pool of worker threads that runs the stack's application callbacks
// (request handlers, link and packet callbacks) away from the transport
// thread, so that a slow handler never holds up packet processing.
//
// Tasks run in FIFO order across the pool; several may run at once. A task
// that throws is logged and forgotten. stop() finishes the task each worker
// is running, drops the ones still queued and joins the threads.
//
// Thread-safety: post() and stop() may be called from any thread, including
// from inside a task (stop() from a task does not join its own thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace reticulum {

class Executor {
 public:
  explicit Executor(size_t threads);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues `task`; ignored after stop().
  void post(std::function<void()> task);
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace reticulum
