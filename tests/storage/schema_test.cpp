// Creation of a new index.db and the rules its triggers keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/database.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

struct Column {
  std::string name;
  std::string type;
  std::string default_value;  // as SQLite reports it; "" when none
};

std::vector<Column> columns(Connection& db, const std::string& table) {
  Statement info = db.prepare("PRAGMA table_info(" + table + ")");
  std::vector<Column> result;
  while (info.step()) result.push_back({info.text("name"), info.text("type"), info.text("dflt_value")});
  return result;
}

// Every object in the schema with its SQL, in a stable order.
std::vector<std::string> schema(Connection& db) {
  Statement query = db.prepare("SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_schema ORDER BY type, name");
  std::vector<std::string> rows;
  while (query.step()) rows.push_back(query.text(0));
  return rows;
}

bool matches(Connection& db, const std::string& fts_table, const std::string& query) {
  Statement search = db.prepare("SELECT count(*) FROM " + fts_table + " WHERE " + fts_table + " MATCH ?");
  search.bind(1, query);
  search.step();
  return search.integer(0) > 0;
}

TEST(Schema, NewFileHasTheCurrentFormat) {
  testing::TempDatabase database;
  PooledConnection db = get_db();

  std::vector<Column> pages = columns(*db, "pages");
  std::vector<std::string> names;
  for (const Column& c : pages) names.push_back(c.name);
  // The columns of the schema, then what migrations add to every file.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "url", "title", "body", "note", "last_modified",
                                             "reticulum_dest", "summary", "doc_type"}));
  EXPECT_EQ(pages[5].default_value, "strftime('%Y-%m-%dT%H:%M:%S', 'now')");
  EXPECT_EQ(pages[4].default_value, "''");
  EXPECT_EQ(pages[7].default_value, "''");

  std::vector<std::string> objects;
  Statement query = db->prepare("SELECT name FROM sqlite_schema WHERE type IN ('table', 'trigger', 'index') "
                                "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts_%'");
  while (query.step()) objects.push_back(query.text(0));
  for (const char* expected :
       {"pages", "pages_fts", "links", "settings", "subscriptions", "remote_pages", "remote_pages_fts", "tags",
        "page_tags", "chunks", "pages_ai", "pages_ad", "pages_au", "remote_pages_ai", "remote_pages_ad",
        "remote_pages_au", "idx_chunks_page", "idx_chunks_remote", "idx_chunks_page_idx", "idx_pages_url",
        "idx_pages_modified", "idx_page_tags_page", "idx_page_tags_tag", "jobs", "job_entries",
        "idx_job_entries_outcome", "idx_job_entries_url"}) {
    EXPECT_NE(std::find(objects.begin(), objects.end(), expected), objects.end()) << expected;
  }

  Statement mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");

  // The column default writes UTC in the timestamp form.
  db->exec("INSERT INTO pages (url, title, body) VALUES ('https://a.example/', 'A', 'text')");
  Statement stamp = db->prepare(
      "SELECT last_modified, last_modified = strftime('%Y-%m-%dT%H:%M:%S', last_modified) FROM pages");
  ASSERT_TRUE(stamp.step());
  EXPECT_EQ(stamp.text(0).size(), 19u);
  EXPECT_EQ(stamp.integer(1), 1);
}

TEST(Schema, SecondStartChangesNothing) {
  testing::TempDatabase database;
  std::vector<std::string> before;
  {
    PooledConnection db = get_db();
    db->exec("INSERT INTO pages (url, title, body) VALUES ('https://a.example/', 'Alpha', 'first')");
    db->commit();
    before = schema(*db);
  }
  clear_pool();
  init_db();
  PooledConnection db = get_db();
  EXPECT_EQ(schema(*db), before);
  Statement count = db->prepare("SELECT count(*) FROM pages");
  count.step();
  EXPECT_EQ(count.integer(0), 1);
  EXPECT_TRUE(matches(*db, "pages_fts", "alpha"));
}

// The update trigger replaces the full-text entry whatever changed; the delete
// command must carry the old values or the index goes wrong.
TEST(Schema, TriggersKeepFullTextInStep) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  db->exec(
      "INSERT INTO pages (url, title, body, note) VALUES ('https://a.example/', 'Solar punk', 'gardens', 'keep');"
      "UPDATE pages SET summary = 'short' WHERE url = 'https://a.example/';");
  EXPECT_TRUE(matches(*db, "pages_fts", "solar"));
  EXPECT_TRUE(matches(*db, "pages_fts", "keep"));

  db->exec("UPDATE pages SET title = 'Lunar' WHERE url = 'https://a.example/'");
  EXPECT_FALSE(matches(*db, "pages_fts", "solar"));
  EXPECT_TRUE(matches(*db, "pages_fts", "lunar"));

  db->exec("DELETE FROM pages");
  EXPECT_FALSE(matches(*db, "pages_fts", "lunar OR gardens"));
  // An external-content table left inconsistent fails its integrity check.
  db->exec("INSERT INTO pages_fts(pages_fts) VALUES ('integrity-check')");

  db->exec(
      "INSERT INTO subscriptions (dest_hash) VALUES ('00112233445566778899aabbccddeeff');"
      "INSERT INTO remote_pages (subscription_id, url, title, note) VALUES (1, 'https://b.example/', 'Bees', 'hives');"
      "UPDATE remote_pages SET tags = 'x';");
  EXPECT_TRUE(matches(*db, "remote_pages_fts", "bees"));
  db->exec("UPDATE remote_pages SET note = 'honey'");
  EXPECT_FALSE(matches(*db, "remote_pages_fts", "hives"));
  EXPECT_TRUE(matches(*db, "remote_pages_fts", "honey"));
  db->exec("DELETE FROM subscriptions");  // cascades to remote_pages
  EXPECT_FALSE(matches(*db, "remote_pages_fts", "bees"));
  db->exec("INSERT INTO remote_pages_fts(remote_pages_fts) VALUES ('integrity-check')");
}

TEST(Schema, IdsAreNeverReused) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  db->exec("INSERT INTO pages (url) VALUES ('https://a.example/'), ('https://b.example/')");
  int64_t highest = db->last_insert_rowid();
  db->exec("DELETE FROM pages WHERE id = " + std::to_string(highest));
  db->exec("INSERT INTO pages (url) VALUES ('https://c.example/')");
  EXPECT_GT(db->last_insert_rowid(), highest);
}

TEST(Schema, PooledConnectionsEnforceForeignKeys) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  try {
    db->exec("INSERT OR IGNORE INTO page_tags (page_id, tag_id) VALUES (42, 42)");
    FAIL() << "a tag assignment to a missing page was stored";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  db->rollback();

  db->exec(
      "INSERT INTO pages (url) VALUES ('https://a.example/');"
      "INSERT INTO links (page_id, url) VALUES (1, 'https://a.example/b');"
      "INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (1, 0, 't', x'00');"
      "DELETE FROM pages;");
  Statement left = db->prepare("SELECT (SELECT count(*) FROM links) + (SELECT count(*) FROM chunks)");
  left.step();
  EXPECT_EQ(left.integer(0), 0);
}

}  // namespace
}  // namespace moorlet
