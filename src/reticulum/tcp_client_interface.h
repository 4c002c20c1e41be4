// An interface that keeps one TCP connection to a transport node, carrying
// HDLC-framed packets.
//
// start() returns at once; a background thread resolves the host, connects
// and, whenever the connection fails or drops, waits and tries again, the
// wait doubling from RECONNECT_MIN up to RECONNECT_MAX. A node that cannot be
// reached at start-up is therefore not an error: the stack runs on and the
// interface comes online when the node does. Each (re)connection and each
// drop is reported through the status callback.
//
// Thread-safety: send(), online() and stop() may be called from any thread.
// Packets are delivered on the interface's own thread.
// An interface must not be destroyed from inside one of its own callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "reticulum/hdlc_stream.h"
#include "reticulum/interface.h"
#include "reticulum/socket.h"

namespace reticulum {

class TcpClientInterface : public Interface {
 public:
  struct Timing {
    std::chrono::milliseconds connect_timeout{10'000};
    // Wait before the first retry after a failure or drop.
    std::chrono::milliseconds reconnect_min{2'000};
    // Cap of the doubling wait: a node that is down for long is still
    // retried about once a minute.
    std::chrono::milliseconds reconnect_max{60'000};
  };

  TcpClientInterface(std::string name, std::string host, uint16_t port, Timing timing);
  TcpClientInterface(std::string name, std::string host, uint16_t port)
      : TcpClientInterface(std::move(name), std::move(host), port, Timing{}) {}
  ~TcpClientInterface() override;
  TcpClientInterface(const TcpClientInterface&) = delete;
  TcpClientInterface& operator=(const TcpClientInterface&) = delete;

  const std::string& name() const override { return name_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

  void start() override;
  // Blocks until the background thread has ended; a name lookup in progress
  // is allowed to finish first.
  void stop() override;
  bool online() const override { return online_; }
  void send(const Bytes& packet) override;

 private:
  void run();
  // Tries every address of the host once. Returns an invalid fd and sets
  // `why` on failure or when stopping.
  UniqueFd connect_once(std::string* why);
  // Waits for `delay` or until stop(). Returns false when stopping.
  bool pause(std::chrono::milliseconds delay);
  bool stopping() const;

  const std::string name_;
  const std::string host_;
  const uint16_t port_;
  const Timing timing_;

  std::thread thread_;
  Waker waker_;                          // interrupts a connect in progress
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                // guarded by mutex_
  std::shared_ptr<HdlcStream> stream_;   // the live connection, guarded by mutex_
  std::atomic<bool> online_{false};
};

}  // namespace reticulum
