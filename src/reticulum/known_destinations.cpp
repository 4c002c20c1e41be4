// Identity cache from announces (see known_destinations.h).
#include "reticulum/known_destinations.h"

namespace reticulum {

bool KnownDestinations::remember(const Bytes& destination, const Bytes& public_key, const Bytes& app_data,
                                 const std::optional<Bytes>& ratchet, double now) {
  auto it = entries_.find(destination);
  if (it != entries_.end()) {
    // Leaves before any field is written, so a conflicting announce does not refresh `heard` and
    // cannot keep the entry from being evicted.
    if (it->second.public_key != public_key) return false;
    it->second.app_data = app_data;
    // An announce without a ratchet keeps the one already stored; app data, by contrast, is always
    // replaced.
    if (ratchet) it->second.ratchet = ratchet;
    it->second.heard = now;
    return true;
  }
  // Reached only for a new destination, so updates never evict. The scan is linear in the cache
  // size.
  if (entries_.size() >= capacity_) {
    auto oldest = entries_.begin();
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
      if (e->second.heard < oldest->second.heard) oldest = e;
    }
    entries_.erase(oldest);
  }
  entries_[destination] = KnownDestination{public_key, app_data, ratchet, now};
  return true;
}

// The pointer leads into the map: it is valid until remember() evicts that entry, and updates show
// through it.
const KnownDestination* KnownDestinations::find(const Bytes& destination) const {
  auto it = entries_.find(destination);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<Identity> KnownDestinations::recall(const Bytes& destination) const {
  const KnownDestination* known = find(destination);
  if (!known) return std::nullopt;
  return Identity::from_public_key(known->public_key);
}

}  // namespace reticulum
