// Turns for requests that keep a processor busy for long (the bookmarks
// export of a large library takes about half a second of CPU). At most
// HEAVY_AT_ONCE of them run at a time and the others wait, asleep, for their
// turn: a crowd of such requests, one from each of many clients, then leaves
// a processor to quick pages instead of slowing every request down alike.
// A person exports once in a while; waiting behind another export costs them
// nothing they would notice.
//
// Thread-safe.
#pragma once

#include <cstddef>

namespace moorlet {

inline constexpr std::ptrdiff_t HEAVY_AT_ONCE = 1;

// Holds one turn from construction (which waits for it) to destruction.
class HeavyWorkTurn {
 public:
  HeavyWorkTurn();
  ~HeavyWorkTurn();
  HeavyWorkTurn(const HeavyWorkTurn&) = delete;
  HeavyWorkTurn& operator=(const HeavyWorkTurn&) = delete;
};

}  // namespace moorlet
