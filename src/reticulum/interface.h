// An interface moves whole packets between this node and one medium (a TCP
// connection to a transport node, a TCP server's client, a LAN segment).
// Framing (HDLC on TCP) is the interface's business; the transport above it
// only ever sees complete packets.
//
// Thread-safety: send() may be called from any thread. The receive callback
// runs on the interface's own I/O thread; it must not block for long.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "reticulum/bytes.h"

namespace reticulum {

class Interface {
 public:
  using ReceiveCallback = std::function<void(Interface& from, Bytes packet)>;
  // A server-like interface announces each sub-interface it creates (one per
  // accepted TCP client) so that the transport can route through it.
  using SpawnCallback = std::function<void(std::shared_ptr<Interface> spawned)>;
  // Called on the interface's I/O thread whenever online() changes: true
  // after every (re)connection (the moment to announce again), false after a
  // drop (paths learned through the interface are gone). A spawned
  // interface that goes offline is finished for good and can be forgotten.
  using StatusCallback = std::function<void(Interface& changed, bool online)>;

  virtual ~Interface() = default;

  // The name from the configuration file, e.g. "TCP Transport".
  virtual const std::string& name() const = 0;
  // Starts background work (connecting, listening, discovery). Never blocks
  // on the network; an unreachable peer is retried in the background.
  virtual void start() = 0;
  // Stops background work and closes sockets. Idempotent.
  virtual void stop() = 0;
  // True while packets can be sent.
  virtual bool online() const = 0;
  // Queues one packet; dropped silently when offline.
  virtual void send(const Bytes& packet) = 0;
  // Whether announces and other broadcasts go out on this interface.
  virtual bool outbound() const { return true; }

  void set_receive_callback(ReceiveCallback callback) { on_receive_ = std::move(callback); }
  void set_spawn_callback(SpawnCallback callback) { on_spawn_ = std::move(callback); }
  // REQUIRES for all three setters: start() has not been called yet.
  void set_status_callback(StatusCallback callback) { on_status_ = std::move(callback); }

 protected:
  void deliver(Bytes packet) {
    if (on_receive_) on_receive_(*this, std::move(packet));
  }
  void spawned(std::shared_ptr<Interface> child) {
    if (on_spawn_) on_spawn_(std::move(child));
  }
  void status_changed(bool online) {
    if (on_status_) on_status_(*this, online);
  }

 private:
  ReceiveCallback on_receive_;
  SpawnCallback on_spawn_;
  StatusCallback on_status_;
};

}  // namespace reticulum
