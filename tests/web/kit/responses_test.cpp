// Response builders and pagination.
#include <gtest/gtest.h>

#include "storage/settings.h"
#include "support/temp_database.h"
#include "web/kit/page_head.h"
#include "web/kit/responses.h"

namespace moorlet {
namespace {

// Pins the exact status, headers and markup the response helpers give, by calling them directly
// without a dispatcher. Link building and page reading are two ends of the same query parameter:
// page_nav writes p=N into its links and paginate turns a decoded form back into a page number.
// The plain builders run without a database, while the layout test opens a temporary one because
// wrapping a page reads the stored template.
TEST(PageNav, Table) {
  struct Case {
    int64_t page, total;
    const char* base;
    int64_t per_page;
    const char* expected;
  };
  // A per_page of 0 selects ten rows a page: 10 rows give no navigation and 11 give "page 1 of 2".
  // A base that already has a query gets "&p=" instead of "?p=". The page number isn't clamped to
  // the total, so page 9 of 3 still links back to 8.
  const Case cases[] = {
      {1, 10, "/", 0, ""},
      {1, 0, "/", 0, ""},
      {1, 50, "/pages", 50, ""},
      {1, 11, "/pages", 0,
       "<p class=\"pagination\">page 1 of 2 | <a href=\"/pages?p=2\">next &raquo;</a></p>"},
      {3, 25, "/pages", 10,
       "<p class=\"pagination\"><a href=\"/pages?p=2\">&laquo; prev</a> | page 3 of 3</p>"},
      {2, 25, "/?q=x", 0,
       "<p class=\"pagination\"><a href=\"/?q=x&p=1\">&laquo; prev</a> | page 2 of 3 | "
       "<a href=\"/?q=x&p=3\">next &raquo;</a></p>"},
      {9, 25, "/", 0,
       "<p class=\"pagination\"><a href=\"/?p=8\">&laquo; prev</a> | page 9 of 3</p>"},
      {2, 101, "/tags/rust", 50,
       "<p class=\"pagination\"><a href=\"/tags/rust?p=1\">&laquo; prev</a> | page 2 of 3 | "
       "<a href=\"/tags/rust?p=3\">next &raquo;</a></p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_nav(c.page, c.total, c.base, c.per_page), c.expected)
        << "page " << c.page << " total " << c.total << " base " << c.base;
  }
}

TEST(Paginate, Table) {
  // Unreadable numbers and those below 1 become page 1, while a positive number too large for the
  // integer type becomes MAX_PAGE.
  const std::pair<const char*, int64_t> cases[] = {
      {"", 1},  // absent
      {"p=3", 3},
      {"p=0", 1},
      {"p=-4", 1},
      {"p=abc", 1},
      {"p=2x", 1},
      {"p=%2B5", 5},
      {"p=+7+", 7},  // "+" decodes to a space, which an integer may carry around it
      {"p=1.5", 1},
      {"p=4&p=9", 4},  // the first value counts
      {"p=99999999999999999999999", MAX_PAGE},
      {"p=-99999999999999999999999", 1},
  };
  for (const auto& [query, page] : cases) {
    EXPECT_EQ(paginate(decode_form(query)), page) << query;
  }
  // The second argument names the field to read, so p=2 is ignored here.
  EXPECT_EQ(paginate(decode_form("batch=6&p=2"), "batch"), 6);
}

TEST(Redirect, OnlyLocalPathsAreFollowed) {
  // "//evil.example/x" starts with a slash, yet a browser reads it as another host, so checking
  // the first character alone would not be enough.
  const std::pair<const char*, const char*> cases[] = {
      {"/pages?msg=Deleted", "/pages?msg=Deleted"},
      {"/", "/"},
      {"//evil.example/x", "/"},
      {"https://evil.example/", "/"},
      {"javascript:alert(1)", "/"},
      {"pages", "/"},
      {"", "/"},
  };
  for (const auto& [location, expected] : cases) {
    Response r = redirect(location);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.body, "");
    ASSERT_EQ(r.headers.size(), 1u);
    // Fatal on purpose, because the next line dereferences the pointer.
    ASSERT_NE(r.headers.get("Location"), nullptr);
    EXPECT_EQ(*r.headers.get("Location"), expected) << location;
  }
}

TEST(Responses, JsonAndTextKeepTheirOwnHeaders) {
  Headers download;
  download.set("Content-Disposition", "attachment; filename=moorlet-export.json");
  Response json = json_response(ordered_json{{"n", "\u00e9"}}, 200, download);
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(json.body, "{\n  \"n\": \"\\u00e9\"\n}");
  // Equality also shows that the content type isn't copied into the headers.
  EXPECT_EQ(json.headers, download);

  Response text = text_response("error: invalid url", 403);
  EXPECT_EQ(text.status, 403);
  EXPECT_EQ(text.content_type, "text/plain");
  EXPECT_EQ(text.body, "error: invalid url");
  EXPECT_TRUE(text.headers.empty());
}

TEST(Responses, PagesAreWrappedInTheCurrentLayout) {
  testing::TempDatabase db;
  // Having a head but no html tag keeps the expected text simple: the title and head lines go in
  // before </head>, and there is no tag to receive a lang attribute.
  set_setting("custom_template", "<head></head><main>{{content}}</main>");
  auto head = [](std::string_view title) {
    return "<head><title>" + std::string(title) + "</title>\n" + std::string(page_head_lines()) + "</head>";
  };

  Response page = respond("x", "<p>x</p>");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, head("x \u00B7 moorlet") + "<main><p>x</p></main>");
  EXPECT_TRUE(page.headers.empty());

  // The last argument bypasses the stored template; the about link exists in the built-in layout
  // but not in the custom one.
  EXPECT_NE(respond("x", "<p>x</p>", 200, true).body.find("<a href=\"/about\">about</a>"),
            std::string::npos);

  Response missing = error_page(404);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(missing.body, head("404 \u00B7 moorlet") + "<main><h1>404</h1></main>");
}

}  // namespace
}  // namespace moorlet
