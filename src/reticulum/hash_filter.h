// A bounded set of recently seen hashes, oldest forgotten first. Used for
// packet-hash duplicate suppression and for path-request tags.
//
// Thread-safety: none; the transport guards it with its own lock.
#pragma once

#include <deque>
#include <set>

#include "reticulum/bytes.h"

namespace reticulum {

class HashFilter {
 public:
  explicit HashFilter(size_t capacity) : capacity_(capacity) {}

  bool contains(const Bytes& hash) const { return set_.count(hash) != 0; }
  // Adds `hash`; returns false when it was already present.
  bool insert(const Bytes& hash);
  size_t size() const { return set_.size(); }

 private:
  size_t capacity_;
  std::set<Bytes> set_;
  std::deque<Bytes> order_;  // insertion order, for eviction
};

}  // namespace reticulum
