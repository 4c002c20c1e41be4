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
// Parked answers are registered for EPOLLOUT (or EPOLLIN while the rest of a
// refused body is read away), one-shot as well; the timer covers their
// deadlines too.
//
// The number of open connections is capped. At the cap a new connection
// takes the place of the parked head that has been arriving longest; with no
// such head the listener is left unarmed and new clients wait in the
// kernel's listen backlog until a connection closes.
#include "http/http_server.h"

#include <fcntl.h>
#include <poll.h>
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

Socket open_listener(const std::string& host, int port) {
  Socket listener = bind_tcp(resolve_listen_address(host, port), /*reuse_address=*/true);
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
constexpr uint32_t ONE_WRITE = EPOLLOUT | EPOLLONESHOT;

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
    : listener_(open_listener(host, port)),
      port_(local_address(listener_.fd()).port()),
      loopback_(local_address(listener_.fd()).is_loopback()),
      handler_(std::make_shared<ConnectionHandler>(std::move(front_end), port_, loopback_,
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
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t count = std::max<size_t>(handler_->options().workers, 1);
  workers_.reserve(std::max(count, handler_->options().max_workers));
  for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

void HttpServer::keep_one_idle() {
  if (idle_workers_.load() > 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_.load() || workers_.size() >= handler_->options().max_workers) return;
  workers_.emplace_back([this] { work(); });
}

bool HttpServer::shut_down(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!stopping_.exchange(true)) {
    listener_.reset();  // leaves the epoll set as it closes
    open_ -= parked_.size();
    for (auto& [id, connection] : parked_) release_waiting_locked(connection.waiting_key);
    parked_.clear();
    // Answers under way keep the workers until they are sent. The event
    // stays readable, so every worker sees it, now or when it comes back to
    // the set.
    if (answers_ == 0) {
      woken_ = true;
      signal_event(wake_);
    }
  }
  return idle_.wait_for(hold, grace, [this] { return open_ == 0; });
}

void HttpServer::stop() {
  shut_down(std::chrono::hours(24 * 365));
  std::vector<std::thread> workers;
  {
    // Stopping: no worker is started any more.
    std::lock_guard<std::mutex> hold(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void HttpServer::work() {
  while (true) {
    epoll_event event{};
    idle_workers_.fetch_add(1);
    int n = ::epoll_wait(epoll_.fd(), &event, 1, -1);
    idle_workers_.fetch_sub(1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "HTTP server cannot wait for connections: %s\n", std::strerror(errno));
      return;
    }
    if (n == 0) continue;
    switch (event.data.u64) {
      case WAKE_ID: return;
      case LISTENER_ID:
        keep_one_idle();
        serve_arrivals();
        break;
      case TIMER_ID: drop_late(); break;
      case HANDOFF_ID: hand_listener_on(); break;
      default:
        keep_one_idle();
        carry_on(event.data.u64);
    }
  }
}

bool HttpServer::room_locked() const {
  return open_ < std::max<size_t>(handler_->options().max_connections, 1) || !parked_.empty();
}

void HttpServer::arm_listener_locked() {
  if (stopping_.load()) return;
  if (room_locked()) {
    starved_ = false;
    watch(epoll_, EPOLL_CTL_MOD, listener_.fd(), LISTENER_ID, ONE_READ);
  } else {
    starved_ = true;  // closed_one or park arm it once there is room
  }
}

void HttpServer::release_waiting_locked(std::string& key) {
  if (key.empty()) return;
  auto found = waiting_.find(key);
  if (found != waiting_.end() && --found->second == 0) waiting_.erase(found);
  key.clear();
}

HttpServer::Clock::time_point HttpServer::head_due(const Incoming& connection) const {
  const ServerOptions& options = handler_->options();
  const auto by_rate = std::chrono::milliseconds(connection.reader.size() * 1000 /
                                                 std::max<size_t>(options.min_head_rate, 1));
  return std::min(connection.deadline, connection.accepted + options.head_grace + by_rate);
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
    if (next.evicted) {
      handler_->report(next.evicted->peer.to_string(), "request not received in time");
      next.evicted->socket.reset();
    }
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
  Arrival arrival;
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
    const bool full = open_ >= std::max<size_t>(handler_->options().max_connections, 1);
    if (full && parked_.empty()) {
      give_up_turn();
      starved_ = true;  // closed_one or park arm the listener when there is room
      return {};
    }
    do {
      peer.length = sizeof peer.storage;
      fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                     SOCK_CLOEXEC);
      error = fd < 0 ? errno : 0;
    } while (fd < 0 && (error == EINTR || error == ECONNABORTED));
    if (fd >= 0) {
      if (full) {
        // The head that has been arriving longest gives up its place: a
        // crowd of clients that send slowly cannot keep a quick one out.
        auto oldest = parked_.begin();
        arrival.evicted = std::move(oldest->second);
        parked_.erase(oldest);
        release_waiting_locked(arrival.evicted->waiting_key);
      } else {
        ++open_;
      }
      answer_started_ = Clock::now();
      if (handoff_at_ == Clock::time_point::max()) set_handoff_locked(answer_started_ + HANDOFF_DELAY);
      arrival.connection = Incoming{Socket(fd), peer, answer_started_,
                                    answer_started_ + handler_->options().receive_timeout, {}, {}, {}};
      return arrival;
    }
    const bool empty = error == EAGAIN || error == EWOULDBLOCK;
    if (empty && keep_turn_if_empty) return {std::nullopt, /*keep_polling=*/true, std::nullopt};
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

void HttpServer::carry_on(uint64_t id) {
  std::optional<Incoming> connection;
  std::optional<Unsent> unsent;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (auto found = parked_.find(id); found != parked_.end()) {
      connection.emplace(std::move(found->second));
      parked_.erase(found);
    } else if (auto sending = sending_.find(id); sending != sending_.end()) {
      unsent.emplace(std::move(sending->second));
      sending_.erase(sending);
    } else {
      return;  // dropped in the meantime
    }
  }
  if (connection) {
    advance(std::move(*connection), id);
  } else {
    send_on(std::move(*unsent), id);
  }
}

void HttpServer::advance(Incoming connection, uint64_t parked_id) {
  ConnectionHandler& handler = *handler_;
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
    if (!connection.waiting_key.empty()) {
      std::lock_guard<std::mutex> hold(mutex_);
      release_waiting_locked(connection.waiting_key);
    }
    closed_one();
    return;
  }
}

void HttpServer::park(Incoming connection, uint64_t parked_id) {
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_.load()) {
      release_waiting_locked(connection.waiting_key);
    } else {
      if (connection.waiting_key.empty()) {
        std::string key = connection.peer.client_key();
        size_t& waiting = waiting_[key];
        if (waiting >= handler_->options().max_waiting_per_address) {
          refusal = "too many connections waiting from this address";
        } else {
          ++waiting;
          connection.waiting_key = std::move(key);
        }
      }
      if (refusal == nullptr) {
        const uint64_t id = parked_id != 0 ? parked_id : next_id_++;
        watch(epoll_, parked_id != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.socket.fd(), id, ONE_READ);
        connection.head_due = head_due(connection);
        if (connection.head_due < timer_at_) set_timer_locked(connection.head_due);
        parked_.emplace(id, std::move(connection));
        // A full server that had no head to give up a place has one now.
        if (starved_ && listener_.valid() && !listener_held_) arm_listener_locked();
        return;
      }
    }
  }
  // Stopping, a request still arriving is dropped; a client with too many
  // connections waiting gets no further one.
  if (refusal != nullptr) {
    handler_->report(connection.peer.to_string(), refusal);
    connection.socket.abort();
  }
  connection.socket.reset();
  closed_one();
}

