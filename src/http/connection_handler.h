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
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/front_end.h"
#include "http/head_reader.h"
#include "http/http_head.h"
#include "http/outgoing_answer.h"
#include "http/socket.h"

namespace moorlet {

using LineSink = std::function<void(const std::string& line)>;

// A browser opens about six connections to a server, a few tabs and its
// speculative connections add some; a machine with more than this many
// connections that are slow to send their request or to take their answer is
// not a browser. Connections whose request arrives whole and whose answer is
// taken at once are never counted, however many there are (a load test
// from this machine opens 64 and more).
inline constexpr size_t MAX_WAITING_PER_ADDRESS = 32;

// A request head comes in one packet or a few at network speed. One still
// arriving after this grace must have come at MIN_HEAD_RATE on average since
// the connection was taken, else it is dropped: a client that sends a byte
// now and then would otherwise keep its place for the whole receive_timeout.
inline constexpr std::chrono::milliseconds HEAD_GRACE{2000};
inline constexpr size_t MIN_HEAD_RATE = 1024;  // bytes per second

// Answers waiting for slow clients are held in memory (an export of a large
// library is 15 MB). Past this sum a further one that the client does not
// take at once is cut short, so that clients that ask and never read cannot
// fill the machine's memory.
inline constexpr size_t MAX_UNSENT_BYTES = 256 * 1024 * 1024;

// An answer must be taken within send_timeout plus its size at this rate
// (a slow mobile link), however it trickles: a client cannot hold its answer
// in memory for ever by taking a few bytes now and then.
inline constexpr size_t MIN_SEND_RATE = 16 * 1024;  // bytes per second

struct ServerOptions {
  // The whole request (head and body) must arrive within this time, so that
  // a client that stalls is cut off instead of holding its buffer for ever.
  std::chrono::milliseconds receive_timeout{5000};
  // Sending an answer fails when the client takes nothing for this long.
  std::chrono::milliseconds send_timeout{30000};
  // See HEAD_GRACE and MIN_HEAD_RATE.
  std::chrono::milliseconds head_grace = HEAD_GRACE;
  size_t min_head_rate = MIN_HEAD_RATE;
  // See MAX_WAITING_PER_ADDRESS.
  size_t max_waiting_per_address = MAX_WAITING_PER_ADDRESS;
  // See MAX_UNSENT_BYTES.
  size_t max_unsent_bytes = MAX_UNSENT_BYTES;
  // Console lines ("[Gateway] ..."); standard output when empty.
  LineSink console;
  // Reports of broken connections; standard error when empty.
  LineSink errors;
  // Requests answered at once. A personal tool rarely has more than a few
  // browser tabs and mesh peers waiting; a page fetch or a mesh exchange
  // holds its worker for seconds, so leave room for several.
  size_t workers = 16;
  // When every worker is busy (long requests, such as exports of a large
  // library, one from each of many clients), another is started so that a
  // quick request still finds a thread at once, up to this many in all.
  // They stay until the server stops.
  size_t max_workers = 64;
  // Connections held open at once, from accept to close (those whose request
  // is still arriving, those waiting for or held by a worker, and those
  // whose answer is still being sent). Beyond it, a new connection takes the
  // place of the head that has been arriving longest, or waits in the listen
  // backlog when there is none. Bounds descriptors and memory under a flood.
  size_t max_connections = 128;
};

class ConnectionHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // `port` is the listening port, named in the default gateway_host.
  // `check_host`: refuse requests whose Host header is not a loopback name
  // (set while listening on loopback, where only this machine's browser
  // should reach the interface and a foreign Host means DNS rebinding).
  ConnectionHandler(FrontEnd front_end, int port, bool check_host, ServerOptions options);
  ConnectionHandler(const ConnectionHandler&) = delete;
  ConnectionHandler& operator=(const ConnectionHandler&) = delete;

  const ServerOptions& options() const { return options_; }

  // Serves a connection whose head `reader` has decided (complete or
  // refused): reads the body by `deadline` and answers. `peer` is the
  // client's address, for reports. Returns the answer when the socket has
  // not taken all of it (or bytes after it are still to be read away), for
  // the caller to carry on with once the socket is ready; nothing when the
  // connection is done with and closed. Never throws: a connection that
  // breaks or stalls is reported on the error sink.
  std::optional<OutgoingAnswer> serve(Socket client, const SocketAddress& peer, HeadReader reader,
                                      Clock::time_point deadline);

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

  // The report of an answer to `head` that could not be sent whole.
  static std::string cut_short(const RequestHead& head, std::string_view why);
  static std::string cut_short(const std::string& request_line, std::string_view why);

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
