// An answer on its way to a client: the bytes the socket has not taken yet,
// sent as it takes them without ever waiting, so that a client that reads
// slowly or not at all holds no thread. The server parks it in its epoll set
// until the socket can take more and lets any worker carry on with it.
//
// After the answer, the rest of a request body the server refused unread may
// be read and thrown away: a connection closed with unread bytes is reset,
// and the reset can destroy the answer before the client has read it.
//
// Thread-safety: used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "http/client_connection.h"

namespace moorlet {

class OutgoingAnswer {
 public:
  OutgoingAnswer(ClientConnection connection, std::string head, std::string body);

  // The request line (as printed on the console) that names the answer in
  // reports.
  void set_request_line(std::string request_line) { request_line_ = std::move(request_line); }

  // Once the answer is sent, reads and throws away up to `bytes` more that
  // the client sends.
  void discard_after(size_t bytes) { discard_ = bytes; }

  enum class Progress {
    DONE,         // all sent (and discarded); destroying the answer closes
    WANTS_WRITE,  // the socket is full: wait until it can take more
    WANTS_READ,   // the answer is out; wait for the client's further bytes
  };
  // Sends what the socket takes now, then reads what is to be thrown away.
  // Never waits. Throws ConnectionBroken.
  Progress advance();

  // Bytes still to be sent or thrown away; advance() made progress when
  // this went down.
  size_t pending() const { return head_.size() + body_.size() - sent_ + discard_; }
  // Bytes of the answer held in memory until it is sent.
  size_t held() const { return head_.size() + body_.size(); }
  // True once every byte of the answer is in the socket.
  bool sent() const { return sent_ == head_.size() + body_.size(); }
  const std::string& request_line() const { return request_line_; }
  const ClientConnection& connection() const { return connection_; }

 private:
  ClientConnection connection_;
  std::string head_;
  std::string body_;
  size_t sent_ = 0;
  size_t discard_ = 0;
  bool ended_ = false;  // the answer's end has been sent
  std::string request_line_;
};

}  // namespace moorlet
