// The HTTP server of the front end: a listening TCP socket and a set of
// worker threads that share one epoll set. A worker that takes a new
// connection whose request has already arrived (the usual case) answers it
// itself, with no hand-over between threads; a connection whose head is
// still arriving is parked in the set, costing a descriptor and a buffer but
// no thread, and whichever worker sees its next bytes carries on with it.
//
// The worker that takes the listener keeps it while its answers are quick,
// taking the next connection itself, as a single-threaded server would: no
// other thread is woken while requests come and go fast. Once one answer has
// taken HANDOFF_DELAY, the listener passes to a waiting worker, so a slow
// request (a page fetch, a mesh exchange) holds only its own worker.
// HTTP/1.0 only; every connection is closed after its answer.
//
// Slow clients hold no worker either way: an answer the client does not take
// at once is parked in the set as well, and sent on as the socket takes it.
// Connections that wait on their client (a head still arriving, an answer not
// taken yet) are limited per client address (MAX_WAITING_PER_ADDRESS); when
// all places are taken, the head that has been arriving longest gives up its
// place to a new connection, so a crowd of slow clients cannot keep a quick
// one waiting.
//
// Thread-safety: construct on one thread; start() once; stop() and
// shut_down() may be called from any thread but the server's own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/connection_handler.h"
#include "http/front_end.h"
#include "http/head_reader.h"
#include "http/outgoing_answer.h"
#include "http/socket.h"

namespace moorlet {

class HttpServer {
 public:
  // Opens the listening socket on `host`:`port` (port 0: any free port), with
  // address reuse so that a restart finds its port free at once. Requests go
  // to `front_end`. While the address is a loopback one, requests naming a
  // foreign Host are refused.
  // Throws InvalidValue for an unusable host and std::system_error when the
  // port cannot be bound or listened on, or the epoll set cannot be made.
  HttpServer(const std::string& host, int port, FrontEnd front_end, ServerOptions options = {});
  // stop().
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the server listens on.
  int port() const { return port_; }
  bool loopback() const { return loopback_; }

  // Serves on threads of its own (options().workers of them, more while all
  // are busy, up to options().max_workers) until stop().
  // REQUIRES: start() has not run.
  void start();

  // Stops accepting at once: the listening socket is closed, so new
  // connections are refused, and connections whose request has not fully
  // arrived are dropped. Requests already received are still answered, and
  // answers under way still sent.
  // Waits up to `grace` for them; returns true when every one was answered
  // in that time. Idempotent.
  bool shut_down(std::chrono::milliseconds grace);

  // shut_down() without a bound, then joins every thread.
  void stop();

 private:
  using Clock = ConnectionHandler::Clock;

  // A connection whose request head is still arriving.
  struct Incoming {
    Socket socket;
    SocketAddress peer;
    Clock::time_point accepted;
    Clock::time_point deadline;  // of the whole request
    HeadReader reader;
    Clock::time_point head_due;  // while parked: when the head must be whole
    std::string waiting_key;     // counted in waiting_ under this key; "": not counted
  };

  // An answer the client has not taken whole yet.
  struct Unsent {
    OutgoingAnswer answer;
    std::string waiting_key;
    Clock::time_point last_progress;
    Clock::time_point due;  // taken whole by then, however it trickles
    size_t pending = 0;     // answer.pending() at last_progress
  };

  void work();
  // Starts another worker when none is left waiting for work.
  void keep_one_idle();
  // Takes connections off the listener and serves them one after another
  // for as long as this worker holds it.
  void serve_arrivals();
  // What the worker on a listener turn finds on the listener.
  struct Arrival {
    std::optional<Incoming> connection;
    // No connection, but the turn goes on: the backlog was empty and the
    // caller asked to keep the turn.
    bool keep_polling = false;
    // The head that gave up its place to this connection.
    std::optional<Incoming> evicted;
  };
  // The next connection for the worker on listener turn `turn`, or none: the
  // backlog is empty (the listener is armed again, unless
  // `keep_turn_if_empty`), the turn has passed to another worker, the cap is
  // reached with no head to give up its place, or the server is stopping.
  Arrival accept_next(uint64_t turn, bool keep_turn_if_empty);
  // The holder of the listener has spent HANDOFF_DELAY on one answer: the
  // listener goes back into the set for another worker.
  void hand_listener_on();
  // A parked connection or answer is ready.
  void carry_on(uint64_t id);
  void drop_late();
  // Reads what `connection` has sent, then answers it, parks it again or
  // closes it.
  void advance(Incoming connection, uint64_t parked_id);
  // Puts `connection` (back) into the epoll set until more bytes come; a
  // `parked_id` of 0 means it was never parked.
  void park(Incoming connection, uint64_t parked_id);
  void serve(Incoming connection);
  // Parks an answer the socket did not take whole, or ends it when its
  // client has too many waiting already or memory for answers runs short.
  void park_answer(OutgoingAnswer answer);
  void send_on(Unsent unsent, uint64_t id);
  // Sends the rest of an answer on this thread, waiting for the socket:
  // while stopping, once the other workers are gone.
  void finish_here(Unsent unsent);
  // An answer is done with (sent, failed or given up).
  void answer_ended(Unsent& unsent);
  // One connection fewer is open.
  void closed_one();
  // REQUIRES: mutex_ held.
  bool room_locked() const;
  void arm_listener_locked();
  void release_waiting_locked(std::string& key);
  Clock::time_point head_due(const Incoming& connection) const;
  void set_timer_locked(Clock::time_point at);
  void set_handoff_locked(Clock::time_point at);

  Socket listener_;
  int port_ = 0;
  bool loopback_ = false;
  std::shared_ptr<ConnectionHandler> handler_;
  Socket epoll_;
  Socket wake_;   // an eventfd, written once the server stops: wakes every worker
  Socket timer_;  // a timerfd set to the earliest deadline of a parked connection
  Socket handoff_;  // a timerfd that wakes a worker to look at the listener's holder
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;  // guards the members below and calls on listener_
  std::condition_variable idle_;
  size_t open_ = 0;  // connections from accept to close
  // Parked heads by id; ids grow with time, so the first has waited longest.
  std::map<uint64_t, Incoming> parked_;
  std::unordered_map<uint64_t, Unsent> sending_;  // parked answers
  size_t answers_ = 0;        // answers parked or being carried on by a worker
  size_t unsent_bytes_ = 0;   // held by them
  std::unordered_map<std::string, size_t> waiting_;  // parked heads and answers per client key
  bool starved_ = false;  // the listener was left unarmed: no room
  bool woken_ = false;    // stopping, nothing left to send: the workers are told to end
  uint64_t next_id_;
  Clock::time_point timer_at_ = Clock::time_point::max();
  bool listener_held_ = false;  // a worker is serving arrivals; the listener is out of the set
  Clock::time_point answer_started_;  // when the holder took its current connection
  Clock::time_point handoff_at_ = Clock::time_point::max();  // when handoff_ fires; max: unset
  uint64_t listener_turn_ = 0;  // counts the holders; a holder whose turn has passed stops
  std::atomic<size_t> idle_workers_{0};  // waiting in epoll_wait
  std::vector<std::thread> workers_;     // guarded by mutex_ once start() has run
};

}  // namespace moorlet
