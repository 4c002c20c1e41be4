// Packing, parsing and hashing packets (see packet.h).
#include "reticulum/packet.h"

#include <cstdio>
#include <stdexcept>

#include "reticulum/crypto.h"

namespace reticulum {

// Turns packets into wire bytes and back, and derives their hashes. flags merges five header
// fields into one byte for both pack and hashable_part, and parse_packet takes that byte apart
// with matching shifts. The fields are public and can be changed freely, so pack checks their
// sizes again before a frame leaves.
uint8_t Packet::flags() const {
  return static_cast<uint8_t>(static_cast<uint8_t>(header_type) << 6 | (context_flag ? 1 : 0) << 5 |
                              static_cast<uint8_t>(transport_type) << 4 |
                              static_cast<uint8_t>(destination_type) << 2 | static_cast<uint8_t>(packet_type));
}

Bytes Packet::pack() const {
  if (destination.size() != TRUNCATED_HASH_SIZE) throw std::invalid_argument("packet destination must be 16 bytes");
  bool two = header_type == HeaderType::HEADER_2;
  // The expected size follows header_type, so an id left over on a HEADER_1 packet is refused just
  // like a missing one on HEADER_2.
  if (transport_id.size() != (two ? TRUNCATED_HASH_SIZE : 0)) {
    throw std::invalid_argument("transport id must be 16 bytes with HEADER_2 and absent with HEADER_1");
  }
  Bytes raw;
  raw.reserve((two ? HEADER_2_SIZE : HEADER_1_SIZE) + data.size());
  raw.push_back(flags());
  raw.push_back(hops);
  raw.insert(raw.end(), transport_id.begin(), transport_id.end());
  raw.insert(raw.end(), destination.begin(), destination.end());
  raw.push_back(context);
  raw.insert(raw.end(), data.begin(), data.end());
  // The limit covers the whole frame: 481 data bytes fit behind HEADER_1, 465 behind HEADER_2.
  if (raw.size() > MTU) throw std::invalid_argument("packet exceeds MTU");
  return raw;
}

Bytes Packet::hashable_part() const {
  Bytes part;
  part.reserve(1 + destination.size() + 1 + data.size());
  // The mask keeps destination_type and packet_type but drops context_flag along with the header
  // and transport types, so flags 51 and 01 hash alike.
  part.push_back(flags() & 0x0F);
  part.insert(part.end(), destination.begin(), destination.end());
  part.push_back(context);
  part.insert(part.end(), data.begin(), data.end());
  return part;
}

Bytes Packet::hash() const { return sha256(hashable_part()); }

Bytes Packet::short_hash() const {
  Bytes h = hash();
  h.resize(TRUNCATED_HASH_SIZE);
  return h;
}

std::optional<Packet> parse_packet(const uint8_t* raw, size_t size, ParseError* error) {
  auto fail = [error](ParseError why) -> std::optional<Packet> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Resets a variable the caller may be reusing, so that success never leaves an old reason in it.
  if (error) *error = ParseError::NONE;
  // Must precede any access to raw; the longer header is checked once the flags are known.
  if (size < HEADER_1_SIZE) return fail(ParseError::TOO_SHORT);
  if (size > MTU) return fail(ParseError::TOO_LONG);
  uint8_t flags = raw[0];
  if (flags & 0x80) return fail(ParseError::IFAC);
  if (raw[1] > MAX_WIRE_HOPS) return fail(ParseError::BAD_HOPS);
  Packet p;
  // For example, flags 52 give HEADER_2, TRANSPORT, destination type 0 and LINKREQUEST.
  p.header_type = static_cast<HeaderType>(flags >> 6 & 1);
  p.context_flag = (flags >> 5 & 1) != 0;
  p.transport_type = static_cast<TransportType>(flags >> 4 & 1);
  p.destination_type = static_cast<DestinationType>(flags >> 2 & 3);
  p.packet_type = static_cast<PacketType>(flags & 3);
  if (p.destination_type == DestinationType::GROUP) return fail(ParseError::UNSUPPORTED_TYPE);
  p.hops = raw[1];
  size_t pos = 2;
  if (p.header_type == HeaderType::HEADER_2) {
    if (size < HEADER_2_SIZE) return fail(ParseError::TOO_SHORT);
    p.transport_id.assign(raw + pos, raw + pos + TRUNCATED_HASH_SIZE);
    pos += TRUNCATED_HASH_SIZE;
  }
  p.destination.assign(raw + pos, raw + pos + TRUNCATED_HASH_SIZE);
  pos += TRUNCATED_HASH_SIZE;
  p.context = raw[pos++];
  // A frame that ends with its header is valid and gives empty data.
  p.data.assign(raw + pos, raw + size);
  return p;
}

// The size of next_hop is not checked here; a wrong one makes a later pack throw.
Packet to_header_2(const Packet& packet, const Bytes& next_hop) {
  Packet out = packet;
  out.header_type = HeaderType::HEADER_2;
  out.transport_type = TransportType::TRANSPORT;
  out.transport_id = next_hop;
  return out;
}

std::string describe(const Packet& p) {
  // Indexed by packet_type, so the order must follow the enum's values.
  static const char* kTypes[] = {"DATA", "ANNOUNCE", "LINKREQUEST", "PROOF"};
  char line[160];
  std::snprintf(line, sizeof line, "%s H%d to %s ctx %02x hops %u, %zu data bytes",
                kTypes[static_cast<int>(p.packet_type)], p.header_type == HeaderType::HEADER_2 ? 2 : 1,
                to_hex(p.destination).c_str(), p.context, p.hops, p.data.size());
  return line;
}

}  // namespace reticulum
