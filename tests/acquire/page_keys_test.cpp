// The duplicate keys kept beside `pages`: filling them in a file written
// before they existed, keeping them right through the indexer's store path,
// and dropping them when a page's text or address changes or the page goes.
#include "acquire/page_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquire/indexer.h"
#include "acquire/text_hash.h"
#include "acquire/url_key.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

// Every page's keys as "id url_key hash" lines ("-" for no hash), by id.
std::string keys(Connection& db) {
  Statement select = db.prepare(
      "SELECT page_id, url_key, ifnull(content_hash, '-') FROM page_keys ORDER BY page_id");
  std::string out;
  while (select.step()) {
    out += select.text(0) + " " + select.text(1) + " " + select.text(2) + "\n";
  }
  return out;
}

std::string key_line(int id, const std::string& url, const std::string& body) {
  return std::to_string(id) + " " + url_key(url) + " " + text_hash(body).value_or("-") + "\n";
}

std::vector<std::string> column(Connection& db, const std::string& sql) {
  Statement select = db.prepare(sql);
  std::vector<std::string> values;
  while (select.step()) values.push_back(select.text(0));
  return values;
}

// A file as the previous version left it: current pages, full-text table and
// triggers, no page_keys.
class PageKeysMigration : public ::testing::Test {
 protected:
  PageKeysMigration() {
    set_data_dir(dir_.path());
    clear_pool();
  }
  ~PageKeysMigration() override { clear_pool(); }
  testing::TempDir dir_;
};

TEST_F(PageKeysMigration, FillsAnOldFileWithoutTouchingPagesOrTheirFullText) {
  {
    Connection old(database_path(), 1000);
    old.exec(
        "CREATE TABLE pages (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT UNIQUE NOT NULL,"
        "  title TEXT, body TEXT, note TEXT DEFAULT '', last_modified TEXT DEFAULT '',"
        "  reticulum_dest TEXT DEFAULT '', summary TEXT DEFAULT '');"
        "CREATE VIRTUAL TABLE pages_fts USING fts5(title, body, url, note, content=pages, content_rowid=id);"
        "CREATE TRIGGER pages_ai AFTER INSERT ON pages BEGIN"
        "  INSERT INTO pages_fts(rowid, title, body, url, note) VALUES (new.id, new.title, new.body, new.url, new.note);"
        " END;"
        "INSERT INTO pages (url, title, body, note, last_modified) VALUES"
        "  ('https://example.com/a', 'A', 'same words', 'n1', '2020-01-01T00:00:01'),"
        "  ('https://example.com/a/index.html', 'A again', 'other words', '', '2020-01-01T00:00:02'),"
        "  ('https://example.com/b', 'B', '  same\nwords ', '', '2020-01-01T00:00:03'),"
        "  ('https://example.com/c', 'C', '', '', '2020-01-01T00:00:04'),"
        "  ('https://example.com:99999/d', 'D', NULL, '', '2020-01-01T00:00:05');");
    old.commit();
  }
  init_db();
  PooledConnection db = get_db();
  EXPECT_EQ(keys(*db), "");  // init_db makes the table; filling is page acquisition's

  // Any update of a page row now would show here (and would rewrite its
  // full-text entry through pages_au).
  db->exec(
      "CREATE TABLE updates (id INTEGER);"
      "CREATE TRIGGER count_updates AFTER UPDATE ON pages BEGIN INSERT INTO updates VALUES (old.id); END;");
  const std::vector<std::string> stamps = column(*db, "SELECT last_modified FROM pages ORDER BY id");

  EXPECT_EQ(fill_page_keys(*db, 2), 5u);  // three batches
  EXPECT_EQ(keys(*db), key_line(1, "https://example.com/a", "same words") +
                           key_line(2, "https://example.com/a/index.html", "other words") +
                           key_line(3, "https://example.com/b", "same words") +
                           "4 https://example.com/c -\n"
                           "5 https://example.com:99999/d -\n");
  EXPECT_EQ(url_key("https://example.com/a/index.html"), "https://example.com/a");
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM updates"), 0);
  EXPECT_EQ(column(*db, "SELECT last_modified FROM pages ORDER BY id"), stamps);
  EXPECT_FALSE(db->in_transaction());

  // A second start finds nothing to do.
  EXPECT_EQ(fill_page_keys(*db), 0u);
  db->exec("INSERT INTO pages_fts(pages_fts) VALUES ('integrity-check')");
}

class PageKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }
  testing::TempDatabase database_;
};

TEST_F(PageKeysTest, StoringAPageKeysItAndAChangeElsewhereDropsTheStaleKeys) {
  FetchedPage page;
  page.title = "Alpha";
  page.body = "first text";
  store_fetched_page("https://example.com/a?x=1", page);
  page.body = "second text";
  store_fetched_page("https://example.com/b", page);

  PooledConnection db = get_db();
  EXPECT_EQ(keys(*db), key_line(1, "https://example.com/a?x=1", "first text") +
                           key_line(2, "https://example.com/b", "second text"));

  // Saving the page again with new text replaces its hash.
  page.body = "first text, changed";
  store_fetched_page("https://example.com/a?x=1", page);
  EXPECT_EQ(keys(*db), key_line(1, "https://example.com/a?x=1", "first text, changed") +
                           key_line(2, "https://example.com/b", "second text"));

  // A writer that changes the text without making keys leaves none; an
  // edit of what the keys do not depend on keeps them; removal drops them.
  db->exec("UPDATE pages SET title = 'Renamed', note = 'n' WHERE id = 2");
  db->exec("UPDATE pages SET body = 'written elsewhere' WHERE id = 1");
  db->commit();
  EXPECT_EQ(keys(*db), key_line(2, "https://example.com/b", "second text"));
  EXPECT_EQ(fill_page_keys(*db), 1u);
  EXPECT_EQ(keys(*db), key_line(1, "https://example.com/a?x=1", "written elsewhere") +
                           key_line(2, "https://example.com/b", "second text"));
  db->exec("DELETE FROM pages WHERE id = 1");
  db->commit();
  EXPECT_EQ(keys(*db), key_line(2, "https://example.com/b", "second text"));
}

}  // namespace
}  // namespace moorlet
