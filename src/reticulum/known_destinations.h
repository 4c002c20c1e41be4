// What this node has learned from valid announces: each destination's public
// key, its latest app data and ratchet key. This is what lets the stack
// encrypt to a peer, check its link proofs and open links to it.
//
// The first public key seen for a destination hash wins for as long as the
// entry is kept: a later announce with another key under the same hash can
// only be an attack, since a genuine hash collision is out of reach.
//
// The cache is bounded; when full, the entry heard from longest ago is
// dropped (losing it only costs a new path request).
//
// Thread-safety: none; the transport guards it with its own lock.
#pragma once

#include <map>
#include <optional>

#include "reticulum/bytes.h"
#include "reticulum/identity.h"

namespace reticulum {

constexpr size_t KNOWN_DESTINATIONS_MAX = 20000;

struct KnownDestination {
  Bytes public_key;
  Bytes app_data;
  std::optional<Bytes> ratchet;
  double heard = 0;  // clock time of the latest announce
};

class KnownDestinations {
 public:
  explicit KnownDestinations(size_t capacity = KNOWN_DESTINATIONS_MAX) : capacity_(capacity) {}

  // Records a validated announce. Returns false (and changes nothing) when a
  // different public key is already stored for `destination`.
  bool remember(const Bytes& destination, const Bytes& public_key, const Bytes& app_data,
                const std::optional<Bytes>& ratchet, double now);
  const KnownDestination* find(const Bytes& destination) const;
  std::optional<Identity> recall(const Bytes& destination) const;
  size_t size() const { return entries_.size(); }

 private:
  size_t capacity_;
  std::map<Bytes, KnownDestination> entries_;
};

}  // namespace reticulum