void HttpServer::set_timer_locked(Clock::time_point at) {
  timer_at_ = at;
  set_timerfd(timer_, at);
}

void HttpServer::drop_late() {
  std::vector<Incoming> late;
  std::vector<std::pair<Unsent, const char*>> late_answers;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t expirations;
    [[maybe_unused]] ssize_t n = ::read(timer_.fd(), &expirations, sizeof expirations);
    const Clock::time_point now = Clock::now();
    const auto send_timeout = handler_->options().send_timeout;
    Clock::time_point next = Clock::time_point::max();
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->second.head_due <= now) {
        release_waiting_locked(it->second.waiting_key);
        late.push_back(std::move(it->second));
        it = parked_.erase(it);
      } else {
        next = std::min(next, it->second.head_due);
        ++it;
      }
    }
    for (auto it = sending_.begin(); it != sending_.end();) {
      const Clock::time_point stalled = it->second.last_progress + send_timeout;
      if (stalled <= now || it->second.due <= now) {
        late_answers.emplace_back(std::move(it->second), stalled <= now
                                                             ? "client stopped reading the answer"
                                                             : "client took too long to read the answer");
        it = sending_.erase(it);
      } else {
        next = std::min({next, stalled, it->second.due});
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
  for (auto& [unsent, why] : late_answers) {
    if (!unsent.answer.sent()) {
      handler_->report(unsent.answer.connection().peer(),
                       ConnectionHandler::cut_short(unsent.answer.request_line(), why));
    }
    answer_ended(unsent);
  }
  for (size_t i = 0; i < late.size(); ++i) closed_one();
}

void HttpServer::serve(Incoming connection) {
  if (!connection.waiting_key.empty()) {
    std::lock_guard<std::mutex> hold(mutex_);
    release_waiting_locked(connection.waiting_key);
  }
  std::optional<OutgoingAnswer> rest = handler_->serve(
      std::move(connection.socket), connection.peer, std::move(connection.reader), connection.deadline);
  if (rest) {
    park_answer(std::move(*rest));
  } else {
    closed_one();
  }
}

void HttpServer::park_answer(OutgoingAnswer answer) {
  const Clock::time_point now = Clock::now();
  const ServerOptions& options = handler_->options();
  const char* refusal = nullptr;
  const size_t pending = answer.pending();
  Unsent unsent{std::move(answer), {}, now,
                now + options.send_timeout +
                    std::chrono::milliseconds(pending * 1000 / std::max<size_t>(MIN_SEND_RATE, 1)),
                pending};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string key = unsent.answer.connection().address().client_key();
    size_t& waiting = waiting_[key];
    if (waiting >= options.max_waiting_per_address) {
      refusal = "too many connections waiting for this address";
    } else if (unsent_bytes_ + unsent.answer.held() > options.max_unsent_bytes) {
      refusal = "too many answers waiting for slow clients";
    }
    if (refusal != nullptr) {
      if (waiting == 0) waiting_.erase(key);
    } else {
      ++waiting;
      unsent.waiting_key = std::move(key);
      ++answers_;
      unsent_bytes_ += unsent.answer.held();
      if (!woken_) {
        const uint64_t id = next_id_++;
        watch(epoll_, EPOLL_CTL_ADD, unsent.answer.connection().fd(), id,
              unsent.answer.sent() ? ONE_READ : ONE_WRITE);
        const Clock::time_point due = std::min(now + options.send_timeout, unsent.due);
        if (due < timer_at_) set_timer_locked(due);
        sending_.emplace(id, std::move(unsent));
        return;
      }
    }
  }
  if (refusal != nullptr) {
    if (!unsent.answer.sent()) {
      handler_->report(unsent.answer.connection().peer(),
                       ConnectionHandler::cut_short(unsent.answer.request_line(), refusal));
    }
    { Unsent gone = std::move(unsent); }  // closes
    closed_one();
    return;
  }
  finish_here(std::move(unsent));
}

