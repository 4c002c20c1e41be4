// The front end's accept loop and workers (see http_server.h).
//
// One thread polls the listening socket and every connection whose request
// head is still arriving. A connection moves to a worker the moment its head
// is complete or refused; the worker reads the body (bounded by the same
// deadline), answers and closes. So a client that stalls costs a descriptor
// and a small buffer until its deadline, and a slow answer holds one worker.
// The number of open connections is capped: past the cap the loop stops
// accepting and new clients wait in the kernel's listen backlog.
#include "http/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace moorlet {

namespace {

using Clock = GatewayHandler::Clock;

Socket open_listener(const std::string& host, int port) {
  Socket listener = bind_tcp(resolve_listen_address(host, port), /*reuse_address=*/true);
  if (::listen(listener.fd(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen");
  }
  // The loop accepts until the queue is empty and must not block there.
  int flags = ::fcntl(listener.fd(), F_GETFL);
  ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK);
  return listener;
}

Socket open_wake_event() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return Socket(fd);
}

void signal_event(const Socket& event) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event.fd(), &one, sizeof one);
}

void drain_event(const Socket& event) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(event.fd(), &count, sizeof count);
}

// A connection whose request head is still arriving.
struct Incoming {
  Socket socket;
  SocketAddress peer;
  Clock::time_point deadline;
  HeadReader reader;
};

enum class ReadResult { WAITING, DECIDED, ENDED };

// Takes what `connection` has sent so far without waiting.
ReadResult read_available(Incoming& connection, GatewayHandler& handler) {
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(connection.socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (connection.reader.append(std::string_view(chunk, static_cast<size_t>(n)))) {
        return ReadResult::DECIDED;
      }
      continue;
    }
    if (n == 0) {
      if (!connection.reader.empty()) {
        handler.report(connection.peer.to_string(), "closed before the request was complete");
      }
      return ReadResult::ENDED;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::WAITING;
    handler.report(connection.peer.to_string(), std::strerror(errno));
    return ReadResult::ENDED;
  }
}

}  // namespace

HttpServer::HttpServer(const std::string& host, int port, FrontEnd front_end, ServerOptions options)
    : listener_(open_listener(host, port)),
      port_(local_address(listener_.fd()).port()),
      loopback_(local_address(listener_.fd()).is_loopback()),
      handler_(std::make_shared<GatewayHandler>(std::move(front_end), port_, loopback_,
                                                std::move(options))),
      wake_(open_wake_event()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  workers_ = std::make_unique<WorkerPool>(handler_->options().workers);
  acceptor_ = std::thread([this] { accept_loop(); });
}

bool HttpServer::shut_down(std::chrono::milliseconds grace) {
  stopping_.store(true);
  signal_event(wake_);
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock<std::mutex> hold(mutex_);
  return idle_.wait_for(hold, grace, [this] { return open_ == 0; });
}

void HttpServer::stop() {
  shut_down(std::chrono::hours(24 * 365));
  if (workers_) workers_->finish();
}

void HttpServer::closed_one() {
  bool was_full;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    was_full = open_ == handler_->options().max_connections;
    --open_;
  }
  idle_.notify_all();
  if (was_full) signal_event(wake_);
}

void HttpServer::accept_loop() {
  GatewayHandler& handler = *handler_;
  const size_t max_connections = std::max<size_t>(handler.options().max_connections, 1);
  std::vector<Incoming> incoming;
  std::vector<pollfd> polled;

  auto hand_over = [&](Incoming& connection) {
    auto taken = std::make_shared<Incoming>(std::move(connection));
    std::shared_ptr<GatewayHandler> keep = handler_;
    workers_->submit([this, taken, keep] {
      keep->serve(std::move(taken->socket), taken->peer, std::move(taken->reader), taken->deadline);
      closed_one();
    });
  };
  auto drop = [&](size_t index) {
    incoming[index] = std::move(incoming.back());
    incoming.pop_back();
    closed_one();
  };

  while (!stopping_.load()) {
    bool room;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      room = open_ < max_connections;
    }
    polled.clear();
    polled.push_back({wake_.fd(), POLLIN, 0});
    polled.push_back({room ? listener_.fd() : -1, POLLIN, 0});
    Clock::time_point nearest = Clock::time_point::max();
    for (const Incoming& connection : incoming) {
      polled.push_back({connection.socket.fd(), POLLIN, 0});
      nearest = std::min(nearest, connection.deadline);
    }
    int timeout = -1;
    if (nearest != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      std::fprintf(stderr, "HTTP server cannot poll: %s\n", std::strerror(errno));
      break;
    }
    if (polled[0].revents != 0) drain_event(wake_);
    if (stopping_.load()) break;

    // Connections already waiting, in reverse so that dropping one (the last
    // moves into its place) leaves the ones still to visit where they were.
    const Clock::time_point now = Clock::now();
    for (size_t i = incoming.size(); i-- > 0;) {
      const short events = polled[i + 2].revents;
      if (events != 0) {
        ReadResult result = read_available(incoming[i], handler);
        if (result == ReadResult::DECIDED) {
          hand_over(incoming[i]);
          incoming[i] = std::move(incoming.back());
          incoming.pop_back();
          continue;
        }
        if (result == ReadResult::ENDED) {
          drop(i);
          continue;
        }
      }
      if (incoming[i].deadline <= now) {
        handler.report(incoming[i].peer.to_string(), "request not received in time");
        drop(i);
      }
    }

    if (polled[1].revents == 0) continue;
    while (true) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (open_ >= max_connections) break;
      }
      SocketAddress peer;
      peer.length = sizeof peer.storage;
      int fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                         SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::fprintf(stderr, "HTTP server cannot accept: %s\n", std::strerror(errno));
        // Out of descriptors or memory: give the system a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        ++open_;
      }
      Incoming connection{Socket(fd), peer, Clock::now() + handler.options().receive_timeout, {}};
      // A browser's request has usually arrived with the connection.
      ReadResult result = read_available(connection, handler);
      if (result == ReadResult::DECIDED) {
        hand_over(connection);
      } else if (result == ReadResult::ENDED) {
        connection.socket.reset();
        closed_one();
      } else {
        incoming.push_back(std::move(connection));
      }
    }
  }

  // Stopping: no new connections, and requests still arriving are dropped.
  listener_.reset();
  for (Incoming& connection : incoming) connection.socket.reset();
  for (size_t i = 0; i < incoming.size(); ++i) closed_one();
}

}  // namespace moorlet
