// Browser connections of the HTTP server (see client_connection.h).
#include "http/client_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace moorlet {

namespace {

// Bytes taken from a client after the answer, so that close() does not meet
// unread data; a client sending more than this gets a reset, as it would
// without the drain.
constexpr size_t MAX_DRAIN = 64 * 1024;

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

ClientConnection::ClientConnection(Socket socket, const SocketAddress& peer)
    : socket_(std::move(socket)), peer_(peer) {}

ClientConnection::~ClientConnection() {
  if (!socket_.valid()) return;
  char scrap[4096];
  size_t drained = 0;
  while (drained < MAX_DRAIN) {
    ssize_t n = recv(socket_.fd(), scrap, sizeof scrap, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

bool ClientConnection::read_some(std::string& buffer, Clock::time_point deadline) {
  char chunk[16384];
  while (true) {
    // Try first, wait only when nothing is there: a browser's request has
    // usually arrived by the time its connection is accepted.
    ssize_t n = recv(socket_.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw ConnectionBroken(error_text(errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw ConnectionBroken("request not received in time");
    pollfd waiting{socket_.fd(), POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
      throw ConnectionBroken(error_text(errno));
    }
  }
}

size_t ClientConnection::send_some(std::string_view head, std::string_view body) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  iovec* next = head.empty() ? parts + 1 : parts;
  int count = (head.empty() ? 0 : 1) + (body.empty() ? 0 : 1);
  size_t total = 0;
  // The answer is the last thing a connection sends. MSG_MORE holds back its
  // last, partial segment until close(), which then sends it with the FIN in
  // one packet: one packet less per answer, and one wake-up less for the
  // client, which finds the answer and its end together.
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(socket_.fd(), &message, MSG_NOSIGNAL | MSG_MORE | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent < 0) throw ConnectionBroken(error_text(errno));
    total += static_cast<size_t>(sent);
    auto left = static_cast<size_t>(sent);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return total;
}

void ClientConnection::end_answer() { shutdown(socket_.fd(), SHUT_WR); }

bool ClientConnection::discard_some(size_t& left) {
  char scrap[16384];
  while (left > 0) {
    ssize_t n = recv(socket_.fd(), scrap, std::min(sizeof scrap, left), MSG_DONTWAIT);
    if (n > 0) {
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    throw ConnectionBroken(error_text(errno));
  }
  return true;
}

}  // namespace moorlet
