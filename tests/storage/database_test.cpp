// Connection and Statement: the implicit transactions every writer relies on,
// binding and reading values, and failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "storage/database.h"
#include "support/temp_database.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

int64_t count(Connection& db, const std::string& table) {
  Statement query = db.prepare("SELECT count(*) FROM " + table);
  query.step();
  return query.integer(0);
}

TEST(Transactions, OnlyDataChangingStatementsOpenOne) {
  testing::TempDatabase database;
  struct Case {
    const char* sql;
    bool opens;
  };
  const Case CASES[] = {
      {"INSERT OR REPLACE INTO settings (key, value) VALUES ('a', '1')", true},
      {"  -- leading comment\n insert or replace into settings (key, value) values ('b', '1')", true},
      {"/* block */ UPDATE settings SET value = '2'", true},
      {"REPLACE INTO settings (key, value) VALUES ('a', '3')", true},
      {"DELETE FROM settings WHERE key = 'nothing'", true},
      {"WITH v(k) AS (SELECT 'c') INSERT OR REPLACE INTO settings (key, value) SELECT k, '1' FROM v", true},
      {"WITH v(k) AS (SELECT 'c') SELECT * FROM v", false},
      {"SELECT * FROM settings", false},
      {"CREATE TABLE IF NOT EXISTS extra (x)", false},
      {"PRAGMA user_version", false},
  };
  PooledConnection db = get_db();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.sql);
    Statement statement = db->prepare(c.sql);
    statement.run();
    EXPECT_EQ(db->in_transaction(), c.opens);
    db->commit();
    EXPECT_FALSE(db->in_transaction());
    // exec follows the same rule as a prepared statement.
    db->exec(c.sql);
    EXPECT_EQ(db->in_transaction(), c.opens);
    db->commit();
  }
}

// What the transaction is for: another connection sees nothing of a write
// until it is committed, and a rollback leaves nothing behind.
TEST(Transactions, WritesBecomeVisibleAtCommit) {
  testing::TempDatabase database;
  PooledConnection writer = get_db();
  PooledConnection reader = get_db();
  Statement insert = writer->prepare("INSERT INTO settings (key, value) VALUES (?, ?)");
  insert.bind_all("a", "1").run();
  insert.bind_all("b", "2").run();  // rebinding resets the statement
  EXPECT_EQ(count(*reader, "settings"), 0);
  writer->commit();
  EXPECT_EQ(count(*reader, "settings"), 2);

  writer->exec("DELETE FROM settings");
  writer->rollback();
  EXPECT_EQ(count(*writer, "settings"), 2);

  writer->commit();  // nothing open: no effect, no error
  writer->rollback();
}

// A commit ends the rows of every statement of its connection, so that none
// keeps a read snapshot past it (which would stop the log from being moved
// into the file). Stepping such a statement on is refused, never restarted.
TEST(Transactions, CommitEndsOpenReadsOfItsConnection) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  db->exec("INSERT INTO settings (key, value) VALUES ('a', '1'), ('b', '2')");
  db->commit();
  Statement first = db->prepare("SELECT key FROM settings ORDER BY key");
  ASSERT_TRUE(first.step());
  Statement moved = std::move(first);  // still known to the connection
  db->exec("INSERT INTO settings (key, value) VALUES ('c', '3')");
  db->commit();

  EXPECT_FALSE(sqlite3_stmt_busy(sqlite3_next_stmt(db->handle(), nullptr)));
  EXPECT_THROW(moved.step(), DatabaseError);
  moved.reset();
  ASSERT_TRUE(moved.step());
  EXPECT_EQ(moved.text(0), "a");
}

TEST(Statements, BindAndReadValues) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  db->exec("CREATE TABLE kinds (t TEXT, i INTEGER, r REAL, b BLOB, n)");
  const std::string BYTES("\0\x01\xff", 3);
  const std::string TEXT = std::string("caf\xc3\xa9 ") + std::string(1, '\0') + "end";
  db->prepare("INSERT INTO kinds VALUES (?, ?, ?, ?, ?)")
      .bind(1, TEXT)
      .bind(2, int64_t{1} << 40)
      .bind(3, 2.5)
      .bind_blob(4, BYTES.data(), BYTES.size())
      .bind_null(5)
      .run();
  db->prepare("INSERT INTO kinds (b) VALUES (?)").bind_blob(1, nullptr, 0).run();

  Statement rows = db->prepare("SELECT t AS Text, i, r, b, n FROM kinds ORDER BY rowid");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_count(), 5);
  EXPECT_EQ(rows.text("text"), TEXT);  // names match regardless of case
  EXPECT_EQ(rows.integer("I"), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(rows.real(2), 2.5);
  EXPECT_EQ(rows.blob(3), BYTES);
  EXPECT_TRUE(rows.is_null(4));
  EXPECT_EQ(rows.text(4), "");
  EXPECT_THROW(rows.column_index("missing"), DatabaseError);
  ASSERT_TRUE(rows.step());
  EXPECT_FALSE(rows.is_null(3));  // an empty blob is not NULL
  EXPECT_EQ(rows.blob(3), "");
  EXPECT_FALSE(rows.step());
}

