// Small RAII pieces shared by the socket interfaces: an owned descriptor, a
// waker that interrupts a poll() from another thread, and address helpers.
//
// Thread-safety: UniqueFd is a plain value. Waker::wake() may be called from
// any thread; drain() belongs to the thread that polls.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace reticulum {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  void reset();

 private:
  int fd_ = -1;
};

// An eventfd that a poll loop watches next to its sockets.
class Waker {
 public:
  // Throws std::system_error when no eventfd can be made.
  Waker();
  int fd() const { return fd_.get(); }
  void wake() const;
  void drain() const;

 private:
  UniqueFd fd_;
};

// Sets O_NONBLOCK. Returns false on failure (errno set).
bool set_nonblocking(int fd);

// Nagle off (packets are small and latency matters), keepalive probes on so
// that a silently vanished peer is noticed within about half a minute
// instead of the system's two hours, and a bound on unacknowledged data for
// the same reason.
void set_stream_options(int fd);

// "host:port" or "[v6%dev]:port" for messages.
std::string format_address(const sockaddr* address, socklen_t length);

// Milliseconds to hand to poll(): the remaining time to `deadline`, at least
// 0, at most an hour.
int poll_timeout(std::chrono::steady_clock::time_point deadline);

// The errno text, e.g. "Connection refused".
std::string error_text(int error);

}  // namespace reticulum
