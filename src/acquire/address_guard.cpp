// The address guard (see address_guard.h).
#include "acquire/address_guard.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "acquire/url.h"
#include "base/errors.h"

namespace moorlet {
namespace {

const std::vector<IpNetwork>& blocked_networks() {
  static const std::vector<IpNetwork> networks = [] {
    std::vector<IpNetwork> out;
    for (std::string_view text : BLOCKED_NETWORKS) out.push_back(*IpNetwork::parse(text));
    return out;
  }();
  return networks;
}

// The host and port of a URL already split; the URL must have a host.
HostPort host_port_of(const UrlParts& parts, std::string_view url) {
  HostPort hp = split_host_port(parts.netloc, url);
  if (hp.host.empty()) throw InvalidValue("No hostname in URL: " + std::string(url));
  return hp;
}

}  // namespace

std::optional<std::string> blocked_network_of(const IpAddress& address) {
  for (const IpNetwork& network : blocked_networks()) {
    if (network.contains(address)) return network.to_string();
  }
  if (std::optional<IpAddress> v4 = address.embedded_v4()) return blocked_network_of(*v4);
  return std::nullopt;
}

std::vector<IpAddress> system_resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_IDN;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  std::vector<IpAddress> addresses;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto address = IpAddress::from_sockaddr(ai->ai_addr)) addresses.push_back(*address);
  }
  return addresses;
}

FetchTarget vet_url_target(std::string_view url, const Resolver& resolve) {
  UrlParts parts = split_url(url);
  HostPort hp = host_port_of(parts, url);
  FetchTarget target;
  target.host = hp.host;
  target.port = hp.port.value_or(0) != 0 ? *hp.port : parts.scheme == "https" ? 443 : 80;
  target.addresses = resolve(target.host, target.port);
  if (target.addresses.empty()) throw InvalidValue("Cannot resolve hostname: " + target.host);
  for (const IpAddress& address : target.addresses) {
    if (blocked_network_of(address)) {
      throw InvalidValue("URL resolves to blocked address: " + address.to_string());
    }
  }
  return target;
}

void validate_url_target(std::string_view url) { vet_url_target(url, system_resolve); }

void check_url_host(std::string_view url) { host_port_of(split_url(url), url); }

}  // namespace moorlet
