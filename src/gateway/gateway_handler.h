// The HTTP front end's request handler: reads one request from an accepted
// connection, turns a GET or POST into a request record, has it answered
// (by the local dispatcher or the mesh forwarder in GatewayState), and writes
// the answer back; anything else gets the server's own error answer. Every
// answer is logged as "[Gateway] " lines on the console.
//
// Thread-safety: a handler serves one connection at a time and belongs to the
// serving thread. The console and error sinks may be called from it at any
// time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "gateway/gateway_state.h"
#include "gateway/http_head.h"
#include "gateway/socket.h"

namespace moorlet {

using LineSink = std::function<void(const std::string& line)>;

struct ServerOptions {
  // The whole request (head and body) must arrive within this time, so that
  // a client that stalls cannot hold the single serving thread.
  std::chrono::milliseconds receive_timeout{5000};
  // Writing an answer fails when the client takes nothing for this long.
  std::chrono::milliseconds send_timeout{30000};
  // Console lines ("[Gateway] ..."); standard output when empty.
  LineSink console;
  // Reports of broken connections; standard error when empty.
  LineSink errors;
};

class GatewayHandler {
 public:
  // `port` is the listening port, named in the default gateway_host.
  // `check_host`: refuse requests whose Host header is not a loopback name
  // (set while listening on loopback, where only this machine's browser
  // should reach the interface and a foreign Host means DNS rebinding).
  GatewayHandler(GatewayState& state, int port, bool check_host, ServerOptions options);
  GatewayHandler(const GatewayHandler&) = delete;
  GatewayHandler& operator=(const GatewayHandler&) = delete;

  // Serves one connection from the first byte to close; `peer` is the
  // client's address, for reports. Never throws: a connection that breaks or
  // stalls is reported on the error sink.
  void handle(Socket client, const SocketAddress& peer);

  // The bytes of an answer, head first.
  struct Answer {
    std::string head;
    std::string body;
  };

  // Answers one complete GET or POST request: builds the request record,
  // has it answered, and formats the response; any error becomes the 502
  // answer "Gateway error: {text}" and clears the cached link. Logs the
  // request's console line(s). Never throws.
  // REQUIRES: head.method is GET or POST; for POST, `body` is valid UTF-8.
  Answer forward(const RequestHead& head, std::string_view body);

  // Prints "[Gateway] {text}" on the console.
  void log_message(std::string_view text);

 private:
  // The server's own error answer for `status`, logged as two lines: the
  // code, then the request line.
  Answer error_answer(int status, std::string_view message, const RequestHead& head);
  void report(const std::string& peer, const std::string& text);

  GatewayState& state_;
  int port_;
  bool check_host_;
  ServerOptions options_;
};

}  // namespace moorlet
