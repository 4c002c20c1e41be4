// The transport: the heart of the mesh stack. It owns the interfaces' inbound
// traffic, the tables (known destinations, paths, duplicate filter, links)
// and the two kinds of threads everything runs on.
//
// Threads:
//   - interface I/O threads only queue what they receive (receive(),
//     interface status changes); they never touch the tables;
//   - one transport thread takes queued packets one at a time and runs the
//     housekeeping pass every TICK_INTERVAL seconds (link watchdogs, request
//     and resource time-outs, path expiry);
//   - a pool of worker threads (executor.h) runs application callbacks and
//     request handlers, so a slow handler never holds up packet processing.
// All protocol state (tables, links, resources, receipts) is guarded by one
// lock, mutex_. Public methods take it themselves; methods named *_locked
// require it held. Application callbacks never run with it held.
//
// Inbound processing, one packet at a time on the transport thread:
//   1. parse with the header checks (IFAC, hops, types), count drops;
//   2. Forwarder::before_filter;
//   3. HEADER_2 non-announces belong to a transport node: forwarded when
//      addressed to ours and a forwarder is installed, else dropped;
//   4. packet-hash de-duplication, with traffic for our links and LRPROOFs
//      exempt (keepalives and re-sent resource parts repeat byte for byte);
//   5. dispatch by packet type to the handlers in transport_inbound.cpp.
//
// Outbound: packets routed by destination (LINKREQUEST, DATA to SINGLE) go
// HEADER_2 through the path's next hop when the path is longer than one hop,
// else HEADER_1, on the path's interface (all interfaces when no path is
// known). Announces and path requests go HEADER_1 on every interface; link
// traffic always HEADER_1 on the link's interface.
//
// Thread-safety: every public method may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "reticulum/announce.h"
#include "reticulum/bytes.h"
#include "reticulum/clock.h"
#include "reticulum/destination.h"
#include "reticulum/executor.h"
#include "reticulum/forwarder.h"
#include "reticulum/hash_filter.h"
#include "reticulum/identity.h"
#include "reticulum/interface.h"
#include "reticulum/known_destinations.h"
#include "reticulum/packet.h"
#include "reticulum/path_table.h"
#include "reticulum/stats.h"

