// The index database: a thin RAII layer over SQLite, the connection pool that
// every part of Moorlet goes through, and start-up creation and migration.
//
// Thread-safety: the pool is shared and internally locked. A Connection (and
// any Statement made from it) is used by one thread at a time. Between
// connections SQLite's own locks apply: a write waits up to the busy time-out
// while another connection writes, except on a connection that still holds a
// read (a statement that gave a row and is neither done nor reset), which
// SQLite fails at once with "database is locked". So finish or reset a
// lookup before the first write on the same connection.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moorlet {

// Raised for every SQLite failure; the message is SQLite's own text (opening
// a file that is no database also names the file). code() is SQLite's primary
// result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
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
// returns false; columns are read by index or by name. Binding after the
// statement has stepped resets it first, so one statement can be run again
// and again with new values.
//
// A statement that has given a row and is not yet done or reset holds a
// read snapshot of the database, which keeps SQLite from moving the
// write-ahead log back into the file. Connection::commit() therefore resets
// every such statement of its connection first; stepping one again after
// that, without a reset or a new binding, throws rather than silently
// starting over at its first row.
//
// A statement that changes data (INSERT, UPDATE, DELETE, REPLACE, or a WITH
// clause leading to one of them) issues BEGIN before it starts when the
// connection has no transaction open; that transaction lasts until the
// caller commits or rolls back. Reads and schema changes open none.
//
// REQUIRES: the Connection outlives the statement (one that does not is
// detached when the connection goes, and must then only be destroyed).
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
  // A pointer handed to an extension (sqlite3_bind_pointer), of the kind
  // `type` names; SQL sees NULL. The pointer must stay valid while bound.
  Statement& bind_pointer(int index, void* pointer, const char* type);
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  // Throws DatabaseError on any failure, and when a commit has reset the
  // statement while it stood on a row.
  bool step();
  // Runs a statement to its end, ignoring any rows, then resets it.
  void run();
  // Resets for another execution; bindings are kept until rebound.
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
  friend class Connection;
  // Takes ownership of an already prepared statement (Connection::exec),
  // which runs it to its end at once and so leaves it unregistered.
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  void begin_if_needed();

  Connection* connection_ = nullptr;  // registered there while both live
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool changes_data_ = false;  // opens a transaction when none is open
  bool stepped_ = false;       // stepped since the last reset
  bool on_row_ = false;        // the last step gave a row
};

// A statement a Connection keeps prepared (Connection::cached), lent to one
// user at a time. Reset when the loan ends, so that it holds no read
// snapshot between uses. Move-only; must not outlive its connection.
class CachedStatement {
 public:
  explicit CachedStatement(Statement& statement, bool& lent) : statement_(&statement), lent_(&lent) {}
  ~CachedStatement();
  CachedStatement(CachedStatement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), lent_(other.lent_) {}
  CachedStatement& operator=(CachedStatement&&) = delete;

  Statement* operator->() const { return statement_; }
  Statement& operator*() const { return *statement_; }

 private:
  Statement* statement_;
  bool* lent_;
};

// One open database connection; closes itself on destruction.
class Connection {
 public:
  // Opens `path`, creating the file when missing. `busy_timeout_ms` is how
  // long a statement waits for a lock held by another connection. Throws
  // DatabaseError naming the path when the file cannot be opened.
  Connection(const std::string& path, int busy_timeout_ms);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements, ignoring any rows. Each statement follows
  // the transaction rule of Statement.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }
  // `sql` prepared once for the life of this connection and lent out on
  // every call: for the few queries that run on every request, where
  // parsing the SQL again each time would cost more than running it. Bind
  // every parameter anew. Throws DatabaseError as prepare() does, and
  // std::logic_error when the same SQL is still lent out.
  CachedStatement cached(const std::string& sql);
  // The first column of the first row of `sql`, a query without parameters
  // (a count, say); 0 when it gives no row.
  int64_t query_integer(std::string_view sql);

  // Commits the open transaction, if any. Statements that change data open a
  // transaction implicitly (see begin_if_needed), which lasts until commit.
  // Every statement of this connection still part-way through its rows is
  // reset first (see Statement), so that no read snapshot outlives the
  // commit and the automatic checkpoint can empty the write-ahead log.
  void commit();
  // Rolls back the open transaction, if any.
  void rollback();
  bool in_transaction() const;

  // Closes the connection now; every later use throws DatabaseError. The
  // pool's probe drops a closed connection.
  void close();
  bool is_open() const { return db_ != nullptr; }

  int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return db_; }

 private:
  friend class Statement;

  sqlite3* db_ = nullptr;
  // The statements prepared here that are still alive, so that commit() can
  // reset them. Only these: statements SQLite or a virtual table keeps for
  // itself (FTS5's blob readers, say) are theirs to manage.
  std::vector<Statement*> statements_;
  struct Kept {
    Statement statement;
    bool lent = false;
  };
  std::unordered_map<std::string, std::unique_ptr<Kept>> kept_;  // by SQL text
};

// The most idle connections the pool keeps; one given back beyond this is
// closed. Sixteen covers the HTTP thread, the mesh threads and the background
// workers with room to spare.
inline constexpr size_t POOL_SIZE = 16;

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
// the current format. Call once at start-up before any other use. A file that
// is no database gives a DatabaseError naming it and is left untouched.
void init_db();

// A connection for the caller's sole use: the most recently returned idle one
// if it passes the probe "SELECT 1", else a new one (busy time-out 10 s, WAL,
// foreign keys enforced). Only one idle connection is probed per call; a
// failed one is closed. Throws DatabaseError when a new one cannot be opened.
PooledConnection get_db();

// Moves the write-ahead log into the main file, truncates it, then VACUUMs.
void vacuum_db();

// Closes every idle pooled connection (tests that swap the data directory).
void clear_pool();

// `ids` as a JSON array ("[3,1,2]"), to bind to a statement that reads them
// with `IN (SELECT value FROM json_each(?))`: one parameter whatever the count,
// so the statement text stays the same and no parameter limit applies.
std::string json_id_array(std::span<const int64_t> ids);

// How many idle connections the pool holds now (for tests and diagnostics).
size_t idle_connection_count();

}  // namespace moorlet
