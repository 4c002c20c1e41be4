// Path table update rules (see path_table.h).
#include "reticulum/path_table.h"

#include <algorithm>

namespace reticulum {

// Keeps one route per destination, along with the random hashes that expose replays. An announce
// passed to update is either ignored as a replay, remembered by its hash alone, or also adopted as
// the route. The caller supplies the clock, and an entry is dead once expires <= now: find hides
// it until expire or the next update erases it.
bool PathTable::update(const Update& u, double now, double lifetime) {
  auto it = entries_.find(u.destination);
  if (it != entries_.end() && it->second.expires <= now) {
    entries_.erase(it);
    it = entries_.end();
  }
  bool replace = true;
  if (it != entries_.end()) {
    const PathEntry& known = it->second;
    for (const auto& blob : known.random_blobs) {
      if (blob.first == u.random_hash) return false;
    }
    uint64_t newest = known.emitted;
    // A closer but older announce can lower known.emitted: with blobs at 100 and 90 and emitted
    // 90, a farther announce must still beat 100.
    for (const auto& blob : known.random_blobs) newest = std::max(newest, blob.second);
    replace = u.hops <= known.hops || u.emitted > newest;
    if (u.next_hop.empty() && u.hops > 1 && !known.next_hop.empty()) replace = false;
  } else {
    it = entries_.emplace(u.destination, PathEntry{}).first;
  }
  PathEntry& e = it->second;
  // Recorded before the replace test, so a refused announce also counts as seen.
  e.random_blobs.emplace_back(u.random_hash, u.emitted);
  while (e.random_blobs.size() > PATH_RANDOM_BLOBS) e.random_blobs.pop_front();
  if (!replace) return false;
  e.hops = u.hops;
  e.next_hop = u.next_hop;
  e.interface = u.interface;
  e.updated = now;
  e.expires = now + lifetime;
  e.emitted = u.emitted;
  e.announce = u.announce;
  return true;
}

const PathEntry* PathTable::find(const Bytes& destination, double now) const {
  auto it = entries_.find(destination);
  if (it == entries_.end() || it->second.expires <= now) return nullptr;
  // Points into the map, so it is valid only until the entry is erased.
  return &it->second;
}

void PathTable::expire(double now) {
  std::erase_if(entries_, [now](const auto& item) { return item.second.expires <= now; });
}

void PathTable::remove_interface(const Interface* interface) {
  std::erase_if(entries_, [interface](const auto& item) { return item.second.interface.get() == interface; });
}

}  // namespace reticulum
