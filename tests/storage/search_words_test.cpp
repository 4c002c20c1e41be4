// The side index for every script: what it holds, how its queue follows the
// pages (also when a stock sqlite3 shell writes them), and the first build of
// a file from before it.

#include "storage/search_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/search_text.h"
#include "storage/database.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

// The ids of `table` rows matching the phrase of `words`' query form.
std::string found(Connection& db, const std::string& table, const std::string& words) {
  Statement search = db.prepare("SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM " + table + " WHERE " +
                                table + " MATCH ? ORDER BY rowid)");
  search.bind(1, "\"" + search_form(words, SearchSide::query) + "\"");
  search.step();
  return search.text(0);
}

int64_t count(Connection& db, const std::string& sql) { return db.query_integer(sql); }

void add_page(Connection& db, const std::string& url, const std::string& title, const std::string& body) {
  Statement insert = db.prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)");
  insert.bind_all(url, title, body);
  insert.run();
  db.commit();
}

TEST(SearchWords, HoldsTheRowsThatNeedItAndFollowsTheirChanges) {
  testing::TempDatabase database;
  PooledConnection db = get_db();
  EXPECT_TRUE(search_words_ready(*db));  // a new file has nothing to build
  add_page(*db, "https://a.example/", "天気", "明日の東京は晴れのち曇り");
  add_page(*db, "https://b.example/", "Plain", "nothing special here");
  add_page(*db, "https://c.example/", "Verkehr", "Die Straßenbahn fährt");
  add_page(*db, "https://d.example/", "机器学习", "本文介绍机器学习的基本概念");
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words_queue"), 4);
  update_all_search_words(*db);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words_queue"), 0);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words WHERE rowid IN (1, 3, 4)"), 3);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words"), 3);  // the plain page has no entry
  EXPECT_EQ(found(*db, "pages_words", "晴れ"), "1");
  EXPECT_EQ(found(*db, "pages_words", "東京"), "1");
  EXPECT_EQ(found(*db, "pages_words", "学习"), "4");
  EXPECT_EQ(found(*db, "pages_words", "strassenbahn"), "3");
  EXPECT_EQ(found(*db, "pages_words", "nothing"), "");  // spaced text stays in pages_fts alone

  db->exec("UPDATE pages SET body = '大阪は雨' WHERE id = 1");
  db->exec("UPDATE pages SET summary = 'no change of words' WHERE id = 4");
  db->commit();
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words_queue"), 1);
  update_all_search_words(*db);
  EXPECT_EQ(found(*db, "pages_words", "晴れ"), "");
  EXPECT_EQ(found(*db, "pages_words", "大阪"), "1");

  db->exec("UPDATE pages SET title = 'Now plain', body = 'plain again' WHERE id = 1");
  db->exec("DELETE FROM pages WHERE id = 4");
  db->commit();
  update_all_search_words(*db);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words"), 1);  // only the German page
  db->exec("INSERT INTO pages_words(pages_words) VALUES ('integrity-check')");

  db->exec(
      "INSERT INTO subscriptions (dest_hash) VALUES ('00112233445566778899aabbccddeeff');"
      "INSERT INTO remote_pages (subscription_id, url, title) VALUES (1, 'https://r.example/', 'カタカナの製品名');");
  db->commit();
  update_all_search_words(*db);
  EXPECT_EQ(found(*db, "remote_pages_words", "製品"), "1");
  db->exec("DELETE FROM subscriptions");
  db->commit();
  update_all_search_words(*db);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM remote_pages_words"), 0);
}

