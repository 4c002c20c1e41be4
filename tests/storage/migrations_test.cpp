// Bringing files written by older versions up to the current format. Each
// test writes the old file with raw SQL, then runs init_db on it.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/database.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    set_data_dir(dir_.path());
    clear_pool();
  }
  ~MigrationTest() override { clear_pool(); }

  // Writes an old file and closes it before init_db opens it.
  void write_old_file(const std::string& sql) {
    Connection old(database_path(), 1000);
    old.exec(sql);
    old.commit();
  }

  testing::TempDir dir_;
};

std::vector<std::string> column_names(Connection& db, const std::string& table) {
  Statement info = db.prepare("PRAGMA table_info(" + table + ")");
  std::vector<std::string> names;
  while (info.step()) names.push_back(info.text("name"));
  return names;
}

std::string column_default(Connection& db, const std::string& table, const std::string& column) {
  Statement info = db.prepare("SELECT dflt_value FROM pragma_table_info(?) WHERE name = ?");
  info.bind_all(table, column);
  EXPECT_TRUE(info.step()) << table << "." << column;
  return info.text(0);
}

// Read from the same clock SQLite's 'now' reads. std::time() reads the coarse
// clock, which may still show the last second a few milliseconds into the next.
std::string utc_now() {
  char text[32];
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
  return text;
}

TEST_F(MigrationTest, SubscriptionUrlBecomesDestHash) {
  write_old_file(
      "CREATE TABLE subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT UNIQUE NOT NULL,"
      "  name TEXT DEFAULT '', auto_sync INTEGER DEFAULT 0, last_sync TEXT DEFAULT '');"
      "INSERT INTO subscriptions (url, name, auto_sync) VALUES ('00112233445566778899aabbccddeeff', 'Ann', 1);");
  init_db();

  PooledConnection db = get_db();
  EXPECT_EQ(column_names(*db, "subscriptions"),
            (std::vector<std::string>{"id", "dest_hash", "name", "auto_sync", "last_sync"}));
  Statement row = db->prepare("SELECT id, dest_hash, name, auto_sync FROM subscriptions");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.integer(0), 1);
  EXPECT_EQ(row.text(1), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(row.text(2), "Ann");
  EXPECT_EQ(row.integer(3), 1);
  // The column keeps its constraints under the new name.
  EXPECT_THROW(db->exec("INSERT INTO subscriptions (dest_hash) VALUES ('00112233445566778899aabbccddeeff')"),
               DatabaseError);
}

TEST_F(MigrationTest, RemotePagesGainTags) {
  write_old_file(
      "CREATE TABLE subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, dest_hash TEXT UNIQUE NOT NULL,"
      "  name TEXT DEFAULT '', auto_sync INTEGER DEFAULT 0, last_sync TEXT DEFAULT '');"
      "CREATE TABLE remote_pages (id INTEGER PRIMARY KEY AUTOINCREMENT, subscription_id INTEGER NOT NULL,"
      "  url TEXT NOT NULL, title TEXT, note TEXT DEFAULT '',"
      "  FOREIGN KEY (subscription_id) REFERENCES subscriptions(id) ON DELETE CASCADE,"
      "  UNIQUE (subscription_id, url));"
      "CREATE VIRTUAL TABLE remote_pages_fts USING fts5(title, url, note, content=remote_pages, content_rowid=id);"
      "INSERT INTO subscriptions (dest_hash) VALUES ('00112233445566778899aabbccddeeff');"
      "INSERT INTO remote_pages (subscription_id, url, title) VALUES (1, 'https://b.example/', 'Bees');"
      "INSERT INTO remote_pages_fts(remote_pages_fts) VALUES ('rebuild');");
  init_db();

  PooledConnection db = get_db();
  EXPECT_EQ(column_names(*db, "remote_pages"),
            (std::vector<std::string>{"id", "subscription_id", "url", "title", "note", "tags"}));
  Statement row = db->prepare("SELECT title, tags FROM remote_pages");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.text(0), "Bees");
  EXPECT_FALSE(row.is_null(1));
  EXPECT_EQ(row.text(1), "");
}

