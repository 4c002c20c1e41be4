// The settings store and the maintenance operation.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

TEST(Settings, StoredValueOrTheCallersDefault) {
  testing::TempDatabase database;
  EXPECT_EQ(get_setting("missing"), "");
  EXPECT_EQ(get_setting("missing", "fallback"), "fallback");

  set_setting("empty", "");
  EXPECT_EQ(get_setting("empty", "fallback"), "");  // stored '' is a value

  set_setting("name", "first");
  set_setting("name", "second");  // replaces, does not add a row
  EXPECT_EQ(get_setting("name", "fallback"), "second");
  PooledConnection db = get_db();
  Statement rows = db->prepare("SELECT count(*) FROM settings WHERE key = 'name'");
  rows.step();
  EXPECT_EQ(rows.integer(0), 1);
}

// set_setting commits at once: a connection that was already open and idle
// sees the new value on its next read.
TEST(Settings, WritesAreVisibleToOtherConnectionsAtOnce) {
  testing::TempDatabase database;
  PooledConnection reader = get_db();
  set_setting("k", "v");
  Statement query = reader->prepare("SELECT value FROM settings WHERE key = 'k'");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.text(0), "v");
}

TEST(Settings, SiteNameAndFlags) {
  testing::TempDatabase database;
  EXPECT_EQ(get_site_name(), "moorlet");
  set_setting("site_name", "Ann's finds");
  EXPECT_EQ(get_site_name(), "Ann's finds");

  EXPECT_TRUE(get_flag("unset", true));
  EXPECT_FALSE(get_flag("unset", false));
  struct Case {
    const char* stored;
    bool expected;
  };
  // Only "1" counts as on; anything else stored is off, whatever the default.
  const Case CASES[] = {{"1", true}, {"0", false}, {"", false}, {"true", false}, {" 1", false}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.stored);
    set_setting("flag", c.stored);
    EXPECT_EQ(get_flag("flag", true), c.expected);
    EXPECT_EQ(get_flag("flag", false), c.expected);
  }
}

int64_t free_pages() {
  PooledConnection db = get_db();
  Statement query = db->prepare("PRAGMA freelist_count");
  query.step();
  return query.integer(0);
}

TEST(Vacuum, ReclaimsFreePagesAndKeepsTheData) {
  testing::TempDatabase database;
  {
    PooledConnection db = get_db();
    Statement insert = db->prepare("INSERT INTO pages (url, title, body) VALUES (?, 'Kept', ?)");
    for (int i = 0; i < 50; ++i) insert.bind_all("https://a.example/" + std::to_string(i), std::string(2000, 'x')).run();
    db->commit();
    db->exec("DELETE FROM pages WHERE id > 10");
    db->commit();
  }
  EXPECT_GT(free_pages(), 0);
  vacuum_db();
  EXPECT_EQ(free_pages(), 0);
  PooledConnection db = get_db();
  Statement pages = db->prepare("SELECT count(*) FROM pages_fts WHERE pages_fts MATCH 'kept'");
  pages.step();
  EXPECT_EQ(pages.integer(0), 10);
}

}  // namespace
}  // namespace moorlet
