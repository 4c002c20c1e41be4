// LAN discovery interface (see auto_interface.h).
//
// Sockets, three per device: one bound to the group address on the
// discovery port and joined to the group on that device, one bound to the
// device's link-local address on the unicast discovery port (it also sends
// our multicast, with the device as the multicast interface) and one on the
// data port. Binding to the device's addresses keeps each socket off every
// other device; for multicast scopes wider than the link the kernel does not
// bind the group socket to its device, so the arrival device of every
// discovery datagram is also checked through IPV6_PKTINFO.
//
// One thread runs everything: poll() over all sockets and the waker, with
// the discovery and peer-job timers as the poll time-out.
#include "reticulum/auto_interface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "reticulum/log.h"

namespace reticulum {

namespace {

using Clock = std::chrono::steady_clock;

Bytes group_hash(const std::string& text) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

std::string address_text(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  return text;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

sockaddr_in6 socket_address(const in6_addr& address, uint16_t port, unsigned index) {
  sockaddr_in6 out{};
  out.sin6_family = AF_INET6;
  out.sin6_addr = address;
  out.sin6_port = htons(port);
  out.sin6_scope_id = index;
  return out;
}

UniqueFd udp_socket() {
  return UniqueFd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

}  // namespace

char auto_interface_scope_digit(const std::string& word) {
  if (word == "link") return '2';
  if (word == "admin") return '4';
  if (word == "site") return '5';
  if (word == "organisation" || word == "organization") return '8';
  if (word == "global") return 'e';
  return 0;
}

char auto_interface_address_type_digit(const std::string& word) {
  if (word == "temporary") return '1';
  if (word == "permanent") return '0';
  return 0;
}

bool AutoInterface::PeerKey::operator<(const PeerKey& other) const {
  int order = std::memcmp(&address, &other.address, sizeof address);
  return order != 0 ? order < 0 : index < other.index;
}

AutoInterface::AutoInterface(std::string name, AutoInterfaceOptions options)
    : name_(std::move(name)), options_(std::move(options)), token_(group_hash(options_.group_id)) {
  ::inet_pton(AF_INET6, multicast_address().c_str(), &group_);
}

AutoInterface::~AutoInterface() { stop(); }

std::string AutoInterface::multicast_address() const {
  // "ff" + type + scope + ":0:" + six 16-bit groups from bytes 2..13 of the
  // group hash.
  std::string text = std::string("ff") + options_.address_type + options_.discovery_scope + ":0";
  for (size_t i = 2; i < 14; i += 2) {
    char group[8];
    std::snprintf(group, sizeof group, ":%x", token_[i] << 8 | token_[i + 1]);
    text += group;
  }
  return text;
}

void AutoInterface::start() {
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void AutoInterface::stop() {
  stopping_ = true;
  waker_.wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    peers_.clear();
  }
  if (online_.exchange(false)) status_changed(false);
}

void AutoInterface::send(const Bytes& packet) {
  if (packet.size() > HARDWARE_MTU) {
    log(LogLevel::WARNING, "[" + name_ + "] dropped a " + std::to_string(packet.size()) +
                               "-byte packet, larger than the device MTU");
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [peer, heard] : peers_) {
    for (const auto& [device_name, device] : devices_) {
      if (device.index != peer.index) continue;
      sockaddr_in6 to = socket_address(peer.address, options_.data_port, peer.index);
      // Loss is the normal fate of a datagram; the protocol retransmits.
      ::sendto(device.data.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
}

std::vector<std::string> AutoInterface::peers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [peer, heard] : peers_) {
    std::string device = "?";
    for (const auto& [name, d] : devices_) {
      if (d.index == peer.index) device = name;
    }
    out.push_back(address_text(peer.address) + "%" + device);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> AutoInterface::active_devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, device] : devices_) out.push_back(name);
  return out;
}

bool AutoInterface::is_own_address(const in6_addr& address) const {
  for (const auto& [name, device] : devices_) {
    if (std::memcmp(&device.address, &address, sizeof address) == 0) return true;
  }
  return false;
}

bool AutoInterface::open_device(Device& device) {
  auto bind_to = [&](const in6_addr& address, uint16_t port, const char* what) {
    UniqueFd fd = udp_socket();
    int on = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    // Other programs on this machine may listen to the same group.
    if (IN6_IS_ADDR_MULTICAST(&address)) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 bound = socket_address(address, port, device.index);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
      // A fresh address is unusable while duplicate detection runs; the next
      // device scan tries again, so this is not worth more than a note.
      log(LogLevel::VERBOSE, "[" + name_ + "] cannot bind the " + what + " port on " + device.name + ": " +
                                 error_text(errno));
      return UniqueFd();
    }
    return fd;
  };
  device.multicast = bind_to(group_, options_.discovery_port, "multicast discovery");
  if (!device.multicast) return false;
  ipv6_mreq join{};
  join.ipv6mr_multiaddr = group_;
  join.ipv6mr_interface = device.index;
  if (::setsockopt(device.multicast.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) != 0) {
    log(LogLevel::ERROR, "[" + name_ + "] cannot join the discovery group on " + device.name + ": " +
                             error_text(errno));
    return false;
  }
  device.unicast = bind_to(device.address, options_.unicast_discovery_port, "unicast discovery");
  if (!device.unicast) return false;
  device.data = bind_to(device.address, options_.data_port, "data");
  if (!device.data) return false;
  int index = static_cast<int>(device.index), hops = 1;
  ::setsockopt(device.unicast.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
  ::setsockopt(device.unicast.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  device.added = Clock::now();
  return true;
}

void AutoInterface::scan_devices() {
  // Link-local addresses of the devices that qualify now, by device name.
  std::map<std::string, std::pair<unsigned, in6_addr>> present;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    log(LogLevel::ERROR, "[" + name_ + "] cannot list network devices: " + error_text(errno));
    return;
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6) continue;
    const std::string device = a->ifa_name;
    if (contains(options_.ignored_devices, device)) continue;
    if (options_.devices.empty()) {
      if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_MULTICAST)) continue;
    } else if (!contains(options_.devices, device)) {
      continue;
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
    if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || present.count(device)) continue;
    present[device] = {::if_nametoindex(a->ifa_name), in6->sin6_addr};
  }
  ::freeifaddrs(list);

