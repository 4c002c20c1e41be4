// The HTTP server of the front end: a listening TCP socket, one accept loop
// that reads request heads from every open connection at once, and a pool of
// workers that answer complete requests concurrently. A slow request (a page
// fetch, a mesh exchange) holds only its own worker; a client that sends
// slowly or nothing holds no worker at all. HTTP/1.0 only; every connection
// is closed after its answer.
//
// Thread-safety: construct on one thread; start() once; stop() and
// shut_down() may be called from any thread but the server's own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/front_end.h"
#include "http/gateway_handler.h"
#include "http/socket.h"
#include "http/worker_pool.h"

namespace moorlet {

class HttpServer {
 public:
  // Opens the listening socket on `host`:`port` (port 0: any free port), with
  // address reuse so that a restart finds its port free at once. Requests go
  // to `front_end`. While the address is a loopback one, requests naming a
  // foreign Host are refused.
  // Throws InvalidValue for an unusable host and std::system_error when the
  // port cannot be bound or listened on.
  HttpServer(const std::string& host, int port, FrontEnd front_end, ServerOptions options = {});
  // stop().
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the server listens on.
  int port() const { return port_; }
  bool loopback() const { return loopback_; }

  // Serves on threads of its own (the accept loop and the workers) until
  // stop(). REQUIRES: start() has not run.
  void start();

  // Stops accepting at once: the listening socket is closed, so new
  // connections are refused, and connections whose request has not fully
  // arrived are dropped. Requests already received are still answered.
  // Waits up to `grace` for them; returns true when every one was answered
  // in that time. Idempotent.
  bool shut_down(std::chrono::milliseconds grace);

  // shut_down() without a bound, then joins every thread.
  void stop();

 private:
  class AcceptLoop;

  void accept_loop();
  // One connection fewer is open.
  void closed_one();

  Socket listener_;
  int port_ = 0;
  bool loopback_ = false;
  std::shared_ptr<GatewayHandler> handler_;
  Socket wake_;  // an eventfd: the accept loop's poll() returns when it is written
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t open_ = 0;  // connections from accept to close
  std::unique_ptr<WorkerPool> workers_;
  std::thread acceptor_;
};

}  // namespace moorlet
