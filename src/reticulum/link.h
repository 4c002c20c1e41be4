// A link: an encrypted two-way session between an initiator (any node) and
// a SINGLE destination (the responder), set up with three packets
// (link_handshake.h) and carrying requests, responses and resources.
//
//   initiator:  PENDING --LRPROOF--> ACTIVE --(silence)--> STALE --> CLOSED
//   responder:  HANDSHAKE --LRRTT--> ACTIVE --(silence)--> STALE --> CLOSED
//
// Every link packet is HEADER_1, addressed to the link id, sent on the
// interface the link was set up over. Session keys come from X25519 between
// the two ephemeral keys and HKDF with the link id as salt.
//
// Timing: the keepalive interval is 360 s until the RTT is known, then
// clamp(RTT * 360 / 1.75, 5, 360) s (the constants below say why); the link
// goes stale after twice that without inbound traffic and is then closed. Only the initiator sends
// keepalives (0xFF); the responder answers each with 0xFE.
//
// Links are made by the transport (Transport::open_link, or on receipt of a
// LINKREQUEST) and shared between the application and the transport.
//
// Thread-safety: every public method may be called from any thread.
// Protocol state is guarded by the owning transport's lock; the private
// *_locked methods require it held. Callbacks run on the stack's workers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reticulum/bytes.h"
#include "reticulum/destination.h"
#include "reticulum/identity.h"
#include "reticulum/interface.h"
#include "reticulum/keys.h"
#include "reticulum/link_handshake.h"
#include "reticulum/msgpack.h"
#include "reticulum/packet.h"
#include "reticulum/request_receipt.h"
#include "reticulum/token.h"

namespace reticulum {

class Transport;
class ResourceSender;
class ResourceReceiver;
struct ResourceAdvertisement;

// Keepalive interval, the network's rule: 360 s until the RTT is known, then
// the RTT scaled so that a link as slow as KEEPALIVE_MAX_RTT keeps the
// longest interval and faster ones check in sooner, never more often than
// every 5 s. Both ends must agree closely enough that neither side's link
// goes stale while the other still thinks it alive.
constexpr double KEEPALIVE_MAX = 360.0;
constexpr double KEEPALIVE_MIN = 5.0;
constexpr double KEEPALIVE_MAX_RTT = 1.75;  // seconds of RTT at which the interval reaches KEEPALIVE_MAX
constexpr double KEEPALIVE_RTT_FACTOR = KEEPALIVE_MAX / KEEPALIVE_MAX_RTT;  // about 205.7
// A link with no inbound traffic for two keepalive intervals has missed at
// least one keepalive round trip: it goes stale and is closed.
constexpr double STALE_FACTOR = 2.0;
// Giving up on a handshake: a base plus an allowance per hop. The value is
// ours (the network does not fix it); it is well beyond any real RTT and
// within what an application waiting for a link is willing to wait.
constexpr double ESTABLISHMENT_TIMEOUT_BASE = 10.0;
constexpr double ESTABLISHMENT_TIMEOUT_PER_HOP = 6.0;
// Default request time-out: RTT × REQUEST_TIMEOUT_RTT_FACTOR for the
// packets' travel plus RESPONSE_MAX_GRACE × RESPONSE_GRACE_FACTOR for the
// peer's handler. The shape and the 1.125 margin are the network's; it does
// not give the RTT factor or the grace, so those are ours: a few round trips
// and ten seconds, generous for a handler that answers from memory or a
// small database, and every caller that knows better passes its own time-out.
constexpr double REQUEST_TIMEOUT_RTT_FACTOR = 4.0;
constexpr double RESPONSE_MAX_GRACE = 10.0;
constexpr double RESPONSE_GRACE_FACTOR = 1.125;
constexpr double RESPONSE_GRACE = RESPONSE_MAX_GRACE * RESPONSE_GRACE_FACTOR;
// Below this link MTU the resource advertisement has no room for a hashmap.
constexpr size_t LINK_MTU_MIN = 256;

class Link : public std::enable_shared_from_this<Link> {
 public:
  enum class Status : uint8_t { PENDING, HANDSHAKE, ACTIVE, STALE, CLOSED };
  enum class TeardownReason : uint8_t { NONE = 0, TIMEOUT = 1, INITIATOR_CLOSED = 2, DESTINATION_CLOSED = 3 };
  using Callback = std::function<void(const std::shared_ptr<Link>& link)>;
  using PacketCallback = std::function<void(const std::shared_ptr<Link>& link, const Bytes& data)>;

  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  Status status() const { return status_.load(); }
  TeardownReason teardown_reason() const { return reason_.load(); }
  const Bytes& link_id() const { return link_id_; }
  bool is_initiator() const { return initiator_; }
  const Bytes& destination_hash() const { return destination_hash_; }
  // Round-trip time in seconds (0 until measured).
  double rtt() const { return rtt_.load(); }
  // Largest plaintext of one link packet.
  size_t mdu() const { return mdu_.load(); }
  // The peer's identity once it identified itself (responder side).
  std::optional<Identity> remote_identity() const;

