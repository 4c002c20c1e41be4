// Connection and Statement: the RAII layer over a SQLite handle and its
// prepared statements. The pool (pool.cpp) hands these out; the schema
// (schema.cpp) is created through them.
//
// Transactions are implicit: a statement that changes data opens a
// transaction when none is open, and it stays open until the caller commits.
// So a handler can run several writes and make them visible together, and a
// failure halfway leaves nothing behind once the connection is rolled back.

#include "storage/database.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace moorlet {

std::string json_id_array(std::span<const int64_t> ids) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return list;
}

namespace {

constexpr const char* CLOSED_MESSAGE = "Cannot operate on a closed database.";

// How often a statement is prepared while the schema keeps changing under
// it before SQLITE_SCHEMA is raised.
constexpr int PREPARE_ATTEMPTS = 10;

[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DatabaseError(rc & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) fail(db, rc);
}

// The first keyword of `sql`, upper-cased, after white space and comments.
std::string first_keyword(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    unsigned char c = sql[i];
    if (std::isspace(c)) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    ++i;
  }
  return word;
}

// True for the statements that open a transaction implicitly. A WITH clause
// can lead to a SELECT or to a write; SQLite knows which.
bool changes_data(sqlite3_stmt* stmt) {
  std::string word = first_keyword(sqlite3_sql(stmt));
  if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE") return true;
  return word == "WITH" && !sqlite3_stmt_readonly(stmt);
}

sqlite3* open_handle(Connection& db) {
  sqlite3* handle = db.handle();
  if (!handle) throw DatabaseError(SQLITE_MISUSE, CLOSED_MESSAGE);
  return handle;
}

}  // namespace

// ---- Statement ------------------------------------------------------------

Statement::Statement(Connection& db, std::string_view sql)
    : connection_(&db), db_(open_handle(db)), stmt_(nullptr) {
  const char* tail = nullptr;
  // Another connection may change the schema while this one reads it to
  // prepare (a vacuum does, and every full-text table then reconnects and
  // reads its configuration again): the prepare fails with SQLITE_SCHEMA
  // ("vtable constructor failed: pages_fts"). SQLite tries again once by
  // itself; a second change during that try is as passing, so it is tried
  // a few more times before the failure counts. A statement stepped later
  // is prepared again by SQLite itself when the schema has changed.
  int rc = SQLITE_SCHEMA;
  for (int attempt = 0; rc == SQLITE_SCHEMA && attempt < PREPARE_ATTEMPTS; ++attempt) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  }
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    fail(db_, rc);
  }
  if (!stmt_) throw DatabaseError(SQLITE_MISUSE, "Empty SQL statement");
  changes_data_ = changes_data(stmt_);
  // A second statement would be silently dropped; say so instead.
  sqlite3_stmt* rest = nullptr;
  const char* end = sql.data() + sql.size();
  int rest_rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &rest, nullptr);
  if (rest_rc != SQLITE_OK || rest) {
    sqlite3_finalize(rest);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw DatabaseError(SQLITE_MISUSE, "You can only execute one statement at a time.");
  }
  connection_->statements_.push_back(this);
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt)
    : db_(db), stmt_(stmt), changes_data_(changes_data(stmt)) {}

