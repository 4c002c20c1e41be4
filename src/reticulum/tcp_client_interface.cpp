// TCP client interface (see tcp_client_interface.h). One thread per
// interface runs the whole life cycle: resolve, connect, pump the stream,
// report the drop, back off, repeat.
#include "reticulum/tcp_client_interface.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "reticulum/log.h"

namespace reticulum {

// Keeps one outgoing TCP connection alive from a single background thread. run connects through
// connect_once, publishes the stream for send, pumps incoming packets to deliver until the
// connection drops, then waits and tries again. mutex_ guards stream_, stopping_ and the thread
// handle, which callers and the thread share. stop sets the flag and then interrupts whichever
// wait the thread is in: the stream, the back-off or the connect poll.
TcpClientInterface::TcpClientInterface(std::string name, std::string host, uint16_t port, Timing timing)
    : name_(std::move(name)), host_(std::move(host)), port_(port), timing_(timing) {}

TcpClientInterface::~TcpClientInterface() { stop(); }

void TcpClientInterface::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call starts no second thread. stopping_ is never cleared, so an interface cannot be
  // started again after stop().
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void TcpClientInterface::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // run tests stopping_ and publishes stream_ under this same lock, so a new stream is either
    // closed here or never put to use.
    if (stream_) stream_->close();
  }
  wake_.notify_all();
  waker_.wake();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called from one of its own callbacks the thread cannot join itself; it
    // ends once the callback returns and the destructor joins it.
    if (thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
  }
  // Joined without the lock, since the thread needs mutex_ to see stopping_ and finish.
  if (thread.joinable()) thread.join();
}

bool TcpClientInterface::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void TcpClientInterface::send(const Bytes& packet) {
  std::shared_ptr<HdlcStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copied pointer keeps the stream alive if run drops it meanwhile, and sending happens
    // outside the lock. While disconnected the packet is discarded.
    stream = stream_;
  }
  if (stream) stream->send(packet);
}

bool TcpClientInterface::pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate ignores spurious wake-ups and returns at once if stop() came before the wait.
  wake_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

UniqueFd TcpClientInterface::connect_once(std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  int status = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *why = std::string("cannot resolve host: ") + ::gai_strerror(status);
    return UniqueFd();
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd) {
      *why = error_text(errno);
      continue;
    }
    // A non-blocking connect normally reports EINPROGRESS; the poll below waits for the outcome.
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      *why = error_text(errno);
      continue;
    }
    // Each resolved address gets the full timeout, so a host with several dead addresses takes
    // several times as long.
    const auto deadline = std::chrono::steady_clock::now() + timing_.connect_timeout;
    while (true) {
      pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {waker_.fd(), POLLIN, 0}};
      int ready = ::poll(fds, 2, poll_timeout(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (stopping()) {
        *why = "stopped";
        return UniqueFd();
      }
      if (fds[1].revents) waker_.drain();
      if (ready == 0 || std::chrono::steady_clock::now() >= deadline) {
        *why = "connection timed out";
        break;
      }
      // A failed connect also makes the socket ready, so SO_ERROR has to tell success from
      // failure.
      if (fds[0].revents) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
          set_stream_options(fd.get());
          return fd;
        }
        *why = error_text(error);
        break;
      }
    }
  }
  return UniqueFd();
}

void TcpClientInterface::run() {
  const std::string target = host_ + ":" + std::to_string(port_);
  auto delay = timing_.reconnect_min;
  bool reported_failure = false;
  while (!stopping()) {
    std::string why;
    UniqueFd fd = connect_once(&why);
    if (!fd) {
      if (stopping()) break;
      // Say it once per outage, not on every retry of a node that is down.
      log(reported_failure ? LogLevel::VERBOSE : LogLevel::WARNING,
          "[" + name_ + "] cannot connect to " + target + ": " + why + "; retrying in the background");
      reported_failure = true;
      if (!pause(delay)) break;
      // Doubles up to the limit: from 1 s with a maximum of 10 s the waits are 1, 2, 4, 8, 10.
      delay = std::min(delay * 2, timing_.reconnect_max);
      continue;
    }
    auto stream = std::make_shared<HdlcStream>(std::move(fd));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      stream_ = stream;
    }
    reported_failure = false;
    // A success resets the back-off, so the first wait after a lost connection is reconnect_min
    // again.
    delay = timing_.reconnect_min;
    online_ = true;
    log(LogLevel::NOTICE, "[" + name_ + "] connected to " + target);
    status_changed(true);
    stream->run([this](Bytes packet) { deliver(std::move(packet)); }, &why);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared before the status change is reported, so a send() from that callback no longer
      // reaches the dead stream.
      stream_.reset();
    }
    online_ = false;
    status_changed(false);
    if (stopping()) break;
    log(LogLevel::WARNING, "[" + name_ + "] connection to " + target + " lost (" + why + "); reconnecting");
    if (!pause(delay)) break;
    delay = std::min(delay * 2, timing_.reconnect_max);
  }
  online_ = false;
}

}  // namespace reticulum