// A kept statement is the same prepared statement on every loan, holds no
// read once its loan ends, and is lent to one user at a time.
TEST(Statements, CachedStatementIsReusedAndResetAfterEachLoan) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  db->exec("INSERT INTO settings (key, value) VALUES ('a', '1'), ('b', '2')");
  db->commit();
  const std::string sql = "SELECT value FROM settings WHERE key >= ? ORDER BY key";
  Statement* first_loan;
  {
    CachedStatement query = db->cached(sql);
    first_loan = &*query;
    query->bind(1, "a");
    ASSERT_TRUE(query->step());  // stands on a row: a read is open
    EXPECT_EQ(query->text(0), "1");
    EXPECT_THROW(db->cached(sql), std::logic_error);
  }
  EXPECT_FALSE(sqlite3_stmt_busy(sqlite3_next_stmt(db->handle(), nullptr)));

  CachedStatement again = db->cached(sql);
  EXPECT_EQ(&*again, first_loan);
  again->bind(1, "b");
  ASSERT_TRUE(again->step());
  EXPECT_EQ(again->text(0), "2");
}

TEST(Statements, FailuresRaiseDatabaseError) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  struct Case {
    const char* sql;
    int code;
    const char* message;
  };
  const Case CASES[] = {
      {"SELEC 1", SQLITE_ERROR, "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", SQLITE_ERROR, "no such table: missing"},
      {"SELECT 1; SELECT 2", SQLITE_MISUSE, "You can only execute one statement at a time."},
      {"INSERT INTO pages (url) VALUES (NULL)", SQLITE_CONSTRAINT, "NOT NULL constraint failed: pages.url"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.sql);
    try {
      db->prepare(c.sql).run();
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(db->prepare("SELECT ?").bind(2, 1), DatabaseError);  // no such parameter
}

TEST(Connections, ClosedConnectionRefusesWork) {
  testing::TempDir dir;
  Connection db(dir.file("x.db"), 1000);
  db.close();
  EXPECT_FALSE(db.is_open());
  EXPECT_FALSE(db.in_transaction());
  EXPECT_THROW(db.prepare("SELECT 1"), DatabaseError);
  EXPECT_THROW(db.exec("SELECT 1"), DatabaseError);
}

TEST(Connections, UnopenableFileNamesThePath) {
  testing::TempDir dir;
  const std::string path = dir.file("missing/sub/x.db");
  try {
    Connection db(path, 1000);
    FAIL() << "opened a file in a missing folder";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open database " + path + ": unable to open database file");
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file that is no database must stop start-up with a message naming it, and
// must come out exactly as it went in: it may be the user's only copy of
// something.
TEST(InitDb, NonDatabaseFileIsReportedAndLeftAlone) {
  std::string pseudo_header("SQLite format 3", 16);  // with its NUL
  pseudo_header += std::string(84, '\x7f');
  const std::string CONTENTS[] = {
      "This is a text file, not a database.\n" + std::string(2000, 'x'),
      std::string(4096, '\xee'),
      pseudo_header + std::string(4096 - pseudo_header.size(), '\x01'),
  };
  for (const std::string& content : CONTENTS) {
    testing::TempDir dir;
    set_data_dir(dir.path());
    clear_pool();
    {
      std::ofstream out(database_path(), std::ios::binary);
      out << content;
    }
    try {
      init_db();
      ADD_FAILURE() << "init_db accepted a file that is no database";
    } catch (const DatabaseError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind("Cannot open database " + database_path() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find("not a database"), std::string::npos) << message;
    }
    EXPECT_EQ(read_file(database_path()), content);
    EXPECT_FALSE(std::filesystem::exists(database_path() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(database_path() + "-journal"));
  }
}

TEST(InitDb, CreatesMissingFolders) {
  testing::TempDir dir;
  set_data_dir(dir.file("a/b/c"));
  clear_pool();
  init_db();
  EXPECT_EQ(database_path(), dir.file("a/b/c/index.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(database_path()));
  clear_pool();
}

}  // namespace
}  // namespace moorlet