  // Initiator: runs once the link is ACTIVE (at once if it already is).
  void set_established_callback(Callback callback);
  // Runs once when the link closes, whatever the cause.
  void set_closed_callback(Callback callback);
  // Plaintext of each link DATA packet from the peer.
  void set_packet_callback(PacketCallback callback);

  // Initiator only, while ACTIVE: proves `identity` to the responder.
  // Returns false (sending nothing) otherwise.
  bool identify(const Identity& identity);

  // Sends a request for `path` with `data` (any msgpack-able value; null for
  // none). `timeout` <= 0 picks the default (RTT-scaled plus a grace for the
  // handler). Packs small requests into one packet and large ones into a
  // resource. On a link that is not ACTIVE the receipt is FAILED at once.
  std::shared_ptr<RequestReceipt> request(const std::string& path, const Value& data = nullptr,
                                          double timeout = 0);

  // Sends `data` (at most mdu() bytes) as one link DATA packet, which the
  // peer proves. Returns false when the link is not ACTIVE or data too big.
  bool send(const Bytes& data);

  // Closes the link, telling the peer. Idempotent.
  void teardown();

 private:
  friend class Transport;
  friend class ResourceSender;
  friend class ResourceReceiver;

  Link(const std::shared_ptr<Transport>& transport, bool initiator, Bytes link_id, Bytes destination_hash);

  // Handshake (REQUIRE the transport lock).
  static std::pair<std::shared_ptr<Link>, Packet> initiate_locked(const std::shared_ptr<Transport>& transport,
                                                                  const Identity& peer,
                                                                  const Bytes& destination_hash, uint8_t hops,
                                                                  double now);
  static std::shared_ptr<Link> accept_locked(const std::shared_ptr<Transport>& transport,
                                             const std::shared_ptr<Destination>& owner, const Packet& request,
                                             const std::shared_ptr<Interface>& interface, uint8_t hops,
                                             double now);

  // Responder: sends the LRPROOF built by accept_locked().
  void send_proof_locked();
  void notify_established();
  void tick_resources_locked(double now);

  // Every packet addressed to this link id (REQUIRES the transport lock).
  void receive_locked(const Packet& packet, const std::shared_ptr<Interface>& interface, double now);
  void tick_locked(double now);
  void close_locked(TeardownReason reason, bool tell_peer);

  void handle_proof_locked(const Packet& packet, const std::shared_ptr<Interface>& interface, double now);
  void handle_rtt_locked(const Bytes& plaintext, double now);
  void handle_data_locked(const Packet& packet, const Bytes& plaintext);
  void handle_identify_locked(const Bytes& plaintext);
  void handle_request_locked(const Packet& packet, const Bytes& plaintext);
  void handle_response_locked(const Bytes& plaintext);
  void handle_resource_advertisement_locked(const Bytes& plaintext, double now);
  void handle_resource_request_locked(const Bytes& plaintext, double now);
  void handle_resource_part_locked(const Bytes& data, double now);
  void handle_resource_hashmap_locked(const Bytes& plaintext, double now);
  void handle_resource_proof_locked(const Bytes& data, double now);
  void handle_resource_cancel_locked(const Bytes& plaintext, bool from_sender);

