// The HTTP front end's request handler: takes a connection whose request
// head has arrived, reads the body, turns a GET or POST into a request
// record, has it answered by the FrontEnd's dispatcher, and writes the answer
// back; anything else gets the server's own error answer. Every answer is
// logged as "[Gateway] " lines on the console.
//
// Thread-safety: one handler serves many connections at once, one per
// worker thread; it holds no state that changes after construction. The
// console and error sinks are called from every worker and must be safe for
// that (the defaults write whole lines to stdout and stderr).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "http/front_end.h"
#include "http/head_reader.h"
#include "http/http_head.h"
#include "http/socket.h"

namespace moorlet {

using LineSink = std::function<void(const std::string& line)>;

struct ServerOptions {
  // The whole request (head and body) must arrive within this time, so that
  // a client that stalls is cut off instead of holding its buffer for ever.
  std::chrono::milliseconds receive_timeout{5000};
  // Writing an answer fails when the client takes nothing for this long.
  std::chrono::milliseconds send_timeout{30000};
  // Console lines ("[Gateway] ..."); standard output when empty.
  LineSink console;
  // Reports of broken connections; standard error when empty.
  LineSink errors;
  // Requests answered at once. A personal tool rarely has more than a few
  // browser tabs and mesh peers waiting; a page fetch or a mesh exchange
  // holds its worker for seconds, so leave room for several.
  size_t workers = 16;
  // Connections held open at once, from accept to close (those whose request
  // is still arriving and those waiting for or held by a worker). Beyond it,
  // new connections wait in the listen backlog. Bounds descriptors and
  // memory under a flood.
  size_t max_connections = 128;
};

class GatewayHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // `port` is the listening port, named in the default gateway_host.
  // `check_host`: refuse requests whose Host header is not a loopback name
  // (set while listening on loopback, where only this machine's browser
  // should reach the interface and a foreign Host means DNS rebinding).
  GatewayHandler(FrontEnd front_end, int port, bool check_host, ServerOptions options);
  GatewayHandler(const GatewayHandler&) = delete;
  GatewayHandler& operator=(const GatewayHandler&) = delete;

  const ServerOptions& options() const { return options_; }

  // Serves a connection whose head `reader` has decided (complete or
  // refused) until it is closed: reads the body by `deadline`, answers and
  // closes. `peer` is the client's address, for reports. Never throws: a
  // connection that breaks or stalls is reported on the error sink.
  void serve(Socket client, const SocketAddress& peer, HeadReader reader, Clock::time_point deadline);

  // Reports on the error sink a connection from `peer` that ended before its
  // head was complete.
  void report(const std::string& peer, const std::string& text);

  // The bytes of an answer, head first.
  struct Answer {
    std::string head;
    std::string body;
  };

  // Answers one complete GET or POST request: builds the request record,
  // has it answered, and formats the response; any error becomes the 502
  // answer "Gateway error: {text}" and calls the FrontEnd's on_failure. Logs the
  // request's console line(s). Never throws.
  // `decoded_body`, when given, is the POST body's form values already
  // decoded (a multipart/form-data upload) and `body` is not read again.
  // REQUIRES: head.method is GET or POST; for POST, `body` is valid UTF-8
  // unless `decoded_body` is given.
  Answer forward(const RequestHead& head, std::string_view body,
                 FormValues* decoded_body = nullptr);

  // Prints "[Gateway] {text}" on the console.
  void log_message(std::string_view text);

 private:
  // The server's own error answer for `status`, logged as two lines: the
  // code, then the request line.
  Answer error_answer(int status, std::string_view message, const RequestHead& head);
  void failed();

  FrontEnd front_end_;
  int port_;
  bool check_host_;
  ServerOptions options_;
};

}  // namespace moorlet
