// One HDLC-framed packet stream over a connected socket: the common engine of
// the TCP client interface and of each client of the TCP server interface.
//
// run() pumps the socket on the calling thread (reading, deframing, writing
// queued frames) until the peer closes, the socket fails or close() is
// called. send() only queues, so a slow peer never blocks the caller; the
// queue is bounded and packets beyond the bound are dropped, which the
// protocol's own retransmissions absorb.
//
// Thread-safety: send() and close() may be called from any thread; run() is
// called once, by the thread that owns the stream.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "reticulum/bytes.h"
#include "reticulum/socket.h"

namespace reticulum {

class HdlcStream {
 public:
  // Frames waiting to be written beyond this many bytes are dropped.
  static constexpr size_t MAX_QUEUED = 1 << 20;

  // REQUIRES: `socket` is a connected stream socket.
  explicit HdlcStream(UniqueFd socket);
  HdlcStream(const HdlcStream&) = delete;
  HdlcStream& operator=(const HdlcStream&) = delete;

  // Returns when the stream has ended; `why` then holds a short reason such
  // as "closed by peer". Calls on_packet for each received packet.
  void run(const std::function<void(Bytes)>& on_packet, std::string* why = nullptr);
  // Queues one packet. False when the stream has ended or the queue is full.
  bool send(const Bytes& packet);
  // Ends run() soon. Idempotent.
  void close();

 private:
  UniqueFd socket_;
  Waker waker_;
  std::mutex mutex_;
  Bytes outgoing_;        // framed bytes not yet written, guarded by mutex_
  bool closed_ = false;   // guarded by mutex_
};

}  // namespace reticulum