  void activate_locked(double now);
  void set_rtt_locked(double rtt);
  void send_packet_locked(uint8_t context, const Bytes& plaintext, PacketType type = PacketType::DATA);
  void send_raw_packet_locked(const Packet& packet);
  void prove_locked(const Packet& packet);
  Bytes sign_locked(const Bytes& message) const;

  // Requests and responses (link_requests.cpp).
  void serve_request_locked(const Bytes& request_id, const Value& request);
  void send_response(const Bytes& request_id, const Value& response);
  void conclude_request_locked(const Bytes& request_id, std::optional<Value> response);
  std::shared_ptr<RequestReceipt> add_request_locked(const Bytes& request_id, double timeout, double now);

  // Resource plumbing (link_resources.cpp).
  void start_resource_locked(const std::shared_ptr<ResourceSender>& sender, double now);
  bool accept_advertisement_locked(const ResourceAdvertisement& adv) const;
  void finish_receiver_locked(const std::shared_ptr<ResourceReceiver>& receiver);
  void deliver_segment_locked(const ResourceAdvertisement& adv, Bytes data);
  void deliver_resource_locked(uint8_t flags, const std::optional<Bytes>& request_id, const Bytes& data);
  void check_sender_locked(const std::shared_ptr<ResourceSender>& sender, double now);
  void check_receiver_locked(const std::shared_ptr<ResourceReceiver>& receiver);
  void prepare_next_segment_locked(const std::shared_ptr<ResourceSender>& sender);
  std::shared_ptr<ResourceSender> find_sender_locked(const Bytes& hash) const;
  std::shared_ptr<ResourceReceiver> find_receiver_locked(const Bytes& hash) const;

  const std::weak_ptr<Transport> transport_;
  const bool initiator_;
  const Bytes link_id_;
  const Bytes destination_hash_;
  std::atomic<Status> status_;
  std::atomic<TeardownReason> reason_{TeardownReason::NONE};
  std::atomic<double> rtt_{0};
  std::atomic<size_t> mdu_{link_mdu(MTU)};

  // Guarded by the transport lock.
  std::shared_ptr<Interface> interface_;
  std::optional<X25519PrivateKey> ephemeral_;        // our link X25519 key
  std::optional<Ed25519PrivateKey> signing_;         // initiator: the ephemeral Ed25519 key it sent
  Bytes peer_signing_public_;                        // responder: the initiator's ephemeral Ed25519 key
  std::optional<Identity> peer_identity_;            // initiator: the responder's announced identity
  std::shared_ptr<Destination> owner_;               // responder: our destination
  std::shared_ptr<const Token> token_;
  std::optional<Signalling> signalling_;
  std::optional<Packet> proof_;                      // responder: the LRPROOF to send
  size_t mtu_ = MTU;
  double request_time_ = 0;      // initiator: LINKREQUEST sent; responder: LRPROOF sent
  double deadline_ = 0;          // establishment deadline while PENDING/HANDSHAKE
  double last_inbound_ = 0;
  double last_keepalive_ = 0;
  double keepalive_ = KEEPALIVE_MAX;
  double stale_time_ = KEEPALIVE_MAX * STALE_FACTOR;
  struct PendingRequest {
    std::shared_ptr<RequestReceipt> receipt;
    double timeout = 0;  // seconds, restarted when a request resource completes
  };
  std::map<Bytes, PendingRequest> pending_requests_;
  std::vector<std::shared_ptr<ResourceSender>> outgoing_;
  std::vector<std::shared_ptr<ResourceReceiver>> incoming_;
  // Assembled segments of multi-segment transfers, by original hash.
  struct SegmentedTransfer {
    Bytes data;
    uint64_t next_index = 2;
    uint64_t segments = 0;
    uint8_t flags = 0;
    std::optional<Bytes> request_id;
  };
  std::map<Bytes, SegmentedTransfer> segmented_;

  // Guarded by callbacks_mutex_ (read by the application without the
  // transport lock).
  mutable std::mutex callbacks_mutex_;
  Callback established_callback_;
  Callback closed_callback_;
  PacketCallback packet_callback_;
  std::optional<Identity> remote_identity_;
  bool closed_notified_ = false;
  bool established_notified_ = false;
};

}  // namespace reticulum
