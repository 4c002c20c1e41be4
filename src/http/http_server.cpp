// The front end's workers and their shared epoll set (see http_server.h).
//
// The set holds the listening socket, every parked connection, a timer for
// the parked connections' deadlines, the hand-off timer and a wake-up event.
// Everything but the wake-up is registered one-shot: an event goes to exactly
// one worker, and nothing more is reported for that descriptor until a
// worker re-arms it. So only one worker holds the listener at a time, and a
// parked connection is never read by two workers at once.
//
// The holder re-arms the listener when the backlog has stayed empty for
// BACKLOG_POLL. While it holds it, the hand-off timer runs; the worker the
// timer wakes looks at when the holder's current answer began. Past
// HANDOFF_DELAY, it puts the listener back into the set and ends the
// holder's turn (the holder goes back to waiting once its slow answer is
// done); otherwise it sets the timer for that answer's own limit. So a run
// of quick answers costs no timer call each, only a wake-up every
// HANDOFF_DELAY; the timer stops once a wake-up finds the listener free.
//
// The number of open connections is capped: at the cap the listener is left
// unarmed and new clients wait in the kernel's listen backlog until a
// connection closes.
#include "http/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace moorlet {

namespace {

// epoll data of the server's own descriptors; connections count up from
// FIRST_CONNECTION_ID, never reused, so a late event for a connection that
// is gone finds nothing rather than another connection on the same number.
constexpr uint64_t WAKE_ID = 0;
constexpr uint64_t LISTENER_ID = 1;
constexpr uint64_t TIMER_ID = 2;
constexpr uint64_t HANDOFF_ID = 3;
constexpr uint64_t FIRST_CONNECTION_ID = 4;

// How long one answer may keep the listener from the other workers. Pages
// from the database take well under this; a fetch or a mesh exchange takes
// far longer, and costs other clients at most this wait.
constexpr std::chrono::milliseconds HANDOFF_DELAY(2);

// How long the holder of the listener keeps looking at an empty backlog
// before it sleeps (see serve_arrivals).
constexpr std::chrono::microseconds BACKLOG_POLL(200);

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

Socket checked(int fd, const char* what) {
  if (fd < 0) fail(what);
  return Socket(fd);
}

Socket open_listener(const std::string& host, int port, std::chrono::milliseconds send_timeout) {
  Socket listener = bind_tcp(resolve_listen_address(host, port), /*reuse_address=*/true);
  // Accepted sockets inherit the send timeout: set once here, not on every
  // connection.
  timeval tv{};
  tv.tv_sec = send_timeout.count() / 1000;
  tv.tv_usec = (send_timeout.count() % 1000) * 1000;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::listen(listener.fd(), SOMAXCONN) != 0) fail("listen");
  // The kernel hands over a connection only once its first bytes have
  // arrived (or after about a second of silence): a client's request is then
  // read at once, without parking the connection and waking again for it,
  // and a connection a browser opens speculatively costs nothing until then.
  int defer_seconds = 1;
  ::setsockopt(listener.fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
  // A worker woken for the listener may find the connection taken back by
  // the client; it must not block there.
  int flags = ::fcntl(listener.fd(), F_GETFL);
  ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK);
  return listener;
}

void watch(const Socket& epoll, int op, int fd, uint64_t id, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (::epoll_ctl(epoll.fd(), op, fd, &event) != 0) fail("epoll_ctl");
}

constexpr uint32_t ONE_READ = EPOLLIN | EPOLLONESHOT;

void signal_event(const Socket& event) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event.fd(), &one, sizeof one);
}

// Sets `timer` (a CLOCK_MONOTONIC timerfd) to fire at `at`; max() disarms it.
void set_timerfd(const Socket& timer, std::chrono::steady_clock::time_point at) {
  itimerspec when{};
  if (at != std::chrono::steady_clock::time_point::max()) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // Zero would disarm the timer; a deadline at the clock's start is long past anyway.
    since = std::max<int64_t>(since, 1);
    when.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(since % 1000000000);
  }
  // steady_clock is CLOCK_MONOTONIC, the timer's clock.
  ::timerfd_settime(timer.fd(), TFD_TIMER_ABSTIME, &when, nullptr);
}

}  // namespace

