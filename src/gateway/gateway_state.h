// The front end's process-wide state: where request records go (the local
// dispatcher in the main program, a mesh forwarder in the standalone
// gateway) and the mesh objects the standalone gateway keeps between
// requests.
//
// Thread-safety: `reticulum`, `destination`, `local_dispatch` and
// `forward_remote` are written once before the HTTP server thread starts and
// only read afterwards. `link` is tested and replaced under `link_lock`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "web/records.h"

namespace moorlet {

// The port the HTTP server listens on: 8080 until start-up has run the
// free-port search, then the port it chose. Written once, before the server
// thread starts.
inline int GATEWAY_PORT = 8080;

// Handles of mesh objects (the running stack, a destination, a link). The
// front end only stores and clears them; the mesh layer knows what they hold.
using MeshHandle = std::shared_ptr<void>;

using DispatchFunction = std::function<Response(const Request&)>;

struct GatewayState {
  MeshHandle reticulum;    // the running mesh stack, or empty
  MeshHandle destination;  // the remote instance (standalone gateway only)
  MeshHandle link;         // the cached link to it, or empty
  std::mutex link_lock;    // guards testing and replacing `link`
  // Set in the main program: records are answered here.
  DispatchFunction local_dispatch;
  // Set in the standalone gateway, taken when `local_dispatch` is empty:
  // sends the record over the mesh and returns the remote answer.
  DispatchFunction forward_remote;

  // Drops the cached link so that the next request establishes a new one.
  void clear_link();
};

// The one record the program's front end uses.
GatewayState& gateway_state();

// Raised by a forwarder that wants the front end to send its own error answer
// with this status and message, as is (the standalone gateway's time-outs).
// Unlike every other error, it keeps the cached link.
class ErrorAnswer : public std::runtime_error {
 public:
  ErrorAnswer(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace moorlet
