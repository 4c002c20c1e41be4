// The connection pool: a stack of idle connections shared by every thread.
// The lock is held only to take, probe, push or close a connection; opening a
// new one (which may wait on the file) happens outside it.

#include <mutex>
#include <utility>
#include <vector>

#include "storage/database.h"

namespace moorlet {

namespace {

// A pooled connection waits this long for a lock another connection holds:
// long enough to ride out an import or a sync writing in its own transaction.
constexpr int POOLED_BUSY_TIMEOUT_MS = 10000;

struct Pool {
  std::mutex lock;
  std::vector<std::unique_ptr<Connection>> idle;  // top = most recently returned
};

// Never destroyed: background threads may still give connections back while
// the process exits, and the process ending closes whatever is left.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

std::unique_ptr<Connection> open_pooled() {
  auto connection = std::make_unique<Connection>(database_path(), POOLED_BUSY_TIMEOUT_MS);
  connection->exec("PRAGMA journal_mode=WAL");
  connection->exec("PRAGMA foreign_keys=ON");
  return connection;
}

void return_db(std::unique_ptr<Connection> connection) {
  std::lock_guard<std::mutex> guard(pool().lock);
  if (pool().idle.size() < POOL_SIZE) pool().idle.push_back(std::move(connection));
  // else: closed here, as the unique_ptr goes out of scope under the lock
}

}  // namespace

PooledConnection::PooledConnection(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

PooledConnection::~PooledConnection() {
  if (!connection_) return;  // moved from
  // A caller that failed half-way leaves its transaction open. Handing that on
  // would let the next user commit the half-done work, or keep the write lock
  // for ever; undo it instead.
  if (connection_->in_transaction()) {
    try {
      connection_->rollback();
    } catch (const DatabaseError&) {
      return;  // a connection that cannot roll back is not reused
    }
  }
  return_db(std::move(connection_));
}

PooledConnection get_db() {
  {
    std::lock_guard<std::mutex> guard(pool().lock);
    if (!pool().idle.empty()) {
      std::unique_ptr<Connection> connection = std::move(pool().idle.back());
      pool().idle.pop_back();
      // A connection closed while it sat idle is dropped; the caller gets a
      // new one. An open handle needs no test query: SQLite handles do not
      // fail on their own.
      if (connection->is_open()) return PooledConnection(std::move(connection));
    }
  }
  return PooledConnection(open_pooled());
}

void clear_pool() {
  std::lock_guard<std::mutex> guard(pool().lock);
  pool().idle.clear();
}

size_t idle_connection_count() {
  std::lock_guard<std::mutex> guard(pool().lock);
  return pool().idle.size();
}

}  // namespace moorlet
