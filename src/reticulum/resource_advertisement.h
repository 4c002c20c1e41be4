// The resource advertisement: the msgpack map a sender announces a resource
// with (link DATA, context RESOURCE_ADV), and the sizes derived from the
// link's MTU that both ends must agree on.
//
//   t transfer size (bytes of the encrypted segment)   d total data size
//   n parts   h hash (32)   r random hash (4)   o hash of the first segment
//   i segment index (from 1)   l segments   q request id (16) or nil
//   f flags   m first piece of the hashmap (4 bytes per part)
//
// Thread-safety: plain values and functions.
#pragma once

#include <optional>
#include <string>

#include "reticulum/bytes.h"
#include "reticulum/packet.h"

namespace reticulum {

constexpr size_t RESOURCE_RANDOM_SIZE = 4;
constexpr size_t MAP_HASH_SIZE = 4;
constexpr size_t MAX_EFFICIENT_SIZE = 1048575;                   // largest segment of a resource
constexpr size_t RESOURCE_MAX_TRANSFER = 3 * MAX_EFFICIENT_SIZE;  // largest t we accept
// Room the advertisement's fixed fields take in a link packet.
constexpr size_t ADVERTISEMENT_OVERHEAD = 134;

namespace resource_flag {
constexpr uint8_t ENCRYPTED = 0x01;
constexpr uint8_t COMPRESSED = 0x02;
constexpr uint8_t SPLIT = 0x04;
constexpr uint8_t REQUEST = 0x08;
constexpr uint8_t RESPONSE = 0x10;
constexpr uint8_t METADATA = 0x20;
}  // namespace resource_flag

// Bytes of one resource part at link MTU `mtu`.
constexpr size_t resource_sdu(size_t mtu) { return mtu - HEADER_2_SIZE - IFAC_MIN_SIZE; }
// Map hashes that fit in one advertisement or hashmap update.
constexpr size_t hashmap_max_len(size_t link_mdu) { return (link_mdu - ADVERTISEMENT_OVERHEAD) / MAP_HASH_SIZE; }

struct ResourceAdvertisement {
  uint64_t transfer_size = 0;   // t
  uint64_t data_size = 0;       // d
  uint64_t parts = 0;           // n
  Bytes hash;                   // h
  Bytes random_hash;            // r
  Bytes original_hash;          // o
  uint64_t segment_index = 1;   // i
  uint64_t segments = 1;        // l
  std::optional<Bytes> request_id;  // q
  uint8_t flags = 0;            // f
  Bytes hashmap;                // m

  bool has(uint8_t flag) const { return (flags & flag) != 0; }
  Bytes pack() const;
  // Reads an advertisement, checking every field's type and size and that
  // t <= RESOURCE_MAX_TRANSFER, n >= 1, 1 <= i <= l and the hashmap piece
  // holds whole entries, no more than n. nullopt (with a reason in `error`
  // when given) otherwise.
  static std::optional<ResourceAdvertisement> parse(const Bytes& plaintext, std::string* error = nullptr);
};

}  // namespace reticulum
