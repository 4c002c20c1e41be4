// Transport lifecycle, the transport thread, interfaces, outbound routing,
// announces and path requests (see transport.h). Inbound dispatch lives in
// transport_inbound.cpp.
#include "reticulum/transport.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/log.h"

namespace reticulum {

// Runs a single-threaded event loop around the shared routing state and offers the locked
// operations applications call on it. Interface status changes go through enqueue() and run()
// executes queued events one at a time, with ticks in between for links, paths and the forwarder.
// Public methods take mutex_ themselves, while those ending in _locked, and interface_status(),
// expect it to be held. queue_mutex_ guards the event queue and its flags, stats_mutex_ the
// counters. Outgoing packets leave through send_locked(), reached directly, by route or by
// broadcast.
const Bytes PATH_REQUEST_DESTINATION = from_hex("6b9f66014d9853faab220fba47d02761");

namespace {
constexpr double CULL_INTERVAL = 5.0;  // seconds between path-table and request-memory sweeps
}

// Ownership by a shared_ptr is a precondition here: add_interface() uses weak_from_this() and
// open_link() uses shared_from_this(), which throws without it.
std::shared_ptr<Transport> Transport::create(TransportOptions options) {
  return std::shared_ptr<Transport>(new Transport(std::move(options)));
}

// clock_ and executor_ are initialised from options_, so options_ must stay declared before them
// in the class; members initialise in declaration order.
Transport::Transport(TransportOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SteadyClock>()),
      executor_(options_.worker_threads) {}

Transport::~Transport() { stop(); }

void Transport::start() {
  // A second start() is a no-op. stop() does not reset started_, so a stopped transport cannot be
  // started again.
  if (started_.exchange(true)) return;
  thread_ = std::thread([this] { run(); });
}

// Closes the links first, then ends the loop. The two locks are taken one after the other, and
// neither is held at the join: the loop needs both to finish the batch it is working on.
void Transport::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Links are copied out so that the map can change, as through forget_link_locked(), without
    // invalidating the iteration.
    std::vector<std::shared_ptr<Link>> links;
    for (const auto& [id, link] : links_) links.push_back(link);
    for (const auto& link : links) {
      link->close_locked(link->is_initiator() ? Link::TeardownReason::INITIATOR_CLOSED
                                              : Link::TeardownReason::DESTINATION_CLOSED,
                         true);
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Set under queue_mutex_ so that the loop cannot check its wait condition, miss the change and
    // then sleep through the notification.
    stopping_ = true;
    queue_.clear();
  }
  queue_wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  executor_.stop();
}

// Once stopping, events are discarded silently. The size limit applies to droppable events alone;
// interface status changes are queued as not droppable, because losing an offline event would
// leave dead paths and links in place.
void Transport::enqueue(std::function<void()> event, bool droppable) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (stopping_) return;
    if (droppable && queue_.size() >= INBOUND_QUEUE_MAX) {
      count(&Stats::dropped_queue_full);
      return;
    }
    queue_.push_back(std::move(event));
  }
  queue_wake_.notify_one();
}