void HttpServer::send_on(Unsent unsent, uint64_t id) {
  std::string failure;
  OutgoingAnswer::Progress progress;
  try {
    progress = unsent.answer.advance();
  } catch (const ConnectionBroken& error) {
    failure = error.what();
    progress = OutgoingAnswer::Progress::DONE;
  }
  const Clock::time_point now = Clock::now();
  if (unsent.answer.pending() < unsent.pending) {
    unsent.pending = unsent.answer.pending();
    unsent.last_progress = now;
  }
  if (progress != OutgoingAnswer::Progress::DONE) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!woken_) {
      watch(epoll_, EPOLL_CTL_MOD, unsent.answer.connection().fd(), id,
            progress == OutgoingAnswer::Progress::WANTS_READ ? ONE_READ : ONE_WRITE);
      const Clock::time_point due =
          std::min(unsent.last_progress + handler_->options().send_timeout, unsent.due);
      if (due < timer_at_) set_timer_locked(due);
      sending_.emplace(id, std::move(unsent));
      return;
    }
  }
  if (progress != OutgoingAnswer::Progress::DONE) {
    finish_here(std::move(unsent));
    return;
  }
  if (!failure.empty() && !unsent.answer.sent()) {
    handler_->report(unsent.answer.connection().peer(),
                     ConnectionHandler::cut_short(unsent.answer.request_line(), failure));
  }
  answer_ended(unsent);
}

void HttpServer::finish_here(Unsent unsent) {
  const auto send_timeout = handler_->options().send_timeout;
  std::string failure;
  try {
    while (true) {
      const OutgoingAnswer::Progress progress = unsent.answer.advance();
      if (progress == OutgoingAnswer::Progress::DONE) break;
      const Clock::time_point now = Clock::now();
      if (unsent.answer.pending() < unsent.pending) {
        unsent.pending = unsent.answer.pending();
        unsent.last_progress = now;
      }
      const Clock::time_point due = std::min(unsent.last_progress + send_timeout, unsent.due);
      if (now >= due) throw ConnectionBroken("client stopped reading the answer");
      pollfd ready{unsent.answer.connection().fd(),
                   static_cast<short>(progress == OutgoingAnswer::Progress::WANTS_READ ? POLLIN : POLLOUT), 0};
      ::poll(&ready, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
    }
  } catch (const ConnectionBroken& error) {
    failure = error.what();
  }
  if (!failure.empty() && !unsent.answer.sent()) {
    handler_->report(unsent.answer.connection().peer(),
                     ConnectionHandler::cut_short(unsent.answer.request_line(), failure));
  }
  answer_ended(unsent);
}

void HttpServer::answer_ended(Unsent& unsent) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!unsent.waiting_key.empty()) {
      release_waiting_locked(unsent.waiting_key);
      --answers_;
      unsent_bytes_ -= unsent.answer.held();
      if (stopping_.load() && answers_ == 0 && !woken_) {
        woken_ = true;
        signal_event(wake_);
      }
    }
  }
  { Unsent gone = std::move(unsent); }  // closes
  closed_one();
}

void HttpServer::closed_one() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    --open_;
    if (starved_ && listener_.valid() && !listener_held_) arm_listener_locked();
  }
  idle_.notify_all();
}

}  // namespace moorlet
