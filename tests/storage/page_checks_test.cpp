// The per-page link check results: one row per page, replaced by each new
// check, never for a page that is not there, gone with the page.
#include "storage/page_checks.h"

#include <gtest/gtest.h>

#include "storage/database.h"
#include "support/temp_database.h"

namespace moorlet::testing {
namespace {

class PageChecks : public ::testing::Test {
 protected:
  int64_t add_page(const std::string& url) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body) VALUES (?, 't', 'b')").bind(1, url).run();
    const int64_t id = db->last_insert_rowid();
    db->commit();
    return id;
  }
  TempDatabase db_;
};

TEST_F(PageChecks, OneRowPerExistingPageRemovedWithIt) {
  const int64_t a = add_page("https://a.example/");
  const int64_t b = add_page("https://b.example/");
  PooledConnection db = get_db();
  record_page_check(*db, a, {"2024-01-01T00:00:00", "gone", 404, "", "The site answered 404."});
  record_page_check(*db, a, {"2024-01-08T00:00:00", "moved", 200, "https://a.example/new", "Moved"});
  record_page_check(*db, 999, {"2024-01-01T00:00:00", "fine", 200, "", ""});  // no such page
  db->commit();

  const std::optional<PageCheck> check = load_page_check(*db, a);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->checked, "2024-01-08T00:00:00");
  EXPECT_EQ(check->outcome, "moved");
  EXPECT_EQ(check->moved_to, "https://a.example/new");
  EXPECT_FALSE(load_page_check(*db, b).has_value());
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM page_checks"), 1);
  const int64_t ids[] = {a, b, 999};
  EXPECT_EQ(load_page_checks(*db, ids).size(), 1u);

  db->prepare("DELETE FROM pages WHERE id = ?").bind(1, a).run();
  db->commit();
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM page_checks"), 0);
}

}  // namespace
}  // namespace moorlet::testing
