// The relay role (see relay.h). Every function runs on the transport thread
// with the transport lock held; nothing here blocks or calls back into the
// application, which only ever hears of us through posted callbacks.
//
// Header rewriting, in terms of wire offsets:
//   HEADER_1: flags(0) hops(1) destination(2..17) context(18)
//   HEADER_2: flags(0) hops(1) transport_id(2..17) destination(18..33) context(34)
// so "everything from the destination on" starts at 2 or 18. Neither the
// hops byte nor the transport id is part of the packet hash, which is why
// proofs, link ids and request ids survive every rewrite made here.
#include "reticulum/relay.h"

#include <sys/stat.h>

#include <filesystem>

#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/link_handshake.h"
#include "reticulum/log.h"
#include "reticulum/transport.h"

namespace reticulum {

namespace {

constexpr uint8_t FLAG_HEADER_2 = 0x40;
constexpr uint8_t FLAG_TRANSPORT = 0x10;
constexpr uint8_t FLAG_CONTEXT = 0x20;
constexpr uint8_t LOW_NIBBLE = 0x0F;
constexpr double CULL_INTERVAL = 5.0;

size_t address_offset(const Bytes& raw) { return (raw[0] & FLAG_HEADER_2) ? 2 + TRUNCATED_HASH_SIZE : 2; }

// `raw` with only the hops byte replaced.
Bytes with_hops(Bytes raw, uint8_t hops) {
  raw[1] = hops;
  return raw;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

Relay::Relay(Transport& transport, Bytes transport_id, RelayAnnounceCallback on_announce_forwarded)
    : transport_(transport),
      transport_id_(std::move(transport_id)),
      on_announce_forwarded_(std::move(on_announce_forwarded)) {}

bool Relay::before_filter(const InboundPacket& in) {
  const Packet& p = in.packet;
  if (p.packet_type == PacketType::ANNOUNCE) {
    // Another node's copy of an announce we are about to re-send reached the
    // listeners on that interface already; skip it there. (A copy looks
    // like a duplicate, so this has to happen before the filter.)
    auto queued = announces_.find(p.destination);
    if (queued != announces_.end()) {
      std::optional<Announce> announce = parse_announce(p);
      if (announce && announce->random_hash == queued->second.random_hash) {
        queued->second.copies_heard.insert(in.interface.get());
      }
    }
    return false;
  }
  // Link traffic is handled here, ahead of the duplicate filter: keepalives
  // and re-sent resource parts repeat byte for byte by design.
  auto link = links_.find(p.destination);
  if (link == links_.end()) return false;
  if (p.packet_type == PacketType::PROOF && p.context == context::LRPROOF) return forward_link_proof(in, link->second);
  if (p.destination_type == DestinationType::LINK) return forward_link_traffic(in, link->second);
  return false;
}

bool Relay::forward(const InboundPacket& in) {
  const Packet& p = in.packet;
  if (p.header_type == HeaderType::HEADER_2) {
    // The transport hands over only HEADER_2 packets that carry our id.
    if (p.packet_type == PacketType::LINKREQUEST ||
        (p.packet_type == PacketType::DATA && p.destination_type != DestinationType::LINK)) {
      return forward_routed(in);
    }
    log(LogLevel::DEBUG, "[relay] dropped a HEADER_2 packet of a kind that is never routed: " + describe(p));
    return false;
  }
  if (p.packet_type == PacketType::PROOF && reverse_.count(p.destination)) return forward_proof(in);
  // A HEADER_1 packet for someone else: relays forward only what is
  // addressed to them. Worth seeing, because it is what a leaf sends when it
  // forgets to address a distant destination through its next hop.
  log(LogLevel::INFO, "[relay] dropped a packet not addressed through us from [" + in.interface->name() +
                             "]: " + describe(p));
  return false;
}

bool Relay::forward_routed(const InboundPacket& in) {
  const Packet& p = in.packet;
  const double now = in.received;
  if (in.hops > MAX_WIRE_HOPS) return false;
  const PathEntry* path = transport_.paths_locked().find(p.destination, now);
  if (!path || !path->interface || !path->interface->online()) {
    // No fallback: the sender retries after asking for a path again.
    log(LogLevel::VERBOSE, "[relay] no path to " + pretty_hash(p.destination) + " for a packet from [" +
                               in.interface->name() + "]");
    return false;
  }
  // The same packet arriving twice (over two routes, or resent) goes on once.
  if (!forwarded_.insert(p.hash())) return true;

  const Bytes tail(in.raw.begin() + address_offset(in.raw), in.raw.end());
  Bytes raw;
  if (path->hops > 1 && !path->next_hop.empty()) {
    // Still relays ahead: readdress to the next one.
    raw = concat({{in.raw[0], in.hops}, path->next_hop, tail});
  } else {
    // Last relay: the destination is a direct neighbour and gets HEADER_1.
    raw = concat({{static_cast<uint8_t>(in.raw[0] & LOW_NIBBLE), in.hops}, tail});
  }
  transport_.send_locked(raw, path->interface);

  if (p.packet_type == PacketType::LINKREQUEST) {
    // A replayed request must not take over the sides of a link that exists.
    links_.try_emplace(link_id_of(p), LinkEntry{in.interface, path->interface, p.destination, false,
                                                now + ESTABLISHMENT_TIMEOUT_BASE +
                                                    ESTABLISHMENT_TIMEOUT_PER_HOP * std::max<int>(path->hops, 1)});
  } else {
    reverse_[p.short_hash()] = ReverseEntry{in.interface, path->interface, now};
  }
  return true;
}

bool Relay::forward_link_proof(const InboundPacket& in, LinkEntry& link) {
  const Packet& p = in.packet;
  // Only the responder can prove the link, and only from its side.
  if (in.interface != link.responder_side) return true;
  const KnownDestination* responder = transport_.known_locked().find(link.destination);
  std::optional<LinkProof> proof = parse_link_proof(p.data);
  if (!responder || !proof) return true;
  Identity identity = Identity::from_public_key(responder->public_key);
  Bytes signed_data = link_proof_signed_data(p.destination, proof->responder_x25519_public,
                                             identity.signing_public_key(), proof->signalling);
  if (!identity.verify(proof->signature, signed_data)) {
    log(LogLevel::DEBUG, "[relay] dropped a link proof with a bad signature for link " + to_hex(p.destination));
    return true;
  }
  link.validated = true;
  link.deadline = in.received + LINK_IDLE_TIMEOUT;
  transport_.send_locked(with_hops(in.raw, in.hops), link.initiator_side);
  return true;
}

bool Relay::forward_link_traffic(const InboundPacket& in, LinkEntry& link) {
  // Before the proof nothing but the proof passes.
  if (!link.validated) return true;
  std::shared_ptr<Interface> onward;
  if (in.interface == link.responder_side) {
    onward = link.initiator_side;
  } else if (in.interface == link.initiator_side) {
    onward = link.responder_side;
  } else {
    return true;  // a third party cannot inject into a link it is not on
  }
  link.deadline = in.received + LINK_IDLE_TIMEOUT;
  transport_.send_locked(with_hops(in.raw, in.hops), onward);
  return true;
}

bool Relay::forward_proof(const InboundPacket& in) {
  auto it = reverse_.find(in.packet.destination);
  ReverseEntry entry = it->second;
  reverse_.erase(it);  // one proof per forwarded packet
  if (in.interface != entry.sent_on) return true;
  transport_.send_locked(with_hops(in.raw, in.hops), entry.arrived_on);
  return true;
}

Bytes Relay::readdress_announce(const Bytes& raw, uint8_t hops, std::optional<uint8_t> context) const {
  const uint8_t flags = FLAG_HEADER_2 | FLAG_TRANSPORT | (raw[0] & (FLAG_CONTEXT | LOW_NIBBLE));
  Bytes out = concat({{flags, hops}, transport_id_, Bytes(raw.begin() + address_offset(raw), raw.end())});
  if (context) out[HEADER_2_SIZE - 1] = *context;
  return out;
}

void Relay::announce_accepted(const InboundPacket& in, const Announce& announce, bool path_changed) {
  const Packet& p = in.packet;
  // A replay changes nothing and goes nowhere; a hop count at the limit
  // could not be sent on without becoming malformed.
  if (!path_changed || in.hops > MAX_WIRE_HOPS) return;

  // The answer to a path request we passed on goes back to whoever asked,
  // and only there.
  auto discovery = discoveries_.find(p.destination);
  if (discovery != discoveries_.end()) {
    std::shared_ptr<Interface> requester = discovery->second.requested_on;
    discoveries_.erase(discovery);
    if (requester != in.interface) {
      transport_.send_locked(readdress_announce(in.raw, in.hops, std::nullopt), requester);
      return;
    }
  }
  // Path answers are routed, never flooded.
  if (p.context == context::PATH_RESPONSE) return;
  QueuedAnnounce& entry = announces_[p.destination];  // a newer announce supersedes a queued one
  entry.raw = readdress_announce(in.raw, in.hops, std::nullopt);
  entry.hops = in.hops;
  entry.random_hash = announce.random_hash;
  entry.origin = in.interface;
  entry.copies_heard.clear();
  entry.due = in.received + RELAY_GRACE;
}

void Relay::path_request(const InboundPacket& in, const Bytes& target, const Bytes& tag,
                         const std::optional<Bytes>& requester) {
  // The transport's own memory of tags is sized for a leaf; a relay sees
  // every retransmission of every request and needs a longer one, or it
  // floods its neighbours with each of them.
  if (!request_tags_.insert(concat({target, tag}))) return;
  const double now = in.received;
  if (const PathEntry* path = transport_.paths_locked().find(target, now)) {
    // Answer from the stored announce, unless the path runs back through
    // the very node that asks.
    if (requester && *requester == path->next_hop) return;
    if (path->announce.empty()) return;
    answers_.push_back(PendingAnswer{readdress_announce(path->announce, path->hops, context::PATH_RESPONSE),
                                     in.interface, now + RELAY_GRACE});
    return;
  }
  // Unknown here: pass the request on, keeping the tag so that other
  // relays' tag memories stop it from looping, and remember who asked.
  if (in.hops > MAX_WIRE_HOPS) return;
  discoveries_[target] = Discovery{in.interface, now + DISCOVERY_TIMEOUT};
  Packet request;
  request.packet_type = PacketType::DATA;
  request.destination_type = DestinationType::PLAIN;
  request.destination = PATH_REQUEST_DESTINATION;
  request.hops = in.hops;
  request.data = concat({target, transport_id_, tag});
  transport_.broadcast_locked(request.pack(), in.interface.get());
}

void Relay::send_queued(const Bytes& destination, const QueuedAnnounce& entry) {
  bool sent = false;
  for (const auto& interface : transport_.interfaces_locked()) {
    if (interface == entry.origin || entry.copies_heard.count(interface.get())) continue;
    if (!interface->outbound() || !interface->online()) continue;
    transport_.send_locked(entry.raw, interface);
    sent = true;
  }
  if (sent && on_announce_forwarded_) {
    transport_.post([callback = on_announce_forwarded_, destination, hops = entry.hops,
                     from = entry.origin ? entry.origin->name() : std::string("?")] { callback(destination, hops, from); });
  }
}

void Relay::tick(double now) {
  // On point-to-point links a repeat is byte for byte what every receiver
  // already filtered, so each queued announce goes out once.
  for (auto it = announces_.begin(); it != announces_.end();) {
    if (it->second.due <= now) {
      send_queued(it->first, it->second);
      it = announces_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (it->due <= now) {
      transport_.send_locked(it->raw, it->interface);
      it = answers_.erase(it);
    } else {
      ++it;
    }
  }
  if (now - last_cull_ >= CULL_INTERVAL) {
    last_cull_ = now;
    cull(now);
  }
}

void Relay::cull(double now) {
  std::erase_if(links_, [now](const auto& item) { return item.second.deadline < now; });
  std::erase_if(reverse_, [now](const auto& item) { return now - item.second.time > REVERSE_TIMEOUT; });
  std::erase_if(discoveries_, [now](const auto& item) { return item.second.expires < now; });
}

void Relay::interface_down(const std::shared_ptr<Interface>& interface) {
  std::erase_if(links_, [&](const auto& item) {
    return item.second.initiator_side == interface || item.second.responder_side == interface;
  });
  std::erase_if(reverse_, [&](const auto& item) {
    return item.second.arrived_on == interface || item.second.sent_on == interface;
  });
  std::erase_if(discoveries_, [&](const auto& item) { return item.second.requested_on == interface; });
  // Its paths are gone, so announcing them on would advertise routes we no
  // longer have.
  std::erase_if(announces_, [&](const auto& item) { return item.second.origin == interface; });
  for (auto& [destination, entry] : announces_) entry.copies_heard.erase(interface.get());
  std::erase_if(answers_, [&](const auto& answer) { return answer.interface == interface; });
}

void enable_relay(Transport& transport, const Identity& identity, RelayAnnounceCallback on_announce_forwarded) {
  if (!on_announce_forwarded) {
    on_announce_forwarded = [](const Bytes& destination, uint8_t hops, const std::string& from) {
      log(LogLevel::NOTICE, "Forwarded announce for " + pretty_hash(destination) + " (" + std::to_string(hops) +
                                (hops == 1 ? " hop" : " hops") + ") from [" + from + "]");
    };
  }
  transport.set_forwarder(std::make_unique<Relay>(transport, identity.hash(), std::move(on_announce_forwarded)),
                          identity.hash());
}

Identity load_or_create_transport_identity(const std::string& config_dir) {
  const std::string path = config_dir + "/transport_identity";
  std::error_code error;
  if (std::filesystem::exists(path, error)) return Identity::load(path);
  std::filesystem::create_directories(config_dir, error);
  Identity identity = Identity::create();
  identity.save(path);
  return identity;
}

}  // namespace reticulum