namespace reticulum {

class Link;

constexpr double TICK_INTERVAL = 0.25;           // seconds between housekeeping passes
constexpr double PATH_REQUEST_INTERVAL = 20.0;   // no second request for one destination sooner
constexpr double PATH_REQUEST_MEMORY = 120.0;    // how long our own requests are remembered
constexpr double PATH_REQUEST_TIMEOUT = 15.0;    // a request still unanswered after this is given up
constexpr size_t PACKET_FILTER_SIZE = 100000;    // packet hashes remembered for de-duplication
constexpr size_t PATH_REQUEST_TAGS = 256;        // target||tag pairs remembered (a leaf needs few)
constexpr size_t INBOUND_QUEUE_MAX = 8192;       // packets waiting for the transport thread
constexpr size_t DEFAULT_MAX_RESOURCE_SIZE = 64 * 1024 * 1024;  // largest body accepted over a link
extern const Bytes PATH_REQUEST_DESTINATION;     // 6b9f66014d9853faab220fba47d02761

struct TransportOptions {
  std::shared_ptr<Clock> clock;  // default: SteadyClock
  size_t worker_threads = 4;     // for application callbacks and request handlers
  size_t max_resource_size = DEFAULT_MAX_RESOURCE_SIZE;
};

// Called on a worker thread for every valid announce that is news (not an
// answer to a path request). `name_hash` lets the application pick the
// destinations it cares about.
using AnnounceCallback = std::function<void(const Bytes& destination_hash, const Identity& identity,
                                            const Bytes& app_data, const Bytes& name_hash)>;

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  static std::shared_ptr<Transport> create(TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts the transport thread. Interfaces are started by their owner.
  void start();
  // Closes every link (telling peers), stops the threads. Idempotent.
  void stop();

  // Hooks the interface's callbacks up to this transport (and those of the
  // sub-interfaces it spawns). REQUIRES: the interface is not started yet.
  void add_interface(const std::shared_ptr<Interface>& interface);
  std::vector<std::shared_ptr<Interface>> interfaces() const;

  // IN destinations receive packets, link requests and path requests.
  void register_destination(const std::shared_ptr<Destination>& destination);
  void deregister_destination(const Bytes& hash);

  // Sends a fresh announce of `destination` (registered IN SINGLE) on every
  // interface. The app data is remembered: path requests and interfaces
  // coming back online are answered with announces carrying it. Throws
  // std::invalid_argument for an unregistered destination or app data that
  // makes the announce exceed the MTU.
  void announce(const Destination& destination, const Bytes& app_data = {});

  bool has_path(const Bytes& destination_hash) const;
  // Blocks until a path to the destination is known or `seconds` (real
  // time, whatever the transport's clock) have passed; returns has_path().
  // Returns as soon as the announce or path response that brings the path
  // has been processed.
  bool wait_for_path(const Bytes& destination_hash, double seconds) const;
  std::optional<uint8_t> hops_to(const Bytes& destination_hash) const;
  // Asks the network for a path (at most once per PATH_REQUEST_INTERVAL per
  // destination); the answer shows later in has_path(). An interface that
  // comes online within PATH_REQUEST_TIMEOUT of the request and before the
  // answer gets the request too, so one made while the uplink was still
  // connecting is not lost.
  void request_path(const Bytes& destination_hash);
  // Forgets the path, e.g. after a delivery failure.
  void drop_path(const Bytes& destination_hash);

  // The identity announced for a destination hash, if an announce was seen.
  std::optional<Identity> recall_identity(const Bytes& destination_hash) const;
  std::optional<Bytes> recall_app_data(const Bytes& destination_hash) const;

  // Starts establishing a link to an OUT SINGLE destination whose announce
  // has been seen. The link is PENDING until the peer's proof arrives.
  // Throws std::invalid_argument for other destinations and
  // std::runtime_error when the destination's key is unknown.
  std::shared_ptr<Link> open_link(const Destination& destination);

  void set_announce_callback(AnnounceCallback callback);
  // Installs the relay role (forwarder.h) with the node's transport id.
  void set_forwarder(std::unique_ptr<Forwarder> forwarder, const Bytes& transport_id);

  Stats stats() const;
  double now() const { return clock_->now(); }

  // How far the transport thread has got, for tests that must know it has
  // dealt with what they gave it rather than sleep and hope: idle() is true
  // when no queued event (received packet, interface report) is waiting or
  // being handled (callbacks handed to the executor may still be running);
  // ticks() counts the housekeeping passes run so far.
  bool idle() const;
  uint64_t ticks() const { return ticks_.load(); }

  // Queues a packet received on `from`. Called on interface threads.
  void receive(const std::shared_ptr<Interface>& from, Bytes raw);

  // ---- For links, resources and the forwarder. REQUIRE mutex_ held. ----
  std::mutex& mutex() { return mutex_; }
  void send_locked(const Bytes& raw, const std::shared_ptr<Interface>& interface);
  void broadcast_locked(const Bytes& raw, const Interface* except = nullptr);
  void send_routed_locked(const Packet& packet);
  void post(std::function<void()> task) { executor_.post(std::move(task)); }
  void forget_link_locked(const Bytes& link_id);
  const PathTable& paths_locked() const { return paths_; }
  const std::vector<std::shared_ptr<Interface>>& interfaces_locked() const { return interfaces_; }
  const KnownDestinations& known_locked() const { return known_; }
  size_t max_resource_size() const { return options_.max_resource_size; }
  const Bytes& transport_id() const { return transport_id_; }
  // Adds one to a counter (any thread).
  void count(uint64_t Stats::*counter);

 private:
  explicit Transport(TransportOptions options);

  void enqueue(std::function<void()> event, bool droppable);
  void run();
  void tick_locked(double now);
  void interface_status(const std::shared_ptr<Interface>& interface, bool online);
  void process_locked(const std::shared_ptr<Interface>& from, const Bytes& raw);
  bool filter_duplicate_locked(const InboundPacket& in);

  // transport_inbound.cpp
  void handle_announce_locked(const InboundPacket& in);
  void handle_path_request_locked(const InboundPacket& in);
  void handle_link_request_locked(const InboundPacket& in);
  void handle_data_locked(const InboundPacket& in);
  void handle_proof_locked(const InboundPacket& in);
  void handle_single_packet_locked(const InboundPacket& in, const std::shared_ptr<Destination>& destination);
  void forward_or_drop_locked(const InboundPacket& in);
  void send_announce_locked(const Destination& destination, const std::shared_ptr<Interface>& only,
                            bool path_response);
  void send_path_request_locked(const Bytes& target, const std::shared_ptr<Interface>& only);
  std::shared_ptr<Link> find_link_locked(const Bytes& link_id) const;

  TransportOptions options_;
  std::shared_ptr<Clock> clock_;
  Executor executor_;

  // The queue between interface threads and the transport thread has a lock
  // of its own, so that an interface delivering into a busy transport never
  // waits for mutex_ (and two stacks joined by an in-memory pipe never
  // deadlock).
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_wake_;
  std::deque<std::function<void()>> queue_;
  bool handling_ = false;  // events taken off queue_ are being handled; guarded by queue_mutex_
  bool stopping_ = false;
  std::atomic<uint64_t> ticks_{0};
  std::thread thread_;
  std::atomic<bool> started_{false};

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Interface>> interfaces_;
  std::set<const Interface*> spawned_;          // those of interfaces_ a server spawned
  std::map<Bytes, std::shared_ptr<Destination>> destinations_;
  std::map<Bytes, Bytes> announced_app_data_;   // destinations announced so far
  std::map<Bytes, uint64_t> last_emitted_;      // so emission times never go backwards
  KnownDestinations known_;
  PathTable paths_;
  mutable std::condition_variable path_learned_;  // notified (under mutex_) when paths_ gains or renews an entry
  HashFilter packet_filter_{PACKET_FILTER_SIZE};
  HashFilter path_request_tags_{PATH_REQUEST_TAGS};
  std::map<Bytes, double> own_path_requests_;   // target -> clock time sent
  std::map<Bytes, std::shared_ptr<Link>> links_;
  AnnounceCallback announce_callback_;
  std::unique_ptr<Forwarder> forwarder_;
  Bytes transport_id_;
  double last_cull_ = 0;

  mutable std::mutex stats_mutex_;
  Stats stats_;
};

}  // namespace reticulum
