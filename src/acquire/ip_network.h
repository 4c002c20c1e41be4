// IPv4 and IPv6 addresses and networks, with just the arithmetic the address
// guard needs: parse, print, and test whether an address lies in a network.
//
// Value types; thread-safe to share when not modified.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace moorlet {

class IpAddress {
 public:
  IpAddress() = default;

  // Parses the standard text form of an IPv4 ("192.0.2.1") or IPv6
  // ("2001:db8::1") address. Returns nothing for any other text.
  static std::optional<IpAddress> parse(std::string_view text);

  // Reads an AF_INET or AF_INET6 socket address; nothing for other families.
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address);

  bool is_v6() const { return v6_; }

  // The address in its standard text form ("::ffff:127.0.0.1" for a mapped one).
  std::string to_string() const;

  // For an IPv4-mapped IPv6 address (::ffff:0:0/96), the IPv4 address it
  // carries; otherwise nothing.
  std::optional<IpAddress> mapped_v4() const;

  // For an IPv6 address of a form that carries an IPv4 address, that IPv4
  // address: IPv4-mapped (::ffff:0:0/96), IPv4-compatible (::/96), 6to4
  // (2002::/16, the IPv4 address in bits 16 to 47) and NAT64 (64:ff9b::/96
  // and the local-use 64:ff9b:1::/48, the IPv4 address in the last 32 bits,
  // where translators that synthesise /96 prefixes put it). Otherwise
  // nothing.
  std::optional<IpAddress> embedded_v4() const;

  // Network-order bytes: 4 for IPv4, 16 for IPv6.
  const std::uint8_t* bytes() const { return bytes_.data(); }
  int size() const { return v6_ ? 16 : 4; }

  bool operator==(const IpAddress& other) const = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 uses the first 4
};

class IpNetwork {
 public:
  // Parses "address/prefix". Returns nothing when the text is not a network
  // or the address has bits set beyond the prefix.
  static std::optional<IpNetwork> parse(std::string_view cidr);

  // True when `address` is of this network's family and lies in it.
  bool contains(const IpAddress& address) const;

  std::string to_string() const;

 private:
  IpAddress base_;
  int prefix_ = 0;
};

}  // namespace moorlet