// Files from several ages: each lacks some of the later page columns, which
// are added behind the file's own columns in a fixed order.
TEST_F(MigrationTest, PagesGainTheMissingColumnsInOrder) {
  struct Case {
    const char* old_columns;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> BASE = {"id", "url", "title", "body", "note"};
  // doc_type (the kind of document a page came from) always comes last.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = BASE;
    all.insert(all.end(), tail.begin(), tail.end());
    all.push_back("doc_type");
    return all;
  };
  const Case CASES[] = {
      {"", with({"last_modified", "summary", "reticulum_dest"})},
      {", last_modified TEXT DEFAULT ''", with({"last_modified", "summary", "reticulum_dest"})},
      {", last_modified TEXT DEFAULT '', summary TEXT DEFAULT ''", with({"last_modified", "summary", "reticulum_dest"})},
      {", last_modified TEXT DEFAULT '', reticulum_dest TEXT DEFAULT ''",
       with({"last_modified", "reticulum_dest", "summary"})},
      {", summary TEXT DEFAULT ''", with({"summary", "last_modified", "reticulum_dest"})},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.old_columns);
    clear_pool();
    std::filesystem::remove(database_path());
    write_old_file(std::string("CREATE TABLE pages (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT UNIQUE NOT NULL,"
                               "  title TEXT, body TEXT, note TEXT DEFAULT ''") +
                   c.old_columns + ");");
    init_db();
    PooledConnection db = get_db();
    EXPECT_EQ(column_names(*db, "pages"), c.expected);
    // Columns added by migration default to '', never to the UTC expression.
    EXPECT_EQ(column_default(*db, "pages", "summary"), "''");
    EXPECT_EQ(column_default(*db, "pages", "reticulum_dest"), "''");
    EXPECT_EQ(column_default(*db, "pages", "last_modified"), "''");
    EXPECT_EQ(column_default(*db, "pages", "doc_type"), "''");
  }
}

TEST_F(MigrationTest, OldPagesKeepTheirValuesAndGetTheMigrationTime) {
  write_old_file(
      "CREATE TABLE pages (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT UNIQUE NOT NULL,"
      "  title TEXT, body TEXT, note TEXT DEFAULT '');"
      "CREATE VIRTUAL TABLE pages_fts USING fts5(title, body, url, note, content=pages, content_rowid=id);"
      "INSERT INTO pages (url, title, body, note) VALUES"
      "  ('https://a.example/', 'Alpha', 'first page', 'mine'),"
      "  ('https://b.example/', 'Beta', 'second page', '');"
      "INSERT INTO pages_fts(pages_fts) VALUES ('rebuild');");
  std::string before = utc_now();
  init_db();
  std::string after = utc_now();

  PooledConnection db = get_db();
  Statement rows = db->prepare("SELECT id, url, title, body, note, last_modified, summary, reticulum_dest "
                               "FROM pages ORDER BY id");
  const char* TITLES[] = {"Alpha", "Beta"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer("id"), i + 1);
    EXPECT_EQ(rows.text("title"), TITLES[i]);
    std::string stamp = rows.text("last_modified");
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(rows.text("summary"), "");
    EXPECT_EQ(rows.text("reticulum_dest"), "");
  }
  // The timestamp update went through the new triggers; the index still
  // agrees with the table and finds the old pages.
  db->exec("INSERT INTO pages_fts(pages_fts) VALUES ('integrity-check')");
  Statement found = db->prepare("SELECT rowid FROM pages_fts WHERE pages_fts MATCH 'alpha'");
  ASSERT_TRUE(found.step());
  EXPECT_EQ(found.integer(0), 1);
  // The indexes that needed the migrated column exist now.
  Statement index = db->prepare("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_pages_modified'");
  index.step();
  EXPECT_EQ(index.integer(0), 1);
}

}  // namespace
}  // namespace moorlet
