// The address guard: the fetcher connects only to addresses outside loopback,
// private, link-local and other internal networks. What gets fetched is
// decided by the user, a bookmarklet, an imported list or a friend's shared
// list, so without the guard any of them could make this machine read its own
// services or its local network's.
//
// The guard resolves a URL's host once and hands back the approved addresses;
// the HTTP client then connects only to those (see http_client.h), so a name
// that resolves differently a moment later cannot slip past the check.
//
// Thread-safe.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/ip_network.h"

namespace moorlet {

// Networks the fetcher refuses, tested in this order. The unspecified IPv6
// address is there because connecting to "::" reaches the machine's own
// loopback services on Linux, as connecting to 0.0.0.0 does.
//
// After the loopback, private and link-local networks come the rest of what
// IANA's special-purpose address registries mark as not globally reachable:
// shared address space (carrier-grade NAT, and where some clouds answer
// metadata requests), IETF protocol assignments, benchmarking, reserved and
// broadcast space, site-local, discard-only and dummy prefixes, and SRv6
// segment identifiers. Multicast, which no web server answers on, goes too.
// The documentation networks (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24,
// 2001:db8::/32, 3fff::/20) stay allowed: they lead nowhere on the internet,
// and test networks are built from them.
inline constexpr std::array<std::string_view, 23> BLOCKED_NETWORKS = {
    "127.0.0.0/8",   "10.0.0.0/8",     "172.16.0.0/12", "192.168.0.0/16",     "169.254.0.0/16",
    "0.0.0.0/8",     "::1/128",        "fc00::/7",      "fe80::/10",          "::/128",
    "100.64.0.0/10", "192.0.0.0/24",   "198.18.0.0/15", "255.255.255.255/32", "240.0.0.0/4",
    "224.0.0.0/4",   "fec0::/10",      "100::/64",      "100:0:0:1::/64",     "2001:2::/48",
    "2001::/23",     "5f00::/16",      "ff00::/8"};

// The first network of BLOCKED_NETWORKS that holds `address`, as text, or
// nothing. An IPv6 address that carries an IPv4 address (IPv4-mapped,
// IPv4-compatible, 6to4, NAT64: IpAddress::embedded_v4) is also tested as
// that IPv4 address, since a connection to it can end up there.
std::optional<std::string> blocked_network_of(const IpAddress& address);

// Turns a host name and port into addresses for TCP, in the resolver's order.
// Returns an empty list when the name does not resolve.
using Resolver = std::function<std::vector<IpAddress>(const std::string& host, int port)>;

// The system resolver (getaddrinfo, any address family, international names
// allowed).
std::vector<IpAddress> system_resolve(const std::string& host, int port);

// Where a URL may be fetched from: its host and port and the addresses the
// guard approved for them.
struct FetchTarget {
  std::string host;  // lower-cased, without brackets
  int port = 0;      // the URL's port, or 443 for https and 80 otherwise
  std::vector<IpAddress> addresses;  // non-empty, none blocked
};

// Runs the guard on `url` with `resolve` and returns the approved target.
// Throws InvalidValue with:
//  "No hostname in URL: {url}" when the URL has no host;
//  "Cannot resolve hostname: {host}" when the resolver finds nothing;
//  "URL resolves to blocked address: {ip}" when any resolved address lies in
//  a blocked network (the first such address, in the resolver's order);
// and the canonical form's InvalidValue for an unreadable port.
FetchTarget vet_url_target(std::string_view url, const Resolver& resolve);

// The guard with the system resolver, for callers that only want the check.
void validate_url_target(std::string_view url);

// The part of the guard that needs no resolver: throws InvalidValue "No
// hostname in URL: {url}" when the URL has no host, and the canonical
// form's InvalidValue for an unreadable port. For callers that store an
// address without fetching it.
void check_url_host(std::string_view url);

}  // namespace moorlet