  std::lock_guard<std::mutex> lock(mutex_);
  // Drop devices that went away or changed address, with their peers.
  for (auto it = devices_.begin(); it != devices_.end();) {
    auto now = present.find(it->first);
    if (now != present.end() && now->second.first == it->second.index &&
        std::memcmp(&now->second.second, &it->second.address, sizeof(in6_addr)) == 0) {
      ++it;
      continue;
    }
    log(LogLevel::NOTICE, "[" + name_ + "] device " + it->first + " is gone");
    std::erase_if(peers_, [&](const auto& peer) { return peer.first.index == it->second.index; });
    it = devices_.erase(it);
  }
  for (const auto& [device_name, found] : present) {
    if (devices_.count(device_name) || found.first == 0) continue;
    Device device;
    device.name = device_name;
    device.index = found.first;
    device.address = found.second;
    if (!open_device(device)) continue;
    log(LogLevel::NOTICE, "[" + name_ + "] discovering peers on " + device_name + " (" +
                              address_text(device.address) + ")");
    devices_.emplace(device_name, std::move(device));
  }
  if (!options_.devices.empty()) {
    for (const auto& wanted : options_.devices) {
      if (!devices_.count(wanted)) log(LogLevel::VERBOSE, "[" + name_ + "] device " + wanted + " is not ready");
    }
  }
}

