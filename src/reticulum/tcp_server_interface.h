// An interface that accepts TCP connections and turns each one into a
// spawned sub-interface carrying HDLC-framed packets, so that the transport
// can tell clients apart (a relay forwards between them; a client that goes
// away takes its paths with it).
//
// The server interface itself carries no packets: send() does nothing and
// outbound() is false. Each accepted client is handed to the spawn callback
// before it starts, so the receiver can set its callbacks; it reports itself
// offline once when its connection ends and is finished then.
//
// Thread-safety: all public functions may be called from any thread. The
// spawn callback runs on the server's accept thread, a client's packets on
// that client's own thread.
// An interface must not be destroyed from inside one of its own callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reticulum/interface.h"
#include "reticulum/socket.h"

namespace reticulum {

class TcpServerClient;

class TcpServerInterface : public Interface {
 public:
  // Clients beyond this many are refused: each costs a thread and buffers,
  // and a relay serving more than this is not what this server is for.
  static constexpr size_t MAX_CLIENTS = 128;

  // `listen_ip` is an IPv4 or IPv6 literal ("0.0.0.0", "::", "127.0.0.1");
  // `listen_port` 0 picks a free port (see port()).
  TcpServerInterface(std::string name, std::string listen_ip, uint16_t listen_port);
  ~TcpServerInterface() override;
  TcpServerInterface(const TcpServerInterface&) = delete;
  TcpServerInterface& operator=(const TcpServerInterface&) = delete;

  const std::string& name() const override { return name_; }
  // Binds and listens at once (so that a taken port is reported to the
  // caller), then accepts in the background. Throws std::runtime_error when
  // the address is not a literal or cannot be bound.
  void start() override;
  // Stops accepting and closes every client. Idempotent.
  void stop() override;
  bool online() const override { return listening_; }
  void send(const Bytes&) override {}
  bool outbound() const override { return false; }

  const std::string& listen_ip() const { return listen_ip_; }
  // The bound port; after start() this is the real one when 0 was asked for.
  uint16_t port() const { return port_; }
  // Clients whose connection is still open.
  size_t client_count() const;

 private:
  void accept_loop();
  void accept_one();
  // Joins and forgets clients whose connection has ended.
  void reap();

  const std::string name_;
  const std::string listen_ip_;
  std::atomic<uint16_t> port_;
  UniqueFd listener_;
  Waker waker_;
  std::thread thread_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TcpServerClient>> clients_;  // guarded by mutex_
};

// One accepted connection of a TcpServerInterface.
class TcpServerClient : public Interface {
 public:
  TcpServerClient(std::string name, UniqueFd socket);
  ~TcpServerClient() override;
  TcpServerClient(const TcpServerClient&) = delete;
  TcpServerClient& operator=(const TcpServerClient&) = delete;

  const std::string& name() const override { return name_; }
  void start() override;
  void stop() override;
  bool online() const override { return online_; }
  void send(const Bytes& packet) override;
  // True once the connection has ended (or was never started).
  bool finished() const { return finished_; }

 private:
  const std::string name_;
  std::mutex mutex_;                    // guards stream_ and thread_
  // The connection; released as soon as it ends, so that a finished client
  // that someone still holds keeps no descriptors open.
  std::shared_ptr<class HdlcStream> stream_;
  std::thread thread_;
  std::atomic<bool> online_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace reticulum
