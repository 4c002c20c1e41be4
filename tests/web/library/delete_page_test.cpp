// Removing one saved page: the confirmation page and the removal.
#include <gtest/gtest.h>

#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Covers /delete/<id> in both methods: GET answers with a form that asks first, and POST removes
// the page and redirects to the list. The removal test gives two pages the same kinds of dependent
// rows and removes one, so the other shows that nothing more was taken.
class DeletePage : public LibraryTest {};

TEST_F(DeletePage, ConfirmationPage) {
  // The title holds markup and the address an ampersand, so the expected page below shows both
  // escaped.
  const int64_t id = add_page("https://example.com/x?a&b", "<i>Title</i>");
  const std::string i = std::to_string(id);
  Response r = get("/delete/" + i);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(content(r),
            "<h1>confirm delete</h1>"
            "<p>Remove <b>&lt;i&gt;Title&lt;/i&gt;</b><br><small>https://example.com/x?a&amp;b</small></p>"
            "<form method=\"post\" action=\"/delete/" + i + "\">" + csrf_input() +
            "<button type=\"submit\">yes, delete</button></form> <a href=\"/pages\">cancel</a>");
  // A well-formed id without a page is 404, while 1x is not a number at all and gives 400.
  EXPECT_EQ(get("/delete/999").status, 404);
  EXPECT_EQ(get("/delete/1x").status, 400);
}

TEST_F(DeletePage, RemovesThePageWithEverythingHangingOffIt) {
  const int64_t gone = add_page("https://example.com/a", "Alpha", "", "only, shared");
  const int64_t kept = add_page("https://example.com/b", "Beta", "", "shared");
  {
    PooledConnection db = get_db();
    for (int64_t id : {gone, kept}) {
      db->prepare("INSERT INTO links (page_id, url, label) VALUES (?, 'https://example.com/l', 'l')")
          .bind(1, id)
          .run();
      db->prepare("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) "
                  "VALUES (?, 0, 'text', x'00')")
          .bind(1, id)
          .run();
    }
    db->commit();
  }
  Response r = post("/delete/" + std::to_string(gone));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(location(r), "/pages");
  EXPECT_EQ(column("SELECT title FROM pages"), std::vector<std::string>{"Beta"});
  // A table name cannot be a bound parameter, so it is joined into the SQL. The kept page has
  // exactly one row in each table, its single tag included.
  for (const char* table : {"links", "chunks", "page_tags"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE page_id = " +
                    std::to_string(gone)),
              0)
        << table;
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE page_id = " +
                    std::to_string(kept)),
              1)
        << table;
  }
  // The tag only was carried by the removed page alone and goes with it; shared is still on Beta.
  EXPECT_EQ(column("SELECT name FROM tags"), std::vector<std::string>{"shared"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages_fts WHERE pages_fts MATCH 'alpha'"), 0);

  // No such page: nothing changes, and the answer is the same redirect.
  Response again = post("/delete/" + std::to_string(gone));
  EXPECT_EQ(location(again), "/pages");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 1);
}

}  // namespace
}  // namespace moorlet::testing
