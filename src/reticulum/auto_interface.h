// An interface that finds peers on the local network by IPv6 link-local
// multicast and exchanges packets with them as plain UDP datagrams.
//
// Every DISCOVERY_INTERVAL the node sends a discovery datagram to the group's
// multicast address on each of its devices. Whoever sends the right datagram
// from a link-local address becomes a peer on the device it was heard on and
// is forgotten after PEER_TIMEOUT of silence. Every PEER_JOB_INTERVAL the
// node also probes each known peer directly on the unicast discovery port,
// so that a peer whose multicast reception is broken still learns of us, and
// looks again at its devices, picking up ones that came up late. Packets go
// to every peer's link-local address on the data port, one datagram each.
//
// The discovery datagram is the 32-byte SHA-256 of the group id. It is this
// implementation's own format: nodes of other implementations are not
// discovered (the wire format of their discovery datagrams is unknown), so
// the TCP interfaces remain the way to reach them.
//
// Devices: those named in `devices`, or when that list is empty every device
// that is up, can multicast and has a link-local IPv6 address, except
// loopback; minus `ignored_devices` in both cases.
//
// Thread-safety: all public functions may be called from any thread.
// Packets are delivered on the interface's own thread. An interface must not
// be destroyed from inside one of its own callbacks.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reticulum/interface.h"
#include "reticulum/socket.h"

namespace reticulum {

struct AutoInterfaceOptions {
  std::string group_id = "reticulum";
  // Multicast scope digit: '2' link, '4' admin, '5' site, '8' organisation,
  // 'e' global.
  char discovery_scope = '2';
  // Multicast address type digit: '1' temporary, '0' permanent.
  char address_type = '1';
  uint16_t discovery_port = 29716;
  uint16_t unicast_discovery_port = 29717;
  uint16_t data_port = 42671;
  std::vector<std::string> devices;
  std::vector<std::string> ignored_devices;
};

class AutoInterface : public Interface {
 public:
  static constexpr std::chrono::milliseconds DISCOVERY_INTERVAL{1600};
  static constexpr std::chrono::milliseconds PEER_TIMEOUT{22000};
  static constexpr std::chrono::milliseconds PEER_JOB_INTERVAL{4000};
  // Our own multicast should come back to us within this time; when it does
  // not, multicast is broken on that device and it is reported once.
  static constexpr std::chrono::milliseconds ECHO_TIMEOUT{6500};
  // Largest datagram carried; bigger packets are dropped.
  static constexpr size_t HARDWARE_MTU = 1196;

  AutoInterface(std::string name, AutoInterfaceOptions options);
  ~AutoInterface() override;
  AutoInterface(const AutoInterface&) = delete;
  AutoInterface& operator=(const AutoInterface&) = delete;

  const std::string& name() const override { return name_; }
  // Starts the background thread; devices that are not ready yet are picked
  // up later, so this never fails for want of a network.
  void start() override;
  void stop() override;
  // True while at least one device is in use.
  bool online() const override { return online_; }
  // Sends `packet` to every known peer.
  void send(const Bytes& packet) override;

  const AutoInterfaceOptions& options() const { return options_; }
  // Known peers as "address%device", sorted.
  std::vector<std::string> peers() const;
  // Devices in use, sorted.
  std::vector<std::string> active_devices() const;
  // Discovery rounds sent so far, for tests that wait for one to pass.
  uint64_t discovery_rounds() const { return discovery_rounds_.load(); }
  // The multicast group address for these options, e.g.
  // "ff12:0:d70b:fb1c:16e4:5e39:485e:31e1" for the default group.
  std::string multicast_address() const;

 private:
  struct Device {
    std::string name;
    unsigned index = 0;
    in6_addr address{};
    UniqueFd multicast;  // bound to group%device:discovery_port, joined to the group
    UniqueFd unicast;    // bound to address:unicast_discovery_port; also sends our multicast
    UniqueFd data;     // bound to address:data_port
    std::chrono::steady_clock::time_point added;
    bool echo_heard = false;
    bool echo_reported = false;
  };
  struct PeerKey {
    in6_addr address;
    unsigned index;
    bool operator<(const PeerKey& other) const;
  };

  void run();
  void scan_devices();
  bool open_device(Device& device);
  void send_discovery();
  void peer_job();
  void receive_discovery(int fd);
  void receive_data(int fd);
  bool is_own_address(const in6_addr& address) const;

  const std::string name_;
  const AutoInterfaceOptions options_;
  const Bytes token_;        // the discovery datagram
  in6_addr group_{};         // the multicast address

  std::thread thread_;
  Waker waker_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> online_{false};
  std::atomic<uint64_t> discovery_rounds_{0};

  mutable std::mutex mutex_;  // guards the members below
  std::map<std::string, Device> devices_;
  std::map<PeerKey, std::chrono::steady_clock::time_point> peers_;  // last heard
};

// Parses the options of an AutoInterface section value by value: scope words
// ("link", "admin", "site", "organisation", "global") and address type words
// ("temporary", "permanent"). Returns 0 for an unknown word.
char auto_interface_scope_digit(const std::string& word);
char auto_interface_address_type_digit(const std::string& word);

}  // namespace reticulum
