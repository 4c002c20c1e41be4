// The front end's accept loop (see http_server.h). One connection at a time:
// a long request holds up the next browser, which waits in the listen
// backlog. Stopping shuts the listening socket down, which wakes a blocked
// accept().
#include "gateway/http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace moorlet {

namespace {

Socket open_listener(const std::string& host, int port) {
  Socket listener = bind_tcp(resolve_listen_address(host, port), /*reuse_address=*/true);
  if (::listen(listener.fd(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen");
  }
  return listener;
}

}  // namespace

HttpServer::HttpServer(const std::string& host, int port, GatewayState& state,
                       ServerOptions options)
    : listener_(open_listener(host, port)),
      port_(local_address(listener_.fd()).port()),
      loopback_(local_address(listener_.fd()).is_loopback()),
      handler_(state, port_, loopback_, std::move(options)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  thread_ = std::thread([this] { serve_forever(); });
}

void HttpServer::serve_forever() {
  while (!stopping_.load()) {
    SocketAddress peer;
    peer.length = sizeof peer.storage;
    int fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                       SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_.load()) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "HTTP server cannot accept: %s\n", std::strerror(errno));
      // Out of descriptors or memory: give the system a moment.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      break;
    }
    handler_.handle(Socket(fd), peer);
  }
}

void HttpServer::stop() {
  if (!stopping_.exchange(true)) ::shutdown(listener_.fd(), SHUT_RDWR);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace moorlet
