// Owned POSIX sockets and listening addresses. The HTTP server, the start-up
// port probe and the tests all open sockets through these, so that every
// descriptor is closed exactly once whatever path a function leaves by.
//
// Thread-safety: a Socket is owned by one thread at a time; the free
// functions are thread-safe.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace moorlet {

// A socket descriptor that closes itself. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release();
  void reset();
  // Closes a TCP connection with a reset instead of the usual exchange of
  // FINs, for a peer that left without sending anything: neither side then
  // keeps the connection's state for the TIME_WAIT minute.
  void abort();

 private:
  int fd_ = -1;
};

// A numeric socket address for one host text and port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int port() const;
  // True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses.
  bool is_loopback() const;
  // "127.0.0.1:8080" or "[::1]:8080".
  std::string to_string() const;
  // The bytes that tell one client machine from another, for limits per
  // client: an IPv4 address (an IPv4-mapped one counts as IPv4), or the /64
  // network of an IPv6 address, since one IPv6 host commonly holds a whole
  // /64 and can pick a new address from it for every connection.
  std::string client_key() const;
};

// Resolves `host` (an address such as "127.0.0.1", "0.0.0.0", "::1", or a
// name such as "localhost") to the first address a listening TCP socket can
// use, with `port`. Throws InvalidValue when the host cannot be resolved.
SocketAddress resolve_listen_address(const std::string& host, int port);

// The address a socket is bound to.
SocketAddress local_address(int fd);

// A TCP stream socket of `address`'s family, bound to it; with
// `reuse_address` the SO_REUSEADDR option is set before binding. Throws
// std::system_error carrying errno when the socket cannot be made or bound.
Socket bind_tcp(const SocketAddress& address, bool reuse_address);

}  // namespace moorlet