// Takes the whole queue in one swap, so that senders wait only briefly for queue_mutex_ while
// events run. A stop is noticed between batches: events already taken still run, those left in the
// queue do not.
void Transport::run() {
  double next_tick = clock_->now() + TICK_INTERVAL;
  for (;;) {
    std::deque<std::function<void()>> events;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      // A tick that is already due gives a wait of zero, so a steady flow of events cannot put
      // ticks off beyond the current batch.
      double wait = std::max(0.0, next_tick - clock_->now());
      queue_wake_.wait_for(lock, std::chrono::duration<double>(wait),
                           [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      events.swap(queue_);
      // Set under the same lock as the swap; otherwise idle() could see an empty queue while a
      // batch is still waiting to run.
      handling_ = !events.empty();
    }
    for (auto& event : events) {
      // mutex_ is released between events so that application calls can get in. Code inside an
      // event must not call the public methods that lock it, since the mutex is not recursive.
      std::lock_guard<std::mutex> lock(mutex_);
      event();
    }
    if (!events.empty()) {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      handling_ = false;
    }
    double now = clock_->now();
    if (now >= next_tick) {
      std::lock_guard<std::mutex> lock(mutex_);
      tick_locked(now);
      // Counted from now, not from the missed deadline: a loop held up for several intervals does
      // one tick, not a burst to catch up.
      next_tick = now + TICK_INTERVAL;
      ++ticks_;
    }
  }
}

void Transport::tick_locked(double now) {
  // Ticks run on a copy, so a link may be removed from links_ during its own tick. The shared_ptr
  // copies also keep each link alive until the loop ends.
  std::vector<std::shared_ptr<Link>> links;
  links.reserve(links_.size());
  for (const auto& [id, link] : links_) links.push_back(link);
  for (const auto& link : links) link->tick_locked(now);
  // Sweeps run on the first tick at least 5 s after the last one: after a sweep at 100.0, a tick
  // at 104.9 skips it and one at 105.0 sweeps.
  if (now - last_cull_ >= CULL_INTERVAL) {
    last_cull_ = now;
    paths_.expire(now);
    std::erase_if(own_path_requests_, [now](const auto& item) { return now - item.second > PATH_REQUEST_MEMORY; });
  }
  if (forwarder_) forwarder_->tick(now);
}

void Transport::add_interface(const std::shared_ptr<Interface>& interface) {
  // The callbacks hold weak pointers because interfaces_ owns the interface and the interface
  // stores the callbacks; strong ones would form a cycle and keep both alive. A callback arriving
  // after either is gone does nothing.
  std::weak_ptr<Transport> weak = weak_from_this();
  std::weak_ptr<Interface> weak_interface = interface;
  interface->set_receive_callback([weak, weak_interface](Interface&, Bytes raw) {
    auto self = weak.lock();
    auto from = weak_interface.lock();
    if (self && from) self->receive(from, std::move(raw));
  });
  interface->set_status_callback([weak, weak_interface](Interface&, bool online) {
    auto self = weak.lock();
    auto changed = weak_interface.lock();
    // Queued because interface_status() needs mutex_ and must run in order with other events,
    // while this callback may come from the interface's own thread.
    if (self && changed) self->enqueue([self, changed, online] { self->interface_status(changed, online); }, false);
  });
  interface->set_spawn_callback([weak](std::shared_ptr<Interface> child) {
    if (auto self = weak.lock()) {
      // This call locks mutex_ itself, so it must finish before the lock below is taken. The child
      // has not started yet, so it is in spawned_ before it can report itself offline.
      self->add_interface(child);
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->spawned_.insert(child.get());
    }
  });
  std::lock_guard<std::mutex> lock(mutex_);
  interfaces_.push_back(interface);
}

std::vector<std::shared_ptr<Interface>> Transport::interfaces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interfaces_;
}

// Coming online replays to this interface what it missed: send_locked() skips offline interfaces,
// so earlier announces and path requests never reached it.
void Transport::interface_status(const std::shared_ptr<Interface>& interface, bool online) {
  // Runs on the transport thread with mutex_ held (queued event).
  if (online) {
    log(LogLevel::VERBOSE, "[" + interface->name() + "] online, announcing our destinations");
    // Holds only destinations announced at least once, so a registered but unannounced destination
    // stays quiet.
    for (const auto& [hash, app_data] : announced_app_data_) {
      auto it = destinations_.find(hash);
      if (it != destinations_.end()) send_announce_locked(*it->second, interface, false);
    }
    const double now = clock_->now();
    for (const auto& [target, asked] : own_path_requests_) {
      // The time of asking is not renewed here, so an interface that flaps cannot keep an old
      // request alive.
      if (now - asked < PATH_REQUEST_TIMEOUT && !paths_.find(target, now)) send_path_request_locked(target, interface);
    }
    return;
  }
  log(LogLevel::VERBOSE, "[" + interface->name() + "] offline, forgetting its paths and links");
  // The transport node forgets what it learned through a connection that
  // went away, so our paths and links over it are dead too.
  paths_.remove_interface(interface.get());
  std::vector<std::shared_ptr<Link>> dead;
  for (const auto& [id, link] : links_) {
    if (link->interface_ == interface) dead.push_back(link);
  }
  for (const auto& link : dead) link->close_locked(Link::TeardownReason::TIMEOUT, false);
  if (forwarder_) forwarder_->interface_down(interface);
  // A spawned interface (one client of a server) never comes back: forget
  // it, or a relay would keep every client it ever served.
  if (spawned_.erase(interface.get())) std::erase(interfaces_, interface);
}

