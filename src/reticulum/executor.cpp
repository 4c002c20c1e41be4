// Worker pool for application callbacks (see executor.h).
#include "reticulum/executor.h"

#include <exception>

#include "reticulum/log.h"

namespace reticulum {

// Each worker loops in run(), sleeping on wake_ until post() queues a task or stop() sets
// stopping_. mutex_ guards the queue, the flag and the thread list, and is released while a task
// runs.
Executor::Executor(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

Executor::~Executor() { stop(); }

void Executor::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Executor::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    // Taking the threads out under the lock gives each one to a single stop() call, so the
    // destructor's call after an explicit stop() finds nothing left to join.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void Executor::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log(LogLevel::ERROR, std::string("mesh callback failed: ") + e.what());
    } catch (...) {
      log(LogLevel::ERROR, "mesh callback failed");
    }
  }
}

}  // namespace reticulum
