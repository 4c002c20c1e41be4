// The relay (transport node) role: forwarding for others, so that leaves
// connected to this node can reach each other and what lies beyond it. It
// runs only on a node configured with "enable_transport = Yes"; without it a
// node never forwards anything.
//
// The relay plugs into the transport's inbound path as its Forwarder
// (forwarder.h) and keeps four tables of its own:
//   - announce queue: valid announces that changed our path table, re-sent
//     RELAY_GRACE later as HEADER_2 with our transport id on every interface
//     but the one they came from (and any on which another node's copy was
//     heard first), so that receivers learn us as their next hop;
//   - link table: links set up through us, by link id; their proof is
//     checked against the responder's announced key before any other link
//     traffic passes, and afterwards traffic flows only between the two
//     interfaces the link was set up over;
//   - reverse table: for each forwarded packet, where it came from, so that
//     its proof can travel back (once, within REVERSE_TIMEOUT);
//   - discovery table: path requests we could not answer and passed on, so
//     that the answer goes back to whoever asked.
// Path requests for destinations in our path table are answered from the
// stored announce after RELAY_GRACE, on the asking interface only.
//
// Every table entry that names an interface goes when that interface does.
//
// Thread-safety: the transport calls every hook on its own thread with its
// lock held (forwarder.h); nothing else touches a Relay.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reticulum/forwarder.h"
#include "reticulum/hash_filter.h"
#include "reticulum/identity.h"

namespace reticulum {

class Transport;

constexpr double RELAY_GRACE = 0.4;               // before re-sending an announce or answering from cache
constexpr double REVERSE_TIMEOUT = 30.0;          // a forwarded packet's proof must come back within this
constexpr double DISCOVERY_TIMEOUT = 15.0;        // a passed-on path request waits this long for its answer
// A link request must be proved within the time its initiator waits (the
// link establishment time-out for the hops between us and the responder),
// or its entry goes. An established link silent for longer than any live
// link allows (its stale time at the longest keepalive interval, plus a
// margin) is gone too: we cannot read its close message, which is encrypted.
constexpr double LINK_IDLE_TIMEOUT = 2 * 360.0 + 30.0;
constexpr size_t RELAY_PATH_REQUEST_TAGS = 32000;  // target||tag pairs remembered, against request storms
constexpr size_t RELAY_PACKET_FILTER = 100000;     // hashes of packets forwarded by destination

// Told about every announce the relay sends on: destination hash, hop count
// as sent, and the interface it came from. Runs on a worker thread.
using RelayAnnounceCallback =
    std::function<void(const Bytes& destination, uint8_t hops, const std::string& from_interface)>;

class Relay : public Forwarder {
 public:
  // REQUIRES: `transport` outlives the relay (it owns it, see enable_relay).
  Relay(Transport& transport, Bytes transport_id, RelayAnnounceCallback on_announce_forwarded);

  bool before_filter(const InboundPacket& in) override;
  bool forward(const InboundPacket& in) override;
  void announce_accepted(const InboundPacket& in, const Announce& announce, bool path_changed) override;
  void path_request(const InboundPacket& in, const Bytes& target, const Bytes& tag,
                    const std::optional<Bytes>& requester) override;
  void tick(double now) override;
  void interface_down(const std::shared_ptr<Interface>& interface) override;

 private:
  struct QueuedAnnounce {
    Bytes raw;                               // as it will be sent
    uint8_t hops = 0;
    Bytes random_hash;                       // to recognise other nodes' copies
    std::shared_ptr<Interface> origin;       // never sent back there
    std::set<const Interface*> copies_heard; // nor where a copy already arrived
    double due = 0;
  };
  struct LinkEntry {
    std::shared_ptr<Interface> initiator_side;  // where the link request came in
    std::shared_ptr<Interface> responder_side;  // where we sent it on
    Bytes destination;                          // the responder, whose key checks the proof
    bool validated = false;
    double deadline = 0;                        // proof deadline, then idle deadline
  };
  struct ReverseEntry {
    std::shared_ptr<Interface> arrived_on;
    std::shared_ptr<Interface> sent_on;
    double time = 0;
  };
  struct Discovery {
    std::shared_ptr<Interface> requested_on;
    double expires = 0;
  };
  struct PendingAnswer {
    Bytes raw;
    std::shared_ptr<Interface> interface;
    double due = 0;
  };

  // A HEADER_2 packet addressed to us, routed on by destination.
  bool forward_routed(const InboundPacket& in);
  // Link proofs and link traffic for the link table.
  bool forward_link_proof(const InboundPacket& in, LinkEntry& link);
  bool forward_link_traffic(const InboundPacket& in, LinkEntry& link);
  // A proof for a packet we forwarded.
  bool forward_proof(const InboundPacket& in);
  // `raw` (an announce in either header form) re-addressed from us:
  // HEADER_2, TRANSPORT, our id, `hops`, context byte optionally replaced.
  Bytes readdress_announce(const Bytes& raw, uint8_t hops, std::optional<uint8_t> context) const;
  void send_queued(const Bytes& destination, const QueuedAnnounce& entry);
  void cull(double now);

  Transport& transport_;
  const Bytes transport_id_;
  RelayAnnounceCallback on_announce_forwarded_;

  std::map<Bytes, QueuedAnnounce> announces_;  // by destination
  std::map<Bytes, LinkEntry> links_;           // by link id
  std::map<Bytes, ReverseEntry> reverse_;      // by short packet hash
  std::map<Bytes, Discovery> discoveries_;     // by target destination
  std::vector<PendingAnswer> answers_;
  HashFilter request_tags_{RELAY_PATH_REQUEST_TAGS};
  HashFilter forwarded_{RELAY_PACKET_FILTER};
  double last_cull_ = 0;
};

// Installs the relay role on `transport` with `identity`'s hash as the
// transport id. `on_announce_forwarded` may be empty; by default each
// forwarded announce is logged at NOTICE level.
void enable_relay(Transport& transport, const Identity& identity, RelayAnnounceCallback on_announce_forwarded = {});

// The relay's identity, kept in "<config_dir>/transport_identity" so that the
// transport id leaves address their traffic to survives restarts. Created
// (mode 0600) on first use. Throws std::runtime_error when the file cannot be
// read or written.
Identity load_or_create_transport_identity(const std::string& config_dir);

}  // namespace reticulum
