// One accepted browser connection: reads bounded by a deadline, writes that
// never wait, and a close that does not throw away the answer. Owned and
// used by one thread at a time.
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

  // Takes an accepted socket and the peer address accept() gave.
  ClientConnection(Socket socket, const SocketAddress& peer);
  // Takes whatever the client sent and nobody read, then closes: closing with
  // unread bytes would reset the connection and could destroy the answer
  // before the browser has read it.
  ~ClientConnection();
  ClientConnection(ClientConnection&&) noexcept = default;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Appends what arrives next to `buffer`. Returns false when the client has
  // closed its side. Throws ConnectionBroken on an error or when `deadline`
  // passes first.
  bool read_some(std::string& buffer, Clock::time_point deadline);

  // Sends as much of `head` then `body` as the socket takes now, without
  // waiting, as the connection's one answer: the tail may wait in the
  // socket until the connection closes. Returns the bytes sent (fewer than
  // both hold when the client reads slower than the server writes). Throws
  // ConnectionBroken.
  size_t send_some(std::string_view head, std::string_view body);

  // Ends the answer: the client reads its end while the server may still
  // read what the client sends.
  void end_answer();

  // Reads and throws away up to `left` bytes the client sends, without
  // waiting, and counts them off. Returns true when there is nothing more
  // to wait for: `left` is 0 or the client has closed its side. Throws
  // ConnectionBroken.
  bool discard_some(size_t& left);

  int fd() const { return socket_.fd(); }

  // "127.0.0.1:54321", for reports.
  std::string peer() const { return peer_.to_string(); }
  const SocketAddress& address() const { return peer_; }

 private:
  Socket socket_;
  SocketAddress peer_;
};

}  // namespace moorlet
