// The index database: a thin RAII layer over SQLite, the connection pool that
// every part of Moorlet goes through, and start-up creation and migration.
//
// Thread-safety: the pool is shared and internally locked. A Connection (and
// any Statement made from it) is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// Raised for every SQLite failure; the message is SQLite's own text.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class Connection;

// A prepared statement. Bind with bind()/bind_all(), then step() until it
// returns false; columns are read by index or by name.
class Statement {
 public:
  Statement(Connection& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_blob(int index, const void* data, size_t size);
  Statement& bind_null(int index);
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows (or ignores them).
  void run();
  // Resets for another execution with new bindings.
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  std::string text(int column) const;  // NULL reads as ""
  int64_t integer(int column) const;
  double real(int column) const;
  std::string blob(int column) const;  // the raw bytes
  int column_index(std::string_view name) const;  // throws when unknown
  std::string text(std::string_view name) const { return text(column_index(name)); }
  int64_t integer(std::string_view name) const { return integer(column_index(name)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One open database connection; closes itself on destruction.
class Connection {
 public:
  // Opens `path`, creating the file when missing. `busy_timeout_ms` is how
  // long a statement waits for a lock held by another connection.
  Connection(const std::string& path, int busy_timeout_ms);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements without results.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }

  // Commits the open transaction, if any. Statements that change data open a
  // transaction implicitly (see begin_if_needed), which lasts until commit.
  void commit();
  void rollback();
  bool in_transaction() const;

  int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A connection borrowed from the pool; gives itself back when destroyed,
// rolling back any transaction its user left open.
class PooledConnection {
 public:
  explicit PooledConnection(std::unique_ptr<Connection> connection);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;

  Connection* operator->() const { return connection_.get(); }
  Connection& operator*() const { return *connection_; }

 private:
  std::unique_ptr<Connection> connection_;
};

// The data directory (~/.moorlet unless set) and the database file in it.
// Tests point these at a temporary folder before init_db().
std::string data_dir();
std::string database_path();
void set_data_dir(const std::string& dir);

// Creates the data directory and the database, or brings an older file up to
// the current format. Call once at start-up before any other use.
void init_db();

// A connection for the caller's sole use: the most recently returned idle one
// if it passes the probe, else a new one.
PooledConnection get_db();

// Moves the write-ahead log into the main file, truncates it, then VACUUMs.
void vacuum_db();

// Closes every idle pooled connection (tests that swap the data directory).
void clear_pool();

}  // namespace moorlet
