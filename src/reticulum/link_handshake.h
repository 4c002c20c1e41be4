// The three-packet link handshake as pure functions over bytes, so that each
// step can be checked against known values without a running stack.
//
//   LINKREQUEST  initiator -> responder destination
//                body = X25519 ephemeral pub(32) || Ed25519 ephemeral pub(32) || [signalling(3)]
//   LRPROOF      responder -> link id (PROOF, context LRPROOF)
//                body = signature(64) || responder X25519 ephemeral pub(32) || [signalling(3)]
//                signed: link_id || responder X25519 pub || responder identity Ed25519 pub || [signalling]
//   LRRTT        initiator -> link id, link token of msgpack float64 RTT seconds
//
// The link id is the truncated hash of the LINKREQUEST's hashable part with
// the signalling bytes removed, so it does not change when relays rewrite
// the header or lower the MTU in the trailer.
//
// Thread-safety: plain functions.
#pragma once

#include <optional>

#include "reticulum/bytes.h"
#include "reticulum/packet.h"

namespace reticulum {

constexpr size_t SIGNALLING_SIZE = 3;
constexpr size_t LINK_REQUEST_SIZE = 64;  // without signalling
constexpr size_t LINK_PROOF_SIZE = 96;    // without signalling
constexpr uint8_t LINK_MODE_AES256_CBC = 1;  // the only enabled link mode

struct Signalling {
  uint8_t mode = LINK_MODE_AES256_CBC;
  uint32_t mtu = MTU;
};

// 24-bit big-endian: mode in the top 3 bits, MTU in the low 21.
Bytes encode_signalling(const Signalling& s);
Signalling decode_signalling(const uint8_t* bytes);

// The LINKREQUEST packet (HEADER_1) to `destination_hash`.
Packet build_link_request(const Bytes& destination_hash, const Bytes& x25519_public, const Bytes& ed25519_public,
                          const std::optional<Signalling>& signalling);

// The link id of a LINKREQUEST packet (either header form).
Bytes link_id_of(const Packet& link_request);

// LRPROOF signed data.
Bytes link_proof_signed_data(const Bytes& link_id, const Bytes& responder_x25519_public,
                             const Bytes& responder_signing_public, const std::optional<Signalling>& signalling);

// The LRPROOF packet from its already computed signature.
Packet build_link_proof(const Bytes& link_id, const Bytes& signature, const Bytes& responder_x25519_public,
                        const std::optional<Signalling>& signalling);

struct LinkProof {
  Bytes signature;
  Bytes responder_x25519_public;
  std::optional<Signalling> signalling;
};
// Splits an LRPROOF body; nullopt unless it is 96 or 99 bytes.
std::optional<LinkProof> parse_link_proof(const Bytes& body);

// A LINK-type packet on link `link_id` (HEADER_1, as all link traffic).
Packet link_packet(const Bytes& link_id, PacketType type, uint8_t context, Bytes data);

}  // namespace reticulum
