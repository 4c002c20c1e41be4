// The packet: one frame of the mesh protocol, at most MTU bytes.
//
//   HEADER_1: flags(1) hops(1) destination(16) context(1) data...
//   HEADER_2: flags(1) hops(1) transport_id(16) destination(16) context(1) data...
//
//   flags = ifac<<7 | header_type<<6 | context_flag<<5 | transport_type<<4
//           | destination_type<<2 | packet_type
//
// The packet hash covers only what relays never change: the low nibble of
// the flags and everything from the destination on (hops and transport id are
// skipped), so a packet hashes the same before and after a relay rewrites its
// header.
//
// Thread-safety: a Packet is a plain value.
#pragma once

#include <optional>
#include <string>

#include "reticulum/bytes.h"
#include "reticulum/destination.h"

namespace reticulum {

enum class PacketType : uint8_t { DATA = 0, ANNOUNCE = 1, LINKREQUEST = 2, PROOF = 3 };
enum class HeaderType : uint8_t { HEADER_1 = 0, HEADER_2 = 1 };
enum class TransportType : uint8_t { BROADCAST = 0, TRANSPORT = 1 };

// Context byte values.
namespace context {
constexpr uint8_t NONE = 0x00;
constexpr uint8_t RESOURCE = 0x01;
constexpr uint8_t RESOURCE_ADV = 0x02;
constexpr uint8_t RESOURCE_REQ = 0x03;
constexpr uint8_t RESOURCE_HMU = 0x04;
constexpr uint8_t RESOURCE_PRF = 0x05;
constexpr uint8_t RESOURCE_ICL = 0x06;
constexpr uint8_t RESOURCE_RCL = 0x07;
constexpr uint8_t REQUEST = 0x09;
constexpr uint8_t RESPONSE = 0x0A;
constexpr uint8_t PATH_RESPONSE = 0x0B;
constexpr uint8_t KEEPALIVE = 0xFA;
constexpr uint8_t LINKIDENTIFY = 0xFB;
constexpr uint8_t LINKCLOSE = 0xFC;
constexpr uint8_t LRRTT = 0xFE;
constexpr uint8_t LRPROOF = 0xFF;
}  // namespace context

constexpr size_t MTU = 500;             // whole packet, network-wide default
constexpr size_t HEADER_1_SIZE = 19;
constexpr size_t HEADER_2_SIZE = 35;
constexpr size_t IFAC_MIN_SIZE = 1;     // reserved in payload arithmetic
constexpr uint8_t MAX_WIRE_HOPS = 127;  // a hops byte of 128 or more is malformed
// Largest plain payload, leaving room for the larger header and an IFAC byte.
constexpr size_t MDU = MTU - HEADER_2_SIZE - IFAC_MIN_SIZE;  // 464
// Largest plaintext of a single encrypted packet to a SINGLE destination:
// ephemeral key (32) + IV (16) + HMAC (32) + padded ciphertext must fit MDU,
// and padding always adds at least one byte.
constexpr size_t ENCRYPTED_MDU = (MDU - 80) / 16 * 16 - 1;  // 383

// Largest link-token plaintext in one link packet at link MTU `mtu`.
constexpr size_t link_mdu(size_t mtu) { return 16 * ((mtu - HEADER_1_SIZE - IFAC_MIN_SIZE - 48) / 16) - 1; }

struct Packet {
  HeaderType header_type = HeaderType::HEADER_1;
  bool context_flag = false;
  TransportType transport_type = TransportType::BROADCAST;
  DestinationType destination_type = DestinationType::SINGLE;
  PacketType packet_type = PacketType::DATA;
  uint8_t hops = 0;
  Bytes transport_id;  // 16 bytes with HEADER_2, empty with HEADER_1
  Bytes destination;   // 16 bytes
  uint8_t context = context::NONE;
  Bytes data;

  uint8_t flags() const;
  // The wire bytes. Throws std::invalid_argument when the address fields
  // have the wrong sizes or the result exceeds MTU.
  Bytes pack() const;

  // (flags & 0x0F) || destination || context || data
  Bytes hashable_part() const;
  Bytes hash() const;        // SHA-256 of the hashable part, 32 bytes
  Bytes short_hash() const;  // its first 16 bytes
};

// Why parse_packet() refused some bytes.
enum class ParseError {
  NONE,
  TOO_SHORT,        // shorter than its header
  TOO_LONG,         // longer than MTU
  IFAC,             // interface access codes are not supported
  BAD_HOPS,         // hops byte of 128 or more
  UNSUPPORTED_TYPE  // the pre-shared-key destination type
};

// Parses received bytes with the receive-side header checks. On failure
// returns nullopt and, when `error` is given, the reason.
std::optional<Packet> parse_packet(const uint8_t* raw, size_t size, ParseError* error = nullptr);
inline std::optional<Packet> parse_packet(const Bytes& raw, ParseError* error = nullptr) {
  return parse_packet(raw.data(), raw.size(), error);
}

// A finished HEADER_1 packet readdressed through the transport node
// `next_hop`: HEADER_2, TRANSPORT, hops and everything else unchanged.
Packet to_header_2(const Packet& packet, const Bytes& next_hop);

// One line describing the packet, for logs.
std::string describe(const Packet& packet);

}  // namespace reticulum
