// The HTTP server of the front end: a listening TCP socket and a loop that
// accepts one connection at a time and hands it to a GatewayHandler. HTTP/1.0
// only; every connection is closed after its answer.
//
// Thread-safety: construct on one thread; serve on one thread (start() makes
// it); stop() may be called from any thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "gateway/gateway_handler.h"
#include "gateway/gateway_state.h"
#include "gateway/socket.h"

namespace moorlet {

class HttpServer {
 public:
  // Opens the listening socket on `host`:`port` (port 0: any free port), with
  // address reuse so that a restart finds its port free at once. Requests go
  // to `state`, which must outlive the server. While the address is a
  // loopback one, requests naming a foreign Host are refused.
  // Throws InvalidValue for an unusable host and std::system_error when the
  // port cannot be bound or listened on.
  HttpServer(const std::string& host, int port, GatewayState& state, ServerOptions options = {});
  // Stops serving (see stop()).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the server listens on.
  int port() const { return port_; }
  bool loopback() const { return loopback_; }

  // Serves on a thread of its own until stop().
  // REQUIRES: neither start() nor serve_forever() has run.
  void start();

  // Serves on the calling thread until stop() is called from another one.
  void serve_forever();

  // Ends serving once the connection in hand is answered and waits for the
  // thread start() made. Idempotent.
  void stop();

 private:
  Socket listener_;
  int port_ = 0;
  bool loopback_ = false;
  GatewayHandler handler_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace moorlet
