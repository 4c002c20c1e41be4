// The path table: for each destination heard in an announce, how far away it
// is, through which transport node (next hop) and on which interface, and
// until when that knowledge holds.
//
// Update rules for a new announce:
//   - random_hash already seen for this destination: a replay, no update;
//   - no entry (or an expired one): insert;
//   - hops <= stored hops: replace;
//   - hops > stored hops: replace only when the new emission time is newer
//     than every stored announce's;
//   - an announce that names no next hop although it is more than one hop
//     away never replaces a live entry that does name one (the old entry is
//     the only one packets can actually be routed along).
// The list of recently seen random hashes lives inside the entry, so that
// forgetting a path also forgets them: a relay's cached answer to a later
// path request reuses an old random hash and must not be taken for a replay.
//
// Thread-safety: none; the transport guards it with its own lock.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "reticulum/bytes.h"
#include "reticulum/interface.h"

namespace reticulum {

constexpr size_t PATH_RANDOM_BLOBS = 64;                   // random hashes kept per destination
constexpr double PATH_LIFETIME = 30.0 * 24 * 3600;         // seconds; relays keep paths this long on plain links

struct PathEntry {
  uint8_t hops = 0;                       // wire hops + 1: a direct neighbour is 1
  Bytes next_hop;                         // transport id to address HEADER_2 packets to, or empty
  std::shared_ptr<Interface> interface;   // where the announce came in
  double updated = 0;                     // clock time of the last accepted announce
  double expires = 0;                     // clock time
  uint64_t emitted = 0;                   // emission time of the accepted announce (Unix seconds)
  std::deque<std::pair<Bytes, uint64_t>> random_blobs;  // recent random hashes with their emission times
  Bytes announce;                         // the accepted announce as received, for relays to re-send
};

class PathTable {
 public:
  struct Update {
    Bytes destination;
    uint8_t hops = 0;
    Bytes next_hop;
    std::shared_ptr<Interface> interface;
    Bytes random_hash;
    uint64_t emitted = 0;
    Bytes announce;
  };

  // Applies the rules above at clock time `now`; returns true when the entry
  // was inserted or replaced.
  bool update(const Update& update, double now, double lifetime = PATH_LIFETIME);
  // The live entry for `destination`, or nullptr.
  const PathEntry* find(const Bytes& destination, double now) const;
  void remove(const Bytes& destination) { entries_.erase(destination); }
  // Drops expired entries.
  void expire(double now);
  // Drops every entry learned on `interface`.
  void remove_interface(const Interface* interface);
  size_t size() const { return entries_.size(); }

 private:
  std::map<Bytes, PathEntry> entries_;
};

}  // namespace reticulum
