// TCP server interface (see tcp_server_interface.h). The accept thread owns
// the listening socket; each client runs an HdlcStream on a thread of its
// own, so a slow client never holds up the others.
#include "reticulum/tcp_server_interface.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "reticulum/hdlc_stream.h"
#include "reticulum/log.h"

namespace reticulum {

// Turns accepted sockets into client interfaces. start() opens the listener and launches
// accept_loop(), which polls it together with a waker, so one thread both admits clients through
// accept_one() and joins ended ones through reap(). That thread shares clients_ with
// client_count() and stop(), under mutex_. stop() joins the accept thread before it takes the
// list, so no client can be added behind its back.
TcpServerInterface::TcpServerInterface(std::string name, std::string listen_ip, uint16_t listen_port)
    : name_(std::move(name)), listen_ip_(std::move(listen_ip)), port_(listen_port) {}

TcpServerInterface::~TcpServerInterface() { stop(); }

void TcpServerInterface::start() {
  // listener_ is set only after bind and listen have succeeded, so start() may be tried again
  // after a failed bind. stopping_ is not cleared again, so a stopped server stays stopped.
  if (listener_ || stopping_) return;
  sockaddr_storage address{};
  socklen_t length;
  // Both pointers view the same storage; ss_family, set by the branch that parsed, later tells
  // which view holds the port.
  auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, listen_ip_.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port_);
    length = sizeof *in4;
  } else if (::inet_pton(AF_INET6, listen_ip_.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port_);
    length = sizeof *in6;
  } else {
    throw std::runtime_error("[" + name_ + "] listen_ip \"" + listen_ip_ + "\" is not an IP address");
  }
  UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throw std::runtime_error("[" + name_ + "] socket: " + error_text(errno));
  int on = 1;
  // A restarted node must be able to listen again while connections of its
  // previous run linger in TIME_WAIT.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd.get(), 16) != 0) {
    throw std::runtime_error("[" + name_ + "] cannot listen on " +
                             format_address(reinterpret_cast<sockaddr*>(&address), length) + ": " +
                             error_text(errno));
  }
  // With port 0 the kernel chooses at bind, so the address is read back. length is reset because
  // getsockname() takes it as the buffer size.
  length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.ss_family == AF_INET ? in4->sin_port : in6->sin6_port);
  listener_ = std::move(fd);
  listening_ = true;
  log(LogLevel::NOTICE, "[" + name_ + "] listening on " + format_address(reinterpret_cast<sockaddr*>(&address), length));
  // Reported before the accept thread exists, so the server's online status precedes the first
  // spawned client.
  status_changed(true);
  thread_ = std::thread([this] { accept_loop(); });
}

void TcpServerInterface::stop() {
  if (stopping_.exchange(true)) return;
  waker_.wake();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<TcpServerClient>> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so that the clients are stopped without mutex_: client->stop() joins a thread
    // whose callbacks could be waiting for that mutex in client_count().
    clients.swap(clients_);
  }
  for (auto& client : clients) client->stop();
  // Closed only after the join, because accept_loop() polls this descriptor until it ends.
  listener_.reset();
  if (listening_.exchange(false)) status_changed(false);
}

size_t TcpServerInterface::client_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t open = 0;
  // An ended client stays in the list until the next reap(), so the vector's size would count too
  // many.
  for (const auto& client : clients_) open += client->finished() ? 0 : 1;
  return open;
}

void TcpServerInterface::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {waker_.fd(), POLLIN, 0}};
    // Wake up now and then even when nobody connects, to join the threads
    // of clients that have left.
    static constexpr int REAP_INTERVAL_MS = 1000;
    int ready = ::poll(fds, 2, REAP_INTERVAL_MS);
    // After EINTR the revents fields are still the zeros set above, so such a pass only reaps.
    if (ready < 0 && errno != EINTR) {
      log(LogLevel::ERROR, "[" + name_ + "] poll: " + error_text(errno));
      break;
    }
    if (fds[1].revents) waker_.drain();
    reap();
    if (!stopping_ && (fds[0].revents & POLLIN)) accept_one();
  }
}

void TcpServerInterface::accept_one() {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // The listener is non-blocking, so a connection that vanished since poll() gives EAGAIN instead
  // of stalling the loop. The accepted socket does not get SOCK_NONBLOCK.
  UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (!fd) {
    // EMFILE and friends: the pending connection stays queued; the next
    // wake-up tries again after clients have left.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      log(LogLevel::ERROR, "[" + name_ + "] accept: " + error_text(errno));
    }
    return;
  }
  const std::string address = format_address(reinterpret_cast<sockaddr*>(&peer), length);
  // With 127 open clients this one becomes the 128th; with 128 it is turned away.
  if (client_count() >= MAX_CLIENTS) {
    log(LogLevel::WARNING, "[" + name_ + "] refusing " + address + ": " + std::to_string(MAX_CLIENTS) +
                               " clients already connected");
    return;
  }
  set_stream_options(fd.get());
  auto client = std::make_shared<TcpServerClient>(name_ + " client " + address, std::move(fd));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(client);
  }
  log(LogLevel::INFO, "[" + name_ + "] client connected from " + address);
  spawned(client);
  client->start();
}

void TcpServerInterface::reap() {
  std::vector<std::shared_ptr<TcpServerClient>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->finished()) {
        gone.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside mutex_. These clients have set finished_, the last step of their thread, so the
  // join is short.
  for (auto& client : gone) client->stop();
}

TcpServerClient::TcpServerClient(std::string name, UniqueFd socket)
    : name_(std::move(name)), stream_(std::make_shared<HdlcStream>(std::move(socket))) {}

TcpServerClient::~TcpServerClient() { stop(); }

void TcpServerClient::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || !stream_) return;
  online_ = true;
  status_changed(true);
  // The thread holds its own reference, so run() works without mutex_ and leaves it free for
  // send() and stop().
  thread_ = std::thread([this, stream = stream_] {
    std::string why;
    stream->run([this](Bytes packet) { deliver(std::move(packet)); }, &why);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stream_.reset();
    }
    online_ = false;
    log(LogLevel::INFO, "[" + name_ + "] disconnected (" + why + ")");
    status_changed(false);
    // Set last, so the offline report is out before reap() can pick the client up.
    finished_ = true;
  });
}

void TcpServerClient::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_) stream_->close();
    // With no thread to release the connection, it is dropped here, which also makes a later
    // start() do nothing.
    if (!thread_.joinable()) stream_.reset();
    // Called from one of its own callbacks the thread cannot join itself; it
    // ends once the callback returns and a later stop() (the server's, or
    // the destructor's) joins it.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
    if (!thread_.joinable()) finished_ = true;
  }
  // Joined without mutex_, since the ending thread locks it to reset stream_; holding it here
  // would deadlock.
  if (thread.joinable()) thread.join();
}

void TcpServerClient::send(const Bytes& packet) {
  std::shared_ptr<HdlcStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sending on a copied pointer keeps a slow peer from blocking stop() on mutex_. Once the
    // connection has ended the packet is silently dropped.
    stream = stream_;
  }
  if (stream) stream->send(packet);
}

}  // namespace reticulum
