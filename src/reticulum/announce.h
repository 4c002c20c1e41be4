// Announces: how a destination publishes its public key and proves, by
// signature, that it owns the key behind its hash.
//
//   body = public_key(64) name_hash(10) random_hash(10) [ratchet(32)] signature(64) app_data
//   signed data = destination_hash || public_key || name_hash || random_hash
//                 || [ratchet] || app_data
//
// The ratchet key is present exactly when the packet's context flag is set.
// random_hash is 5 random bytes followed by the emission time in Unix
// seconds as a 5-byte big-endian number.
//
// Thread-safety: plain functions and values.
#pragma once

#include <cstdint>
#include <optional>

#include "reticulum/bytes.h"
#include "reticulum/crypto.h"
#include "reticulum/identity.h"
#include "reticulum/packet.h"

namespace reticulum {

constexpr size_t RANDOM_HASH_SIZE = 10;
constexpr size_t RATCHET_SIZE = 32;
constexpr size_t ANNOUNCE_MIN_BODY = IDENTITY_KEY_SIZE + NAME_HASH_SIZE + RANDOM_HASH_SIZE + SIGNATURE_SIZE;  // 148

struct Announce {
  Bytes destination_hash;  // from the packet header
  Bytes public_key;
  Bytes name_hash;
  Bytes random_hash;
  std::optional<Bytes> ratchet;
  Bytes signature;
  Bytes app_data;

  // The emission time carried in random_hash (Unix seconds).
  uint64_t emitted() const;
  Bytes signed_data() const;
};

// 5 fresh random bytes || `unix_seconds` as 5 big-endian bytes.
Bytes make_random_hash(uint64_t unix_seconds);

// Builds the announce packet (HEADER_1, BROADCAST, SINGLE) for a destination
// of `identity` with the given name hash. `path_response` sets the
// PATH_RESPONSE context. REQUIRES: identity has its private key.
Packet build_announce(const Identity& identity, const Bytes& name_hash, const Bytes& random_hash,
                      const Bytes& app_data, const std::optional<Bytes>& ratchet_public, bool path_response);

// Splits an announce packet's body by its context flag. nullopt when the
// packet is not a SINGLE announce or its body is too short.
std::optional<Announce> parse_announce(const Packet& packet);

// True when the signature checks out and the header's destination hash is
// the one the announced key and name hash produce.
bool validate_announce(const Announce& announce);

}  // namespace reticulum
