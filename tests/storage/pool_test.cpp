// The connection pool: reuse, its bound, dropping closed connections, and what a connection
// carries back into it.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

std::string pragma(Connection& db, const std::string& name) {
  Statement query = db.prepare("PRAGMA " + name);
  EXPECT_TRUE(query.step());
  return query.text(0);
}

TEST(Pool, NewConnectionsAreConfigured) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  EXPECT_EQ(pragma(*db, "journal_mode"), "wal");
  EXPECT_EQ(pragma(*db, "foreign_keys"), "1");
  EXPECT_EQ(pragma(*db, "busy_timeout"), "10000");
}

TEST(Pool, MostRecentlyReturnedIsTakenFirst) {
  testing::TempDatabase database;
  Connection* first;
  Connection* second;
  {
    PooledConnection a = get_db();
    PooledConnection b = get_db();
    first = &*a;
    second = &*b;
    EXPECT_NE(first, second);
  }  // b goes back, then a: a is on top
  EXPECT_EQ(idle_connection_count(), 2u);
  PooledConnection again = get_db();
  EXPECT_EQ(&*again, first);
  PooledConnection next = get_db();
  EXPECT_EQ(&*next, second);
  EXPECT_EQ(idle_connection_count(), 0u);
}

TEST(Pool, HoldsAtMostSixteenIdle) {
  testing::TempDatabase database;
  {
    std::vector<PooledConnection> borrowed;
    for (size_t i = 0; i < POOL_SIZE + 1; ++i) borrowed.push_back(get_db());
  }
  EXPECT_EQ(idle_connection_count(), POOL_SIZE);
  clear_pool();
  EXPECT_EQ(idle_connection_count(), 0u);
}

// A connection closed while it sat idle is dropped; the caller gets a fresh
// one that works, and only that one idle connection is tried.
TEST(Pool, ClosedIdleConnectionIsReplaced) {
  testing::TempDatabase database;
  Connection* top;
  {
    PooledConnection below = get_db();
    PooledConnection above = get_db();
    top = &*below;
  }  // `above` goes back first, so `below` ends on top
  top->close();
  PooledConnection fresh = get_db();
  EXPECT_TRUE(fresh->is_open());
  EXPECT_EQ(pragma(*fresh, "foreign_keys"), "1");
  EXPECT_EQ(idle_connection_count(), 1u);  // the other one, untried
  PooledConnection other = get_db();
  EXPECT_TRUE(other->is_open());
}

// A caller that fails half-way gives its connection back with the
// transaction open; none of its work may survive or reach the next user.
TEST(Pool, OpenTransactionIsRolledBackOnReturn) {
  testing::TempDatabase database;
  Connection* used;
  {
    PooledConnection db = get_db();
    used = &*db;
    db->exec("INSERT INTO settings (key, value) VALUES ('half', 'done')");
    ASSERT_TRUE(db->in_transaction());
  }
  PooledConnection next = get_db();
  ASSERT_EQ(&*next, used);
  EXPECT_FALSE(next->in_transaction());
  next->exec("INSERT INTO settings (key, value) VALUES ('other', 'x')");
  next->commit();
  EXPECT_EQ(get_setting("half", "absent"), "absent");
  EXPECT_EQ(get_setting("other"), "x");
}

// Several threads borrowing, writing and giving back at once: every write
// lands and the pool never hands one connection to two threads (SQLite
// would report misuse or the counts would be off).
TEST(Pool, ThreadsShareThePool) {
  testing::TempDatabase database;
  constexpr int THREADS = 6;
  constexpr int WRITES = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < WRITES; ++i) {
        PooledConnection db = get_db();
        db->prepare("INSERT INTO settings (key, value) VALUES (?, 'v')")
            .bind(1, std::to_string(t) + "/" + std::to_string(i))
            .run();
        db->commit();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  PooledConnection db = get_db();
  Statement count = db->prepare("SELECT count(*) FROM settings");
  count.step();
  EXPECT_EQ(count.integer(0), THREADS * WRITES);
  EXPECT_LE(idle_connection_count(), static_cast<size_t>(THREADS));
}

}  // namespace
}  // namespace moorlet
