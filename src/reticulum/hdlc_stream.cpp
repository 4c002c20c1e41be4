// HDLC packet stream over a socket (see hdlc_stream.h).
#include "reticulum/hdlc_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "reticulum/hdlc.h"

namespace reticulum {

namespace {

// Pumps one socket from a poll loop in run(), which does the reading, deframing and writing.
// send() and close() touch only the state under mutex_, then wake the loop through waker_ so that
// it looks again. Once the loop ends, closed_ is set and the queue emptied, so later sends return
// false.
constexpr size_t READ_CHUNK = 16384;

}  // namespace

HdlcStream::HdlcStream(UniqueFd socket) : socket_(std::move(socket)) { set_nonblocking(socket_.get()); }

bool HdlcStream::send(const Bytes& packet) {
  Bytes frame = hdlc_frame(packet);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame is queued whole or not at all, counted with its flags and escapes: with 1,048,000
    // bytes waiting, a 600-byte frame would pass 1,048,576 and is refused.
    if (closed_ || outgoing_.size() + frame.size() > MAX_QUEUED) return false;
    outgoing_.insert(outgoing_.end(), frame.begin(), frame.end());
  }
  waker_.wake();
  return true;
}

void HdlcStream::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  waker_.wake();
}

void HdlcStream::run(const std::function<void(Bytes)>& on_packet, std::string* why) {
  HdlcDeframer deframer;
  std::string reason;
  uint8_t buffer[READ_CHUNK];
  while (reason.empty()) {
    bool want_write;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) {
        reason = "closed";
        break;
      }
      // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always writable and
      // would make poll() return at once, forever.
      want_write = !outgoing_.empty();
    }
    pollfd fds[2] = {{socket_.get(), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                     {waker_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      reason = error_text(errno);
      break;
    }
    if (fds[1].revents) waker_.drain();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Read until the socket is empty so that one wake-up serves a burst.
      while (true) {
        ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
          // mutex_ is not held here, so on_packet may call send() or close() on this stream.
          deframer.feed(buffer, static_cast<size_t>(n), on_packet);
          continue;
        }
        if (n == 0) {
          reason = "closed by peer";
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          reason = error_text(errno);
        }
        break;
      }
    }
    if (reason.empty() && (fds[0].revents & POLLOUT)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ssize_t n = ::send(socket_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        // A partial write keeps the rest at the front: if 600 of 1000 bytes went out, the other
        // 400 lead the next send.
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        reason = error_text(errno);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    outgoing_.clear();
  }
  ::shutdown(socket_.get(), SHUT_RDWR);
  if (why) *why = reason;
}

}  // namespace reticulum
