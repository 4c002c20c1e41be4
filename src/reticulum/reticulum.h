// The mesh stack as an application uses it: one object that reads the
// configuration directory, builds and starts the interfaces it names, runs
// the transport, and offers the operations an application needs.
//
//   Reticulum rns(ReticulumOptions{"/home/me/.reticulum"});
//   Identity id = Identity::load(path);             // or create() + save()
//   auto dest = rns.register_destination(std::make_shared<Destination>(
//       id, Direction::IN, DestinationType::SINGLE, "app", std::vector<std::string>{"aspect"}));
//   dest->register_request_handler("/path", handler, RequestPolicy::ALLOW_ALL);
//   rns.announce(*dest);
//
//   // elsewhere, to reach it:
//   if (!rns.has_path(hash)) rns.request_path(hash);   // then rns.wait_for_path(hash, seconds)
//   Destination peer(*rns.recall_identity(hash), Direction::OUT, DestinationType::SINGLE, "app", {"aspect"});
//   auto link = rns.open_link(peer);                    // link->set_established_callback(...)
//   auto receipt = link->request("/path", data, 30);    // receipt->wait(seconds)
//
// Configuration: "<config_dir>/config" (config.h). When the file does not
// exist the directory is created and a default file is written that joins
// the local network through an AutoInterface. "[logging] loglevel" sets the
// console log level.
//
// The stack runs on its own threads (transport.h) until the object is
// destroyed, which closes every link (telling peers) and stops the
// interfaces.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "reticulum/destination.h"
#include "reticulum/identity.h"
#include "reticulum/interface.h"
#include "reticulum/link.h"
#include "reticulum/transport.h"

namespace reticulum {

struct ReticulumOptions {
  // The configuration directory; nullopt means "~/.reticulum".
  std::optional<std::string> config_dir;
  // False starts without reading or writing any configuration and with no
  // interfaces (add them with add_interface); used by tests and embedders.
  bool use_config = true;
  TransportOptions transport;
};

// The text written to a configuration directory that has no config file.
extern const char* const DEFAULT_CONFIG;

// "~/.reticulum" with the home directory expanded.
std::string default_config_dir();

// The path of "<dir>/config", creating the directory and writing
// DEFAULT_CONFIG there first when the file does not exist. An existing file
// is never touched. Throws std::runtime_error when it cannot be written.
std::string ensure_config_file(const std::string& dir);

class Reticulum {
 public:
  // Starts the stack. Throws ConfigError when the configuration file cannot
  // be read or parsed, and std::runtime_error when the directory or the
  // default file cannot be created.
  explicit Reticulum(ReticulumOptions options = {});
  ~Reticulum();
  Reticulum(const Reticulum&) = delete;
  Reticulum& operator=(const Reticulum&) = delete;

  // The configuration directory in use (empty without configuration).
  const std::string& config_dir() const { return config_dir_; }

  // Hooks `interface` up and starts it.
  void add_interface(const std::shared_ptr<Interface>& interface);

  // Registers an IN destination so it receives packets, links and path
  // requests; returns it for chaining.
  std::shared_ptr<Destination> register_destination(std::shared_ptr<Destination> destination);
  void announce(const Destination& destination, const Bytes& app_data = {}) {
    transport_->announce(destination, app_data);
  }
  bool has_path(const Bytes& destination_hash) const { return transport_->has_path(destination_hash); }
  bool wait_for_path(const Bytes& destination_hash, double seconds) const {
    return transport_->wait_for_path(destination_hash, seconds);
  }
  std::optional<uint8_t> hops_to(const Bytes& destination_hash) const { return transport_->hops_to(destination_hash); }
  void request_path(const Bytes& destination_hash) { transport_->request_path(destination_hash); }
  std::optional<Identity> recall_identity(const Bytes& destination_hash) const {
    return transport_->recall_identity(destination_hash);
  }
  std::optional<Bytes> recall_app_data(const Bytes& destination_hash) const {
    return transport_->recall_app_data(destination_hash);
  }
  std::shared_ptr<Link> open_link(const Destination& destination) { return transport_->open_link(destination); }
  void set_announce_callback(AnnounceCallback callback) { transport_->set_announce_callback(std::move(callback)); }
  Stats stats() const { return transport_->stats(); }

  Transport& transport() { return *transport_; }

 private:
  void load_config();

  std::string config_dir_;
  std::shared_ptr<Transport> transport_;
  std::vector<std::shared_ptr<Interface>> interfaces_;  // started by us, stopped by us
};

}  // namespace reticulum