Statement::~Statement() {
  if (connection_) std::erase(connection_->statements_, this);
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      db_(other.db_),
      stmt_(other.stmt_),
      changes_data_(other.changes_data_),
      stepped_(other.stepped_),
      on_row_(other.on_row_) {
  if (connection_) {
    std::replace(connection_->statements_.begin(), connection_->statements_.end(), &other, this);
  }
  other.connection_ = nullptr;
  other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (stepped_) reset();
  check(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  if (stepped_) reset();
  check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (stepped_) reset();
  check(db_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, size_t size) {
  if (stepped_) reset();
  // A null pointer would bind NULL; an empty blob is still a blob.
  static const char EMPTY = 0;
  check(db_, sqlite3_bind_blob64(stmt_, index, data ? data : &EMPTY, size, SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (stepped_) reset();
  check(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_pointer(int index, void* pointer, const char* type) {
  if (stepped_) reset();
  check(db_, sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
  return *this;
}

void Statement::begin_if_needed() {
  // Only at the start of an execution: a statement part-way through its rows
  // is already inside whatever transaction it began in.
  if (changes_data_ && !sqlite3_stmt_busy(stmt_) && sqlite3_get_autocommit(db_)) {
    check(db_, sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr));
  }
}

bool Statement::step() {
  // On a row yet no longer busy: a commit reset the statement. Stepping on
  // would begin again at the first row, which no caller means.
  if (on_row_ && !sqlite3_stmt_busy(stmt_)) {
    throw DatabaseError(SQLITE_MISUSE,
                        "A commit ended this statement's rows; reset it before stepping again");
  }
  begin_if_needed();
  stepped_ = true;
  on_row_ = false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    on_row_ = true;
    return true;
  }
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  // The code returned repeats the last step's failure, which step() raised.
  sqlite3_reset(stmt_);
  stepped_ = false;
  on_row_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  if (!data) return {};
  return std::string(reinterpret_cast<const char*>(data), sqlite3_column_bytes(stmt_, column));
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (!data) return {};
  return std::string(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, column));
}

int Statement::column_index(std::string_view name) const {
  // Case-insensitive, as column names are in SQL.
  int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    std::string_view candidate = sqlite3_column_name(stmt_, i);
    if (candidate.size() == name.size() &&
        sqlite3_strnicmp(candidate.data(), name.data(), static_cast<int>(name.size())) == 0) {
      return i;
    }
  }
  throw DatabaseError(SQLITE_RANGE, "No such column: " + std::string(name));
}

// ---- Connection -----------------------------------------------------------

namespace {

// Process-wide SQLite set-up, before the first handle is opened. Memory
// statistics are never read here, and keeping them takes a global mutex on
// every allocation that all threads contend for.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // fails harmlessly if SQLite is already running
    return true;
  }();
  (void)configured;
}

}  // namespace

Connection::Connection(const std::string& path, int busy_timeout_ms) {
  configure_sqlite_once();
  // A connection is used by one thread at a time (see database.h), so the
  // handle's own mutex would only add a lock and unlock to every call.
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(rc & 0xff, "Cannot open database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::~Connection() {
  kept_.clear();
  close();
  for (Statement* statement : statements_) statement->connection_ = nullptr;
}

void Connection::close() {
  // close_v2 defers the close until stray statements are finalized, so a
  // Statement that outlives its connection cannot touch freed memory.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

CachedStatement Connection::cached(const std::string& sql) {
  auto found = kept_.find(sql);
  if (found == kept_.end()) {
    found = kept_.emplace(sql, std::make_unique<Kept>(Kept{Statement(*this, sql)})).first;
  } else {
    open_handle(*this);  // a closed connection fails here, as prepare() would
  }
  Kept& kept = *found->second;
  if (kept.lent) throw std::logic_error("statement already in use: " + sql);
  kept.lent = true;
  return CachedStatement(kept.statement, kept.lent);
}

CachedStatement::~CachedStatement() {
  if (!statement_) return;
  *lent_ = false;
  statement_->reset();
}

void Connection::exec(std::string_view sql) {
  sqlite3* handle = open_handle(*this);
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, next, static_cast<int>(end - next), &raw, &next);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      fail(handle, rc);
    }
    if (!raw) continue;  // only white space or a comment was left
    Statement(handle, raw).run();
  }
}

void Connection::commit() {
  if (!in_transaction()) return;
  // A statement left on a row (a lookup that read the one row it wanted)
  // keeps its read snapshot after COMMIT. The checkpoint that COMMIT runs
  // can then copy only up to that snapshot, always one transaction short, so
  // the log is never emptied and grows with every save.
  // Only the bare handle is reset: the statement's own flags stay, so that
  // stepping it on afterwards is caught (see Statement::step).
  for (Statement* statement : statements_) {
    if (sqlite3_stmt_busy(statement->stmt_)) {
      sqlite3_reset(statement->stmt_);
    }
  }
  cached("COMMIT")->run();
}

void Connection::rollback() {
  if (in_transaction()) check(db_, sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr));
}

bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

int64_t Connection::query_integer(std::string_view sql) {
  Statement query = prepare(sql);
  return query.step() ? query.integer(0) : 0;
}

int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int Connection::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

}  // namespace moorlet
