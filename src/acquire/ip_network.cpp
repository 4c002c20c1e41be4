// Address arithmetic for the address guard (see ip_network.h). Parsing and
// printing go through inet_pton/inet_ntop so that the text in an error
// message is the same standard form the system's tools print.
#include "acquire/ip_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace moorlet {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string copy(text);
  IpAddress address;
  if (copy.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, copy.c_str(), address.bytes_.data()) != 1) return std::nullopt;
  } else {
    if (inet_pton(AF_INET6, copy.c_str(), address.bytes_.data()) != 1) return std::nullopt;
    address.v6_ = true;
  }
  return address;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* sa) {
  IpAddress address;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(address.bytes_.data(), &in->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(address.bytes_.data(), &in6->sin6_addr, 16);
    address.v6_ = true;
  } else {
    return std::nullopt;
  }
  return address;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), text, sizeof text);
  return text;
}

std::optional<IpAddress> IpAddress::mapped_v4() const {
  static const std::uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!v6_ || std::memcmp(bytes_.data(), PREFIX, 12) != 0) return std::nullopt;
  IpAddress v4;
  std::memcpy(v4.bytes_.data(), bytes_.data() + 12, 4);
  return v4;
}

std::optional<IpAddress> IpAddress::embedded_v4() const {
  if (!v6_) return std::nullopt;
  struct Form {
    std::uint8_t prefix[12];
    int prefix_bytes;
    int v4_at;  // the byte where the IPv4 address starts
  };
  static const Form FORMS[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 12, 12},      // IPv4-mapped
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, 12},            // IPv4-compatible
      {{0x20, 0x02}, 2, 2},                                      // 6to4
      {{0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 12, 12},   // NAT64
      {{0, 0x64, 0xFF, 0x9B, 0, 0x01}, 6, 12},                   // NAT64, local use
  };
  for (const Form& form : FORMS) {
    if (std::memcmp(bytes_.data(), form.prefix, static_cast<std::size_t>(form.prefix_bytes)) != 0) continue;
    IpAddress v4;
    std::memcpy(v4.bytes_.data(), bytes_.data() + form.v4_at, 4);
    return v4;
  }
  return std::nullopt;
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto base = IpAddress::parse(cidr.substr(0, slash));
  std::string_view digits = cidr.substr(slash + 1);
  if (!base || digits.empty() || digits.size() > 3) return std::nullopt;
  int prefix = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > base->size() * 8) return std::nullopt;
  IpNetwork network;
  network.base_ = *base;
  network.prefix_ = prefix;
  // A base with host bits set is a typing error in a table of networks.
  for (int bit = prefix; bit < base->size() * 8; ++bit) {
    if (base->bytes()[bit / 8] & (0x80 >> (bit % 8))) return std::nullopt;
  }
  return network;
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.is_v6() != base_.is_v6()) return false;
  int whole = prefix_ / 8, rest = prefix_ % 8;
  if (std::memcmp(address.bytes(), base_.bytes(), static_cast<std::size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (address.bytes()[whole] & mask) == (base_.bytes()[whole] & mask);
}

std::string IpNetwork::to_string() const { return base_.to_string() + "/" + std::to_string(prefix_); }

}  // namespace moorlet
