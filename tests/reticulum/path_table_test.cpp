// Path table update rules, and the announce-learned identity cache.
#include "reticulum/path_table.h"

#include <gtest/gtest.h>

#include "reticulum/known_destinations.h"

namespace reticulum {
namespace {

// Drives the path table and the identity cache with hand-picked times, so expiry and eviction can
// be tested without waiting. This helper always names the same destination, which makes successive
// updates compete for one entry. A repeated `random` value marks a replayed announce, and
// `emitted` is the sender's time, separate from the local time passed to the table.
PathTable::Update update(uint8_t hops, uint8_t random, uint64_t emitted, Bytes next_hop = Bytes(16, 0xAA)) {
  PathTable::Update u;
  u.destination = Bytes(16, 1);
  u.hops = hops;
  u.next_hop = std::move(next_hop);
  u.random_hash = Bytes(10, random);
  u.emitted = emitted;
  return u;
}

TEST(PathTableTest, UpdateRules) {
  struct Case {
    const char* what;
    PathTable::Update second;
    bool replaced;
    uint8_t hops_after;
  };
  // Each case starts from a 3-hop path emitted at t=100.
  const Case cases[] = {
      {"replay of the same announce", update(1, 1, 100), false, 3},
      {"shorter path", update(2, 2, 100), true, 2},
      {"equal length", update(3, 2, 90), true, 3},
      {"longer, older emission", update(5, 2, 99), false, 3},
      {"longer, newer emission", update(5, 2, 101), true, 5},
      {"two hops away but no next hop", update(2, 2, 101, {}), false, 3},
      {"direct neighbour without next hop", update(1, 2, 101, {}), true, 1},
  };
  for (const auto& c : cases) {
    PathTable table;
    ASSERT_TRUE(table.update(update(3, 1, 100), 0));
    // An equal or shorter path wins even if emitted earlier (3 hops at t=90), while a longer one
    // must be newer (101 passes, 99 does not). A known random hash is refused even at one hop, and
    // a path of two hops needs a next hop.
    EXPECT_EQ(table.update(c.second, 1), c.replaced) << c.what;
    EXPECT_EQ(table.find(Bytes(16, 1), 1)->hops, c.hops_after) << c.what;
  }
}

TEST(PathTableTest, ExpiryAndInterfaceLossForgetPathsAndTheirReplayMemory) {
  PathTable table;
  // Stored at 0 with a lifetime of 10, the path is still found at 9.9 and gone at exactly 10.
  table.update(update(2, 1, 100), 0, 10);
  EXPECT_TRUE(table.find(Bytes(16, 1), 9.9));
  EXPECT_FALSE(table.find(Bytes(16, 1), 10));
  // An expired entry's random hashes are forgotten with it: a relay's cached
  // answer, which reuses the old random hash, is accepted again.
  EXPECT_TRUE(table.update(update(4, 1, 100), 11, 10));
  // The second path was stored at 11 and ran out at 21, so this sweep removes it.
  table.expire(30);
  EXPECT_EQ(table.size(), 0u);

  PathTable::Update via = update(1, 5, 100);
  table.update(via, 0);
  // The helper sets no interface, so the entry matches nullptr here.
  table.remove_interface(nullptr);
  EXPECT_EQ(table.size(), 0u);
}

TEST(KnownDestinationsTest, FirstKeyWinsAndCapacityIsBounded) {
  KnownDestinations known(2);
  Bytes key_a(64, 1), key_b(64, 2);
  EXPECT_TRUE(known.remember(Bytes(16, 1), key_a, {1}, std::nullopt, 1));
  // A different key for a known destination is refused outright, and the stored app data stays as
  // it was.
  EXPECT_FALSE(known.remember(Bytes(16, 1), key_b, {2}, std::nullopt, 2));
  EXPECT_EQ(known.find(Bytes(16, 1))->public_key, key_a);
  EXPECT_EQ(known.find(Bytes(16, 1))->app_data, Bytes{1});
  // The same key is accepted again and refreshes the app data, the ratchet and the time last
  // heard.
  EXPECT_TRUE(known.remember(Bytes(16, 1), key_a, {3}, Bytes(32, 7), 3));
  EXPECT_EQ(known.find(Bytes(16, 1))->app_data, Bytes{3});
  EXPECT_EQ(known.find(Bytes(16, 1))->ratchet, Bytes(32, 7));

  // Fills the cache. Destination 1 was last heard at 3 and this one at 4, so destination 1 goes
  // when a third arrives.
  known.remember(Bytes(16, 2), key_b, {}, std::nullopt, 4);
  known.remember(Bytes(16, 3), key_b, {}, std::nullopt, 5);  // evicts the one heard longest ago
  EXPECT_EQ(known.size(), 2u);
  EXPECT_FALSE(known.find(Bytes(16, 1)));
  EXPECT_EQ(known.recall(Bytes(16, 3))->public_key(), key_b);
}

}  // namespace
}  // namespace reticulum
