// The standalone remote gateway: the browser talks to the usual HTTP front
// end on this machine, and every request record it builds is sent over one
// cached mesh link to a remote Moorlet instance, whose answer comes back as
// the response record the front end writes out.
//
//   GatewayState state;
//   RemoteGateway gateway(state, stack, identity);
//   gateway.resolve_destination("0123...cdef");   // path and identity of the remote
//   auto server = gateway.listen();                // 127.0.0.1:8080, prints the two lines
//   server->start();
//
// The gateway proves its own identity on every link it opens, so that the
// remote instance can tell it from an anonymous peer and let it past the
// shared site list when its owner has allowed it.
//
// Thread-safety: resolve_destination() and listen() run once, on one thread,
// before serving starts. forward() and ensure_link() may then be called from
// any thread; the cached link lives in GatewayState under its `link_lock`, so
// concurrent requests share one link and never open two. Requests on one
// link are independent (each has its own receipt), so several browser
// requests may be under way on it at once.
#pragma once

#include <memory>
#include <string>

#include "gateway/gateway_state.h"
#include "http/connection_handler.h"
#include "http/http_server.h"
#include "mesh/peer_client.h"
#include "records/records.h"
#include "reticulum/destination.h"
#include "reticulum/identity.h"
#include "reticulum/link.h"
#include "reticulum/reticulum.h"

namespace moorlet {

// The gateway serves on this port only, with no free-port search: the user
// is told the address and a second gateway on the same machine is an error.
inline constexpr int REMOTE_GATEWAY_PORT = 8080;
// Loopback only: the gateway answers with the remote owner's pages, so no
// other machine may reach it.
inline constexpr const char* REMOTE_GATEWAY_HOST = "127.0.0.1";
// Seconds a forwarded request may take before the browser gets a 504.
inline constexpr double REQUEST_TIMEOUT = 60.0;

// Waits on the mesh, in seconds: each ends when the stack reports its event
// and at the latest after its bound.
struct RemoteGatewayOptions {
  std::string host = REMOTE_GATEWAY_HOST;
  int port = REMOTE_GATEWAY_PORT;  // 0: any free port (tests)
  double path_timeout = 15.0;
  double link_timeout = 15.0;
  double request_timeout = REQUEST_TIMEOUT;
  // The stack's own deadline for a request runs this much past
  // `request_timeout`, so that a remote that stays silent is reported as
  // timed out and a receipt that fails always means the request itself
  // failed (link closed, transfer broken).
  double receipt_grace = 5.0;
  // Progress lines; standard output (flushed per line) when empty.
  LineSink console;
};

class RemoteGateway {
 public:
  // `stack` is the running mesh stack; `identity` (with its private key) is
  // the one the gateway proves on its links. `state` must outlive the
  // gateway.
  RemoteGateway(GatewayState& state, std::shared_ptr<reticulum::Reticulum> stack,
                reticulum::Identity identity, RemoteGatewayOptions options = {});
  RemoteGateway(const RemoteGateway&) = delete;
  RemoteGateway& operator=(const RemoteGateway&) = delete;

  // Finds the remote instance: requests a path when none is known and waits
  // for it ("Requesting path to <hash>..."), recalls its identity and keeps
  // the outbound destination; prints "Resolved destination: <hash>". Any
  // "<" and ">" in `dest_hash_hex` are left out. Throws InvalidValue when
  // the rest is not 32 hex digits,
  // ConnectionFailure "Could not find path to <hash>" when no path came in
  // time, "Could not recall identity for <hash>" when the stack knows a path
  // but no key, and "<hash> is not a Moorlet instance" when the key does not
  // give that hash for a Moorlet server.
  void resolve_destination(const std::string& dest_hash_hex);

  // Binds the HTTP server (not yet serving), whose requests go to forward()
  // and whose failures drop the cached link, and prints the two lines naming
  // the browser address.
  // Throws std::system_error when the port cannot be bound.
  // REQUIRES: resolve_destination() has succeeded.
  std::unique_ptr<HttpServer> listen();

  // The cached link when it is active; otherwise opens a new one ("Establishing
  // link..."), waits for it, identifies on it and caches it ("Link
  // established"). Throws ConnectionFailure "Link establishment failed",
  // leaving the cache as it was.
  // REQUIRES: resolve_destination() has succeeded.
  std::shared_ptr<reticulum::Link> ensure_link();

  // Answers `record` through the remote instance. Throws ErrorAnswer 504
  // "Request to Moorlet server failed" when the request failed and "Request
  // to Moorlet server timed out" when no answer came in time (both keep the
  // cached link); anything else thrown (ConnectionFailure, InvalidValue for
  // a malformed answer) leads the front end to drop the link and answer 502.
  Response forward(const Request& record);

 private:
  void say(const std::string& line) const;

  GatewayState& state_;
  PeerClient peer_;
  reticulum::Identity identity_;
  RemoteGatewayOptions options_;
  std::shared_ptr<reticulum::Destination> destination_;  // set once by resolve_destination
};

}  // namespace moorlet