HttpServer::HttpServer(const std::string& host, int port, FrontEnd front_end, ServerOptions options)
    : listener_(open_listener(host, port, options.send_timeout)),
      port_(local_address(listener_.fd()).port()),
      loopback_(local_address(listener_.fd()).is_loopback()),
      handler_(std::make_shared<GatewayHandler>(std::move(front_end), port_, loopback_,
                                                std::move(options))),
      epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wake_(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")),
      timer_(checked(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create")),
      handoff_(checked(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create")),
      next_id_(FIRST_CONNECTION_ID) {
  watch(epoll_, EPOLL_CTL_ADD, wake_.fd(), WAKE_ID, EPOLLIN);
  watch(epoll_, EPOLL_CTL_ADD, timer_.fd(), TIMER_ID, ONE_READ);
  watch(epoll_, EPOLL_CTL_ADD, handoff_.fd(), HANDOFF_ID, ONE_READ);
  watch(epoll_, EPOLL_CTL_ADD, listener_.fd(), LISTENER_ID, ONE_READ);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  const size_t count = std::max<size_t>(handler_->options().workers, 1);
  workers_.reserve(count);
  for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

bool HttpServer::shut_down(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!stopping_.exchange(true)) {
    listener_.reset();  // leaves the epoll set as it closes
    open_ -= parked_.size();
    parked_.clear();
    // Each write wakes one sleeping worker; the event stays readable, so a
    // worker that comes back to the set later sees it at once.
    for (size_t i = 0; i < workers_.size(); ++i) signal_event(wake_);
  }
  return idle_.wait_for(hold, grace, [this] { return open_ == 0; });
}

void HttpServer::stop() {
  shut_down(std::chrono::hours(24 * 365));
  for (std::thread& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void HttpServer::work() {
  while (!stopping_.load()) {
    epoll_event event{};
    int n = ::epoll_wait(epoll_.fd(), &event, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "HTTP server cannot wait for connections: %s\n", std::strerror(errno));
      return;
    }
    if (n == 0 || stopping_.load()) continue;
    switch (event.data.u64) {
      case WAKE_ID: break;
      case LISTENER_ID: serve_arrivals(); break;
      case TIMER_ID: drop_late(); break;
      case HANDOFF_ID: hand_listener_on(); break;
      default: continue_reading(event.data.u64);
    }
  }
}

void HttpServer::arm_listener_locked() {
  if (!stopping_.load() && open_ < std::max<size_t>(handler_->options().max_connections, 1)) {
    watch(epoll_, EPOLL_CTL_MOD, listener_.fd(), LISTENER_ID, ONE_READ);
  }
}

void HttpServer::serve_arrivals() {
  uint64_t turn;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    listener_held_ = true;
    turn = ++listener_turn_;
  }
  // Once the backlog is empty the holder keeps looking for BACKLOG_POLL
  // before it goes to sleep. A client's next connection often comes within
  // that time, and waking a sleeping thread costs the client's side a
  // cross-processor interrupt, dear on a virtual machine.
  std::optional<Clock::time_point> empty_since;
  while (true) {
    Arrival next = accept_next(turn, !empty_since || Clock::now() - *empty_since < BACKLOG_POLL);
    if (next.connection) {
      empty_since.reset();
      advance(std::move(*next.connection), 0);
    } else if (next.keep_polling) {
      if (!empty_since) empty_since = Clock::now();
      sched_yield();  // a client on this processor goes first
    } else {
      return;
    }
  }
}

HttpServer::Arrival HttpServer::accept_next(uint64_t turn, bool keep_turn_if_empty) {
  SocketAddress peer;
  int fd;
  int error = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (turn != listener_turn_) return {};  // handed on; the new holder has it
    // The hand-off timer is left running: the next turn usually starts
    // before it fires, and one that fires with nobody holding the listener
    // is simply not set again.
    auto give_up_turn = [&] { listener_held_ = false; };
    if (!listener_.valid()) {
      give_up_turn();
      return {};
    }
    if (open_ >= std::max<size_t>(handler_->options().max_connections, 1)) {
      give_up_turn();  // closed_one re-arms the listener when a place frees
      return {};
    }
    do {
      peer.length = sizeof peer.storage;
      fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                     SOCK_CLOEXEC);
      error = fd < 0 ? errno : 0;
    } while (fd < 0 && (error == EINTR || error == ECONNABORTED));
    if (fd >= 0) {
      ++open_;
      answer_started_ = Clock::now();
      if (handoff_at_ == Clock::time_point::max()) set_handoff_locked(answer_started_ + HANDOFF_DELAY);
      return {Incoming{Socket(fd), peer, answer_started_ + handler_->options().receive_timeout, {}}};
    }
    const bool empty = error == EAGAIN || error == EWOULDBLOCK;
    if (empty && keep_turn_if_empty) return {std::nullopt, /*keep_polling=*/true};
    give_up_turn();
    if (empty) {
      arm_listener_locked();
      return {};
    }
  }
  std::fprintf(stderr, "HTTP server cannot accept: %s\n", std::strerror(error));
  // Out of descriptors or memory: give the system a moment before trying again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> hold(mutex_);
  if (listener_.valid() && !listener_held_) arm_listener_locked();
  return {};
}

void HttpServer::hand_listener_on() {
  std::lock_guard<std::mutex> hold(mutex_);
  uint64_t expirations;
  [[maybe_unused]] ssize_t n = ::read(handoff_.fd(), &expirations, sizeof expirations);
  handoff_at_ = Clock::time_point::max();
  if (listener_held_ && listener_.valid()) {
    const Clock::time_point limit = answer_started_ + HANDOFF_DELAY;
    if (Clock::now() >= limit) {
      listener_held_ = false;
      ++listener_turn_;
      arm_listener_locked();
    } else {
      set_handoff_locked(limit);
    }
  }
  watch(epoll_, EPOLL_CTL_MOD, handoff_.fd(), HANDOFF_ID, ONE_READ);
}

void HttpServer::set_handoff_locked(Clock::time_point at) {
  handoff_at_ = at;
  set_timerfd(handoff_, at);
}

void HttpServer::continue_reading(uint64_t id) {
  Incoming connection;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = parked_.find(id);
    if (found == parked_.end()) return;  // dropped in the meantime
    connection = std::move(found->second);
    parked_.erase(found);
  }
  advance(std::move(connection), id);
}

void HttpServer::advance(Incoming connection, uint64_t parked_id) {
  GatewayHandler& handler = *handler_;
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(connection.socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (connection.reader.append(std::string_view(chunk, static_cast<size_t>(n)))) {
        serve(std::move(connection));
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      park(std::move(connection), parked_id);
      return;
    }
    if (n == 0 && connection.reader.empty()) {
      // Left without asking anything: a browser's unused speculative
      // connection, or wrk's second connection after every answer that the
      // close ends. There is nothing to say to it.
      connection.socket.abort();
    } else if (n == 0) {
      handler.report(connection.peer.to_string(), "closed before the request was complete");
    } else {
      handler.report(connection.peer.to_string(), std::strerror(errno));
    }
    connection.socket.reset();
    closed_one();
    return;
  }
}

void HttpServer::park(Incoming connection, uint64_t parked_id) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!stopping_.load()) {
      const uint64_t id = parked_id != 0 ? parked_id : next_id_++;
      watch(epoll_, parked_id != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.socket.fd(), id, ONE_READ);
      if (connection.deadline < timer_at_) set_timer_locked(connection.deadline);
      parked_.emplace(id, std::move(connection));
      return;
    }
  }
  connection.socket.reset();  // stopping: a request still arriving is dropped
  closed_one();
}

