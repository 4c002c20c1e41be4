// Work a request hands to another thread while it goes on with its own, for
// reads that need nothing of each other: the search page reads its link
// suggestions and friends' matches beside its ranking. On a machine with a
// processor to spare the two overlap. When the side thread is busy with
// another request's work, or there is none, the work runs on the
// requester's own thread the moment it asks for the result, so a request
// never waits behind another request's side work.
//
// Thread-safety: a SideWorker is shared by every thread; a SideTask belongs
// to the thread that made it.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace moorlet {

class SideWorker {
 public:
  // Starts the thread. Throws std::system_error when it cannot be made.
  SideWorker();
  // Stops the thread once the work under way is done. Work it has not begun
  // stays with its tasks, whose wait() runs it.
  ~SideWorker();
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  // One piece of work, shared by its task and the worker's queue; whoever
  // claims it first runs it.
  struct Job;

 private:
  friend class SideTask;
  void post(std::shared_ptr<Job> job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

class SideTask {
 public:
  // Hands `work` to `worker`; with no worker, wait() runs it.
  SideTask(SideWorker* worker, std::function<void()> work);
  // Waits as wait() does, dropping what the work threw: the work may use
  // the caller's locals, so it must be over before they go.
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Returns once the work has run, running it here if the worker has not
  // begun it; rethrows what it threw. Later calls return at once.
  void wait();

 private:
  std::shared_ptr<SideWorker::Job> job_;
  bool waited_ = false;
};

}  // namespace moorlet
