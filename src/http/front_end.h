// What the HTTP front end answers with. The main program points it at the
// local dispatcher; the standalone remote gateway at a forwarder that sends
// each record over the mesh. The front end itself knows neither.
//
// Thread-safety: a FrontEnd is filled in before its server starts and only
// read afterwards; both functions are called from every worker thread at
// once and must be safe for that.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "records/records.h"

namespace moorlet {

using DispatchFunction = std::function<Response(const Request&)>;

struct FrontEnd {
  // Answers one request record. Empty: every request gets a 502.
  DispatchFunction dispatch;
  // Called whenever a failure of `dispatch` or of writing its answer is
  // turned into the 502 "Gateway error" answer (the remote gateway drops its
  // cached link there). May be empty.
  std::function<void()> on_failure;
};

// Raised by a dispatcher that wants the front end to send its own error
// answer with this status and message, as is (the standalone gateway's
// time-outs). Unlike every other error, it does not count as a failure.
class ErrorAnswer : public std::runtime_error {
 public:
  ErrorAnswer(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace moorlet