void AutoInterface::send_discovery() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [device_name, device] : devices_) {
    sockaddr_in6 to = socket_address(group_, options_.discovery_port, device.index);
    ::sendto(device.unicast.get(), token_.data(), token_.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
}

void AutoInterface::peer_job() {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second > PEER_TIMEOUT) {
      log(LogLevel::INFO, "[" + name_ + "] peer " + address_text(it->first.address) + " timed out");
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [peer, heard] : peers_) {
    for (const auto& [device_name, device] : devices_) {
      if (device.index != peer.index) continue;
      sockaddr_in6 to = socket_address(peer.address, options_.unicast_discovery_port, peer.index);
      ::sendto(device.unicast.get(), token_.data(), token_.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  for (auto& [device_name, device] : devices_) {
    if (!device.echo_heard && !device.echo_reported && now - device.added > ECHO_TIMEOUT) {
      device.echo_reported = true;
      log(LogLevel::WARNING, "[" + name_ + "] our own discovery is not echoed on " + device_name +
                                 "; multicast seems broken on that device");
    }
  }
}

void AutoInterface::receive_discovery(int fd) {
  while (true) {
    uint8_t buffer[64];
    sockaddr_in6 from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))];
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &message, 0);
    if (n < 0) return;
    // The arrival device, from packet info (the sender's scope is the same
    // for link-local senders).
    unsigned index = from.sin6_scope_id;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        index = info.ipi6_ifindex;
      }
    }
    if (static_cast<size_t>(n) != token_.size() || (message.msg_flags & MSG_TRUNC) ||
        std::memcmp(buffer, token_.data(), token_.size()) != 0 || !IN6_IS_ADDR_LINKLOCAL(&from.sin6_addr)) {
      continue;  // another group, another program, or noise
    }
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Device* device = nullptr;
      for (auto& [name, d] : devices_) {
        if (d.index == index) device = &d;
      }
      if (!device) continue;  // a device we do not use
      if (is_own_address(from.sin6_addr)) {
        if (std::memcmp(&device->address, &from.sin6_addr, sizeof(in6_addr)) == 0) device->echo_heard = true;
        continue;
      }
      fresh = peers_.insert_or_assign(PeerKey{from.sin6_addr, index}, Clock::now()).second;
      if (fresh) {
        log(LogLevel::INFO, "[" + name_ + "] peer " + address_text(from.sin6_addr) + " found on " + device->name);
      }
    }
    // The interface came online when its device did, most likely before any
    // neighbour was known, so the announces and path requests sent then
    // reached nobody. A new neighbour is told again, as after a reconnection.
    if (fresh && online_) status_changed(true);
  }
}

void AutoInterface::receive_data(int fd) {
  while (true) {
    Bytes packet(HARDWARE_MTU + 1);
    sockaddr_in6 from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    if (static_cast<size_t>(n) > HARDWARE_MTU) continue;  // no packet is that large
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (is_own_address(from.sin6_addr)) continue;
    }
    packet.resize(static_cast<size_t>(n));
    deliver(std::move(packet));
  }
}

void AutoInterface::run() {
  auto next_discovery = Clock::now();
  auto next_job = Clock::now();
  while (!stopping_) {
    auto now = Clock::now();
    if (now >= next_job) {
      scan_devices();
      peer_job();
      bool up;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        up = !devices_.empty();
      }
      if (up != online_.exchange(up)) status_changed(up);
      next_job = now + PEER_JOB_INTERVAL;
    }
    if (now >= next_discovery) {
      send_discovery();
      ++discovery_rounds_;
      next_discovery = now + DISCOVERY_INTERVAL;
    }

    // Only this thread changes the set of sockets, so the descriptors stay
    // valid while it polls them without the lock.
    std::vector<pollfd> fds;
    std::vector<bool> is_data;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fds.push_back({waker_.fd(), POLLIN, 0});
      is_data.push_back(false);
      for (const auto& [device_name, device] : devices_) {
        fds.push_back({device.multicast.get(), POLLIN, 0});
        is_data.push_back(false);
        fds.push_back({device.unicast.get(), POLLIN, 0});
        is_data.push_back(false);
        fds.push_back({device.data.get(), POLLIN, 0});
        is_data.push_back(true);
      }
    }
    int ready = ::poll(fds.data(), fds.size(), poll_timeout(std::min(next_discovery, next_job)));
    if (ready <= 0) continue;
    if (fds[0].revents) waker_.drain();
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      if (is_data[i]) {
        receive_data(fds[i].fd);
      } else {
        receive_discovery(fds[i].fd);
      }
    }
  }
}

}  // namespace reticulum