void HttpServer::set_timer_locked(Clock::time_point at) {
  timer_at_ = at;
  set_timerfd(timer_, at);
}

void HttpServer::drop_late() {
  std::vector<Incoming> late;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t expirations;
    [[maybe_unused]] ssize_t n = ::read(timer_.fd(), &expirations, sizeof expirations);
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->second.deadline <= now) {
        late.push_back(std::move(it->second));
        it = parked_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    set_timer_locked(next);
    watch(epoll_, EPOLL_CTL_MOD, timer_.fd(), TIMER_ID, ONE_READ);
  }
  // Every report goes out before any place is given to a waiting client.
  for (Incoming& connection : late) {
    handler_->report(connection.peer.to_string(), "request not received in time");
    connection.socket.reset();
  }
  for (size_t i = 0; i < late.size(); ++i) closed_one();
}

void HttpServer::serve(Incoming connection) {
  handler_->serve(std::move(connection.socket), connection.peer, std::move(connection.reader),
                  connection.deadline);
  closed_one();
}

void HttpServer::closed_one() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool was_full = open_ == std::max<size_t>(handler_->options().max_connections, 1);
    --open_;
    if (was_full && listener_.valid() && !listener_held_) arm_listener_locked();
  }
  idle_.notify_all();
}

}  // namespace moorlet
