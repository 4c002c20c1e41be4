// The requester's handle on one request sent over a link.
//
//   SENT       the request went out (as a packet or as a resource)
//   RECEIVING  the response is arriving as a resource; progress() moves
//   READY      the response arrived and matched the request id
//   FAILED     time-out, link closed, or the response transfer failed
//
// DELIVERED exists for callers that test for it, but this stack never
// enters it: a request has ended only when its response is in or it has
// failed, so a caller that stops waiting at DELIVERED would read no response.
//
// The time-out runs from sending until the response starts to arrive; from
// then on the response transfer's own time-outs apply.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "reticulum/bytes.h"
#include "reticulum/msgpack.h"

namespace reticulum {

class RequestReceipt {
 public:
  enum class Status { FAILED, SENT, DELIVERED, RECEIVING, READY };
  using Callback = std::function<void(const RequestReceipt&)>;

  RequestReceipt(Bytes request_id, double deadline) : request_id_(std::move(request_id)), deadline_(deadline) {}
  // A receipt that has failed already (for requests on a closed link).
  static std::shared_ptr<RequestReceipt> failed();

  const Bytes& request_id() const { return request_id_; }
  Status status() const;
  // The response value once READY.
  std::optional<Value> response() const;
  // 0.0 .. 1.0 while RECEIVING, 1.0 when READY.
  double progress() const;
  bool concluded() const;
  // Blocks until READY or FAILED or `seconds` have passed; returns concluded().
  bool wait(double seconds) const;

  // Run on a stack worker thread when the request concludes.
  void set_concluded_callback(Callback callback);

  // Used by the stack (the link that owns the request, under its lock).
  double deadline() const { return deadline_; }
  void set_deadline(double deadline) { deadline_ = deadline; }
  void mark_receiving();
  void set_progress(double progress);
  // Return the callback to run (outside any lock), if the state changed.
  Callback conclude_ready(Value response);
  Callback conclude_failed();

 private:
  const Bytes request_id_;
  double deadline_;  // clock time; applies while SENT (guarded by the stack's lock)
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Status status_ = Status::SENT;
  std::optional<Value> response_;
  double progress_ = 0;
  Callback callback_;
};

}  // namespace reticulum
