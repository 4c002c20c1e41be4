// Request receipts (see request_receipt.h).
#include "reticulum/request_receipt.h"

#include <chrono>

namespace reticulum {

// Keeps the state of one request behind a mutex, so that a waiting thread and the stack can share
// it. The state starts at SENT, may pass through RECEIVING, and ends at READY or FAILED, whichever
// conclude method gets there first. That method wakes waiters and hands the callback back to its
// caller instead of running it, so that no callback runs under the receipt's mutex.
std::shared_ptr<RequestReceipt> RequestReceipt::failed() {
  auto receipt = std::make_shared<RequestReceipt>(Bytes{}, 0);
  receipt->conclude_failed();
  return receipt;
}

RequestReceipt::Status RequestReceipt::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::optional<Value> RequestReceipt::response() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

double RequestReceipt::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

bool RequestReceipt::concluded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_ == Status::READY || status_ == Status::FAILED;
}

bool RequestReceipt::wait(double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so a concluded receipt returns at once, and a
  // spurious wake-up goes back to waiting.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this] { return status_ == Status::READY || status_ == Status::FAILED; });
}

void RequestReceipt::set_concluded_callback(Callback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Conclusion copies whatever is stored here at that moment; a callback set later is not returned
  // by either conclude method.
  callback_ = std::move(callback);
}

void RequestReceipt::mark_receiving() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only SENT advances, so a late call cannot reopen a concluded request.
  if (status_ == Status::SENT) status_ = Status::RECEIVING;
}

void RequestReceipt::set_progress(double progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ignored until mark_receiving() has run, and after conclusion, so READY keeps its 1.0.
  if (status_ == Status::RECEIVING) progress_ = progress;
}

RequestReceipt::Callback RequestReceipt::conclude_ready(Value response) {
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A response racing a time-out gets nullptr here if it comes second, so the callback is handed
    // out at most once.
    if (status_ == Status::READY || status_ == Status::FAILED) return nullptr;
    status_ = Status::READY;
    response_ = std::move(response);
    progress_ = 1.0;
    callback = callback_;
  }
  changed_.notify_all();
  return callback;
}

RequestReceipt::Callback RequestReceipt::conclude_failed() {
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == Status::READY || status_ == Status::FAILED) return nullptr;
    status_ = Status::FAILED;
    callback = callback_;
  }
  changed_.notify_all();
  return callback;
}

}  // namespace reticulum
