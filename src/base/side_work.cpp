// The side thread and its tasks (see side_work.h).
#include "base/side_work.h"

#include <utility>

namespace moorlet {

struct SideWorker::Job {
  enum class State { WAITING, RUNNING, DONE };

  explicit Job(std::function<void()> w) : work(std::move(w)) {}

  // True for the one caller that may run the work.
  bool claim() {
    std::lock_guard<std::mutex> hold(mutex);
    if (state != State::WAITING) return false;
    state = State::RUNNING;
    return true;
  }

  // Runs the work; REQUIRES: claim() returned true here.
  void run() {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      error = failure;
      state = State::DONE;
    }
    done.notify_all();
  }

  void wait_done() {
    std::unique_lock<std::mutex> hold(mutex);
    done.wait(hold, [this] { return state == State::DONE; });
  }

  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable done;
  State state = State::WAITING;
  std::exception_ptr error;
};

SideWorker::SideWorker() : thread_([this] { run(); }) {}

SideWorker::~SideWorker() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SideWorker::post(std::shared_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SideWorker::run() {
  while (true) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A job its owner has already taken back is skipped.
    if (job->claim()) job->run();
  }
}

SideTask::SideTask(SideWorker* worker, std::function<void()> work)
    : job_(std::make_shared<SideWorker::Job>(std::move(work))) {
  if (worker != nullptr) worker->post(job_);
}

SideTask::~SideTask() {
  try {
    wait();
  } catch (...) {
    // The caller is leaving on another error already, or never asked.
  }
}

void SideTask::wait() {
  if (waited_) return;
  waited_ = true;
  if (job_->claim()) {
    job_->run();
  } else {
    job_->wait_done();
  }
  if (job_->error) std::rethrow_exception(job_->error);
}

}  // namespace moorlet
