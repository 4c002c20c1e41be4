// One accepted browser connection: reads bounded by a deadline, writes that
// go out whole or fail, and a close that does not throw away the answer.
// Owned and used by the serving thread only.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/socket.h"

namespace moorlet {

// The client went away, reset the connection or stopped reading or sending
// for too long. The message says which.
class ConnectionBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ClientConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes an accepted socket and the peer address accept() gave. Writes that
  // make no progress for the socket's send timeout fail; accepted sockets
  // inherit it from the listening socket (see HttpServer).
  ClientConnection(Socket socket, const SocketAddress& peer);
  // Takes whatever the client sent and nobody read, then closes: closing with
  // unread bytes would reset the connection and could destroy the answer
  // before the browser has read it.
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Appends what arrives next to `buffer`. Returns false when the client has
  // closed its side. Throws ConnectionBroken on an error or when `deadline`
  // passes first.
  bool read_some(std::string& buffer, Clock::time_point deadline);

  // Sends `head` then `body`, all of both, as the connection's one answer:
  // the tail may wait in the socket until the connection closes. Throws
  // ConnectionBroken.
  void write_all(std::string_view head, std::string_view body);

  // "127.0.0.1:54321", for reports.
  std::string peer() const { return peer_.to_string(); }

 private:
  Socket socket_;
  SocketAddress peer_;
};

}  // namespace moorlet