// The triggers are plain SQL: the stock shell writes pages, and Moorlet's
// next update catches up. The shell also reads and queries the side index.
TEST(SearchWords, StockShellWritesAndQueries) {
  testing::TempDatabase database;
  clear_pool();
  const std::string shell = "sqlite3 '" + database.path() + "' ";
  ASSERT_EQ(std::system((shell + "\"INSERT INTO pages (url, title, body) VALUES ('https://s.example/', 'x', "
                                 "'製品名はモーレット'); UPDATE pages SET note = 'n' WHERE id = 1;\"").c_str()),
            0);
  {
    PooledConnection db = get_db();
    update_all_search_words(*db);
    EXPECT_EQ(found(*db, "pages_words", "モーレット"), "1");
  }
  clear_pool();
  ASSERT_EQ(std::system((shell + "\"SELECT rowid FROM pages_words WHERE pages_words MATCH "
                                 "'\\\"レ ッ ト\\\"' AND rowid = 1\" | grep -qx 1").c_str()),
            0);
  ASSERT_EQ(std::system((shell + "\"DELETE FROM pages\"").c_str()), 0);
  PooledConnection db = get_db();
  update_all_search_words(*db);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM pages_words"), 0);
}

// A file made before the side index: the first start queues every row, the
// build goes in batches and resumes after a restart, and nothing stored
// changes.
TEST(SearchWords, FileFromBeforeIsBuiltInTheBackgroundAndResumes) {
  testing::TempDatabase database;
  {
    PooledConnection db = get_db();
    for (int i = 0; i < 5; ++i) add_page(*db, "https://p" + std::to_string(i) + ".example/", "頁", "東京の頁");
    add_page(*db, "https://latin.example/", "Latin", "words");
    // What a file of the previous version lacks.
    db->exec(
        "DROP TRIGGER pages_words_ai; DROP TRIGGER pages_words_ad; DROP TRIGGER pages_words_au;"
        "DROP TRIGGER remote_pages_words_ai; DROP TRIGGER remote_pages_words_ad;"
        "DROP TRIGGER remote_pages_words_au; DROP TABLE pages_words; DROP TABLE remote_pages_words;"
        "DROP TABLE pages_words_queue; DROP TABLE remote_pages_words_queue; DROP TABLE search_words_build;");
    db->commit();
  }
  const auto stored = [] {
    PooledConnection db = get_db();
    Statement all = db->prepare("SELECT group_concat(id || url || title || body || last_modified, '|') FROM pages");
    all.step();
    return all.text(0);
  };
  const std::string before = stored();
  clear_pool();
  init_db();
  {
    PooledConnection db = get_db();
    EXPECT_FALSE(search_words_ready(*db));
    SearchWordsProgress progress = search_words_progress(*db);
    EXPECT_TRUE(progress.building);
    EXPECT_EQ(progress.total, 6);
    EXPECT_EQ(progress.done, 0);
    EXPECT_EQ(update_search_words(*db, 2), 2u);
    EXPECT_EQ(search_words_progress(*db).done, 2);
  }
  clear_pool();
  init_db();  // a restart part-way
  PooledConnection db = get_db();
  EXPECT_EQ(search_words_progress(*db).done, 2);
  update_all_search_words(*db);
  EXPECT_TRUE(search_words_ready(*db));
  EXPECT_FALSE(search_words_progress(*db).building);
  EXPECT_EQ(found(*db, "pages_words", "東京"), "1,2,3,4,5");
  EXPECT_EQ(stored(), before);
  db->exec("INSERT INTO pages_fts(pages_fts) VALUES ('integrity-check')");
}

// Entries made with another search form could not be removed with today's,
// so such a file is built again from the start.
TEST(SearchWords, OtherSearchFormVersionIsBuiltAgain) {
  testing::TempDatabase database;
  {
    PooledConnection db = get_db();
    add_page(*db, "https://a.example/", "天気", "明日の東京は晴れ");
    update_all_search_words(*db);
    db->exec("UPDATE search_words_format SET version = 0");
    db->commit();
  }
  clear_pool();
  init_db();
  PooledConnection db = get_db();
  EXPECT_TRUE(search_words_progress(*db).building);
  EXPECT_EQ(found(*db, "pages_words", "晴れ"), "");
  update_all_search_words(*db);
  EXPECT_EQ(found(*db, "pages_words", "晴れ"), "1");
  db->exec("UPDATE pages SET body = 'plain' WHERE id = 1");
  db->commit();
  update_all_search_words(*db);
  EXPECT_EQ(found(*db, "pages_words", "晴れ"), "");
  db->exec("INSERT INTO pages_words(pages_words) VALUES ('integrity-check')");
}

}  // namespace
}  // namespace moorlet