// A null or offline interface drops the packet silently and leaves packets_sent unchanged.
void Transport::send_locked(const Bytes& raw, const std::shared_ptr<Interface>& interface) {
  if (!interface || !interface->online()) return;
  if (log_enabled(LogLevel::EXTREME)) {
    if (auto p = parse_packet(raw)) log(LogLevel::EXTREME, "[" + interface->name() + "] out: " + describe(*p));
  }
  interface->send(raw);
  count(&Stats::packets_sent);
}

void Transport::broadcast_locked(const Bytes& raw, const Interface* except) {
  for (const auto& interface : interfaces_) {
    if (interface.get() != except && interface->outbound() && interface->online()) send_locked(raw, interface);
  }
}

// A path of 3 hops with a known next hop turns the packet into HEADER_2 addressed to that hop; at
// 1 hop it goes out unchanged. With no path, or its interface offline, every online outbound
// interface gets the packet.
void Transport::send_routed_locked(const Packet& packet) {
  const PathEntry* path = paths_.find(packet.destination, clock_->now());
  Packet routed = packet;
  if (path && path->hops > 1 && !path->next_hop.empty()) routed = to_header_2(packet, path->next_hop);
  Bytes raw = routed.pack();
  if (path && path->interface && path->interface->online()) {
    send_locked(raw, path->interface);
  } else {
    broadcast_locked(raw);
  }
}

void Transport::register_destination(const std::shared_ptr<Destination>& destination) {
  if (destination->direction() != Direction::IN) {
    throw std::invalid_argument("only IN destinations are registered");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering the same hash again replaces the earlier destination.
  destinations_[destination->hash()] = destination;
}

void Transport::deregister_destination(const Bytes& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  destinations_.erase(hash);
  // Without this entry the destination is no longer re-announced when an interface comes online.
  // last_emitted_ is kept, so registering it again cannot send an older emission time.
  announced_app_data_.erase(hash);
}

void Transport::announce(const Destination& destination, const Bytes& app_data) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = destinations_.find(destination.hash());
  if (it == destinations_.end() || destination.type() != DestinationType::SINGLE) {
    throw std::invalid_argument("only registered SINGLE destinations can be announced");
  }
  // The announce must still fit once a relay has readdressed it (HEADER_2).
  if (ANNOUNCE_MIN_BODY + app_data.size() > MDU) {
    throw std::invalid_argument("announce app data too large");
  }
  // Stored before sending because send_announce_locked() reads the app data from here, as do later
  // re-announces.
  announced_app_data_[destination.hash()] = app_data;
  send_announce_locked(*it->second, nullptr, false);
}

void Transport::send_announce_locked(const Destination& destination, const std::shared_ptr<Interface>& only,
                                     bool path_response) {
  // The emission time must never go backwards for one destination: relays
  // prefer the most recently emitted announce.
  uint64_t& last = last_emitted_[destination.hash()];
  // If the last announce carried 1000 and the wall clock has been set back to 990, this one
  // carries 1000 again.
  uint64_t emitted = std::max(static_cast<uint64_t>(wall_time()), last);
  last = emitted;
  auto app_data = announced_app_data_.find(destination.hash());
  Packet packet = build_announce(*destination.identity(), destination.name_hash(), make_random_hash(emitted),
                                 app_data == announced_app_data_.end() ? Bytes{} : app_data->second,
                                 std::nullopt, path_response);
  Bytes raw = packet.pack();
  if (only) {
    send_locked(raw, only);
  } else {
    broadcast_locked(raw);
  }
}

bool Transport::has_path(const Bytes& destination_hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_.find(destination_hash, clock_->now()) != nullptr;
}

