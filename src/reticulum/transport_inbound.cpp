// Inbound processing: header checks, de-duplication and dispatch of every
// received packet to the announce, path-request, link and data handlers (see
// transport.h for the order). Runs on the transport thread with mutex_ held.
#include <algorithm>

#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/log.h"
#include "reticulum/transport.h"

namespace reticulum {

void Transport::receive(const std::shared_ptr<Interface>& from, Bytes raw) {
  enqueue(
      [this, from, raw = std::move(raw)] { process_locked(from, raw); }, true);
}

void Transport::process_locked(const std::shared_ptr<Interface>& from, const Bytes& raw) {
  count(&Stats::packets_received);
  ParseError error = ParseError::NONE;
  std::optional<Packet> packet = parse_packet(raw, &error);
  if (!packet) {
    count(&Stats::dropped_malformed);
    log(LogLevel::DEBUG, "[" + from->name() + "] dropped malformed packet of " + std::to_string(raw.size()) +
                             " bytes (reason " + std::to_string(static_cast<int>(error)) + ")");
    return;
  }
  if (log_enabled(LogLevel::EXTREME)) log(LogLevel::EXTREME, "[" + from->name() + "] in: " + describe(*packet));

  InboundPacket in{std::move(*packet), raw, from, 0, clock_->now()};
  in.hops = static_cast<uint8_t>(in.packet.hops + 1);
  if (forwarder_ && forwarder_->before_filter(in)) return;

  if (in.packet.header_type == HeaderType::HEADER_2 && in.packet.packet_type != PacketType::ANNOUNCE) {
    // The last relay strips the transport id, so this is meant for a
    // transport node: ours if we run one, otherwise nobody here.
    if (forwarder_ && in.packet.transport_id == transport_id_ && forwarder_->forward(in)) return;
    count(&Stats::dropped_not_for_us);
    log(LogLevel::DEBUG, "dropped HEADER_2 packet for transport node " + to_hex(in.packet.transport_id));
    return;
  }
  if (!filter_duplicate_locked(in)) {
    count(&Stats::dropped_duplicate);
    return;
  }
  switch (in.packet.packet_type) {
    case PacketType::ANNOUNCE:
      handle_announce_locked(in);
      break;
    case PacketType::LINKREQUEST:
      handle_link_request_locked(in);
      break;
    case PacketType::DATA:
      handle_data_locked(in);
      break;
    case PacketType::PROOF:
      handle_proof_locked(in);
      break;
  }
}

bool Transport::filter_duplicate_locked(const InboundPacket& in) {
  // Keepalives and re-sent resource parts repeat byte for byte by design,
  // and an LRPROOF may legitimately arrive again; none of them is filtered.
  const Packet& p = in.packet;
  if (p.destination_type == DestinationType::LINK && links_.count(p.destination)) return true;
  if (p.packet_type == PacketType::PROOF && p.context == context::LRPROOF) return true;
  return packet_filter_.insert(p.hash());
}

void Transport::handle_announce_locked(const InboundPacket& in) {
  const Packet& p = in.packet;
  // Our own announce echoed back by a transport node or the LAN.
  if (destinations_.count(p.destination)) return;
  std::optional<Announce> announce = parse_announce(p);
  if (!announce) {
    count(&Stats::dropped_malformed);
    return;
  }
  if (!validate_announce(*announce)) {
    count(&Stats::dropped_invalid);
    log(LogLevel::DEBUG, "dropped announce with a bad signature or hash for " + to_hex(p.destination));
    return;
  }
  double now = in.received;
  if (!known_.remember(p.destination, announce->public_key, announce->app_data, announce->ratchet, now)) {
    count(&Stats::dropped_invalid);
    log(LogLevel::WARNING, "announce for " + pretty_hash(p.destination) +
                               " carries a different key than the one first seen; ignored");
    return;
  }
  count(&Stats::announces_accepted);
  PathTable::Update update;
  update.destination = p.destination;
  update.hops = in.hops;
  if (p.header_type == HeaderType::HEADER_2) update.next_hop = p.transport_id;
  update.interface = in.interface;
  update.random_hash = announce->random_hash;
  update.emitted = announce->emitted();
  update.announce = in.raw;
  bool changed = paths_.update(update, now);
  if (changed) {
    path_learned_.notify_all();
    log(LogLevel::DEBUG, "path to " + pretty_hash(p.destination) + " is " + std::to_string(in.hops) + " hops via " +
                             in.interface->name());
  }
  if (changed && p.context != context::PATH_RESPONSE && announce_callback_) {
    AnnounceCallback callback = announce_callback_;
    Bytes destination = p.destination;
    Identity identity = Identity::from_public_key(announce->public_key);
    Bytes app_data = announce->app_data;
    Bytes name_hash = announce->name_hash;
    post([callback, destination, identity, app_data, name_hash] {
      callback(destination, identity, app_data, name_hash);
    });
  }
  if (forwarder_) forwarder_->announce_accepted(in, *announce, changed);
}

void Transport::handle_path_request_locked(const InboundPacket& in) {
  const Bytes& data = in.packet.data;
  // A body of only the target carries no tag and cannot be de-duplicated.
  if (data.size() <= TRUNCATED_HASH_SIZE) {
    count(&Stats::dropped_malformed);
    return;
  }
  Bytes target(data.begin(), data.begin() + TRUNCATED_HASH_SIZE);
  std::optional<Bytes> requester;
  size_t tag_start = TRUNCATED_HASH_SIZE;
  if (data.size() > 2 * TRUNCATED_HASH_SIZE) {
    requester = Bytes(data.begin() + TRUNCATED_HASH_SIZE, data.begin() + 2 * TRUNCATED_HASH_SIZE);
    tag_start = 2 * TRUNCATED_HASH_SIZE;
  }
  Bytes tag(data.begin() + tag_start, data.begin() + std::min(data.size(), tag_start + TRUNCATED_HASH_SIZE));
  Bytes key = target;
  key.insert(key.end(), tag.begin(), tag.end());
  if (!path_request_tags_.insert(key)) return;
  auto it = destinations_.find(target);
  if (it != destinations_.end()) {
    if (it->second->type() == DestinationType::SINGLE) send_announce_locked(*it->second, in.interface, true);
    return;
  }
  if (forwarder_) forwarder_->path_request(in, target, tag, requester);
}

void Transport::handle_link_request_locked(const InboundPacket& in) {
  auto it = destinations_.find(in.packet.destination);
  if (it == destinations_.end() || it->second->type() != DestinationType::SINGLE) {
    forward_or_drop_locked(in);
    return;
  }
  std::shared_ptr<Link> link =
      Link::accept_locked(shared_from_this(), it->second, in.packet, in.interface, in.hops, in.received);
  if (!link) {
    count(&Stats::dropped_invalid);
    return;
  }
  if (links_.count(link->link_id())) return;
  links_[link->link_id()] = link;
  link->send_proof_locked();
}

void Transport::handle_data_locked(const InboundPacket& in) {
  const Packet& p = in.packet;
  switch (p.destination_type) {
    case DestinationType::LINK: {
      if (std::shared_ptr<Link> link = find_link_locked(p.destination)) {
        link->receive_locked(p, in.interface, in.received);
      } else {
        forward_or_drop_locked(in);
      }
      return;
    }
    case DestinationType::PLAIN: {
      if (p.destination == PATH_REQUEST_DESTINATION) {
        handle_path_request_locked(in);
        return;
      }
      auto it = destinations_.find(p.destination);
      if (it != destinations_.end() && it->second->type() == DestinationType::PLAIN) {
        if (PacketCallback callback = it->second->packet_callback()) {
          Bytes data = p.data;
          post([callback, data] { callback(data); });
        }
        return;
      }
      forward_or_drop_locked(in);
      return;
    }
    case DestinationType::SINGLE: {
      auto it = destinations_.find(p.destination);
      if (it != destinations_.end() && it->second->type() == DestinationType::SINGLE) {
        handle_single_packet_locked(in, it->second);
      } else {
        forward_or_drop_locked(in);
      }
      return;
    }
    case DestinationType::GROUP:
      count(&Stats::dropped_malformed);
      return;
  }
}

void Transport::handle_single_packet_locked(const InboundPacket& in, const std::shared_ptr<Destination>& destination) {
  std::optional<Bytes> plaintext = destination->identity()->decrypt(in.packet.data);
  if (!plaintext) {
    count(&Stats::dropped_invalid);
    return;
  }
  if (PacketCallback callback = destination->packet_callback()) {
    post([callback, data = std::move(*plaintext)] { callback(data); });
  }
}

void Transport::handle_proof_locked(const InboundPacket& in) {
  const Packet& p = in.packet;
  if (p.destination_type == DestinationType::LINK || p.context == context::LRPROOF) {
    if (std::shared_ptr<Link> link = find_link_locked(p.destination)) {
      link->receive_locked(p, in.interface, in.received);
      return;
    }
  }
  forward_or_drop_locked(in);
}

void Transport::forward_or_drop_locked(const InboundPacket& in) {
  if (forwarder_ && forwarder_->forward(in)) return;
  count(&Stats::dropped_not_for_us);
}

}  // namespace reticulum