// Waiting releases mutex_, which lets the transport thread learn the path meanwhile. Zero or
// negative seconds check once and return.
bool Transport::wait_for_path(const Bytes& destination_hash, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(0.0, seconds)));
  std::unique_lock<std::mutex> lock(mutex_);
  return path_learned_.wait_until(lock, deadline,
                                  [&] { return paths_.find(destination_hash, clock_->now()) != nullptr; });
}

std::optional<uint8_t> Transport::hops_to(const Bytes& destination_hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const PathEntry* path = paths_.find(destination_hash, clock_->now());
  if (!path) return std::nullopt;
  return path->hops;
}

void Transport::request_path(const Bytes& destination_hash) {
  if (destination_hash.size() != TRUNCATED_HASH_SIZE) throw std::invalid_argument("destination hash must be 16 bytes");
  std::lock_guard<std::mutex> lock(mutex_);
  double now = clock_->now();
  auto it = own_path_requests_.find(destination_hash);
  // Repeats within the interval are ignored without an error, so callers may poll freely.
  if (it != own_path_requests_.end() && now - it->second < PATH_REQUEST_INTERVAL) return;
  own_path_requests_[destination_hash] = now;
  send_path_request_locked(destination_hash, nullptr);
}

void Transport::send_path_request_locked(const Bytes& target, const std::shared_ptr<Interface>& only) {
  Packet packet;
  packet.packet_type = PacketType::DATA;
  packet.destination_type = DestinationType::PLAIN;
  packet.destination = PATH_REQUEST_DESTINATION;
  packet.data = target;
  // A fresh random tag makes each request a different packet, so a repeat is not taken for a
  // duplicate. The body is 32 bytes: 16 of target, then 16 of tag.
  Bytes tag = random_bytes(TRUNCATED_HASH_SIZE);
  packet.data.insert(packet.data.end(), tag.begin(), tag.end());
  if (only) {
    send_locked(packet.pack(), only);
  } else {
    broadcast_locked(packet.pack());
  }
}

void Transport::drop_path(const Bytes& destination_hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  paths_.remove(destination_hash);
}

std::optional<Identity> Transport::recall_identity(const Bytes& destination_hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return known_.recall(destination_hash);
}

std::optional<Bytes> Transport::recall_app_data(const Bytes& destination_hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const KnownDestination* known = known_.find(destination_hash);
  if (!known) return std::nullopt;
  return known->app_data;
}

std::shared_ptr<Link> Transport::open_link(const Destination& destination) {
  if (destination.type() != DestinationType::SINGLE || destination.direction() != Direction::OUT) {
    throw std::invalid_argument("links are opened to OUT SINGLE destinations");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  double now = clock_->now();
  const PathEntry* path = paths_.find(destination.hash(), now);
  // Without a path the hop count is taken as 1, and the request is broadcast below.
  auto [link, request] =
      Link::initiate_locked(shared_from_this(), *destination.identity(), destination.hash(), path ? path->hops : 1, now);
  // Entered before the request is sent, so that an answer finds the link.
  links_[link->link_id()] = link;
  send_routed_locked(request);
  return link;
}

void Transport::set_announce_callback(AnnounceCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  announce_callback_ = std::move(callback);
}

void Transport::set_forwarder(std::unique_ptr<Forwarder> forwarder, const Bytes& transport_id) {
  // Both values change under one lock, so no event sees a new forwarder with the old id.
  std::lock_guard<std::mutex> lock(mutex_);
  forwarder_ = std::move(forwarder);
  transport_id_ = transport_id;
}

void Transport::forget_link_locked(const Bytes& link_id) { links_.erase(link_id); }

std::shared_ptr<Link> Transport::find_link_locked(const Bytes& link_id) const {
  auto it = links_.find(link_id);
  return it == links_.end() ? nullptr : it->second;
}

bool Transport::idle() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.empty() && !handling_;
}

Stats Transport::stats() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

// Uses its own mutex because callers may already hold mutex_ or queue_mutex_; nothing else is
// locked while it is held.
void Transport::count(uint64_t Stats::*counter) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ++(stats_.*counter);
}

}  // namespace reticulum
