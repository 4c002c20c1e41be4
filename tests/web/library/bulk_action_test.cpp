// Bulk delete and bulk retag from the library page: what changes, what must
// not, and that one submission is one transaction.
#include <gtest/gtest.h>

#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Posts form bodies to /pages/bulk through the dispatcher and then reads the tables back with SQL,
// so each check is on what was stored and not on what a page displays. A test stores its pages
// with add_page, names them in repeated ids fields, and picks the operation with the action field.
// Most tests also keep something the request must leave alone, such as an unchecked page or the
// old tags. The last test builds its request by hand, because it has to send a body without the
// form token.
class BulkAction : public LibraryTest {};

using Tags = std::vector<std::string>;

TEST_F(BulkAction, RetagAddsOrReplaces) {
  struct Case {
    const char* name;
    const char* form;  // after "ids=<page>&action=retag"
    Tags tags;         // of the page tagged "news, tech" afterwards
    Tags all_tags;     // in the tags table afterwards
  };
  // "Tech,%20AI" decodes to "Tech, AI". Added to "news, tech" it gives ai, news, tech, because the
  // lower-cased Tech is the tag already there. With replace, news leaves the page, and as no other
  // page carries it, its row leaves the tags table too. Blank or absent text changes nothing in
  // either mode.
  const Case cases[] = {
      {"add merges, lower-cased and sorted", "&bulk_tags=Tech,%20AI&tag_mode=add",
       {"ai", "news", "tech"}, {"ai", "news", "other", "tech"}},
      {"no mode adds", "&bulk_tags=Tech,%20AI", {"ai", "news", "tech"},
       {"ai", "news", "other", "tech"}},
      {"replace keeps only the given names; orphans go", "&bulk_tags=Tech,%20AI&tag_mode=replace",
       {"ai", "tech"}, {"ai", "other", "tech"}},
      {"any other mode replaces", "&bulk_tags=zz&tag_mode=swap", {"zz"}, {"other", "zz"}},
      {"empty text adds nothing", "&bulk_tags=%20%20&tag_mode=add", {"news", "tech"},
       {"news", "other", "tech"}},
      {"empty text clears nothing", "&bulk_tags=%20&tag_mode=replace", {"news", "tech"},
       {"news", "other", "tech"}},
      {"absent text clears nothing", "&tag_mode=replace", {"news", "tech"},
       {"news", "other", "tech"}},
  };
  for (const Case& c : cases) {
    {  // each case starts from the same library
      // The tags are deleted as well as the pages because all_tags is compared with the whole
      // table, where a name left from the case before would show up.
      PooledConnection db = get_db();
      db->exec("DELETE FROM pages; DELETE FROM tags");
      db->commit();
    }
    const int64_t page = add_page("https://example.com/a", "A", "", "news, tech");
    // This page is never among the posted ids, so its tag has to survive every case, replace
    // included.
    const int64_t other = add_page("https://example.com/b", "B", "", "other");
    Response r = post("/pages/bulk", "ids=" + std::to_string(page) + "&action=retag" + c.form);
    EXPECT_EQ(r.status, 302) << c.name;
    EXPECT_EQ(location(r), "/pages") << c.name;
    EXPECT_EQ(tags_of(page), c.tags) << c.name;
    EXPECT_EQ(tags_of(other), Tags{"other"}) << c.name;
    EXPECT_EQ(column("SELECT name FROM tags ORDER BY name"), c.all_tags) << c.name;
  }
}

TEST_F(BulkAction, RetagsEveryCheckedPage) {
  const int64_t a = add_page("https://example.com/a", "A", "", "x");
  const int64_t b = add_page("https://example.com/b", "B");
  const int64_t c = add_page("https://example.com/c", "C", "", "y");
  // One ids field is sent per checked page. Without tag_mode the names are added, so the first
  // page keeps x beside new; the third is not listed and stays as it was.
  post("/pages/bulk", "ids=" + std::to_string(a) + "&ids=" + std::to_string(b) +
                          "&action=retag&bulk_tags=New");
  EXPECT_EQ(tags_of(a), (Tags{"new", "x"}));
  EXPECT_EQ(tags_of(b), Tags{"new"});
  EXPECT_EQ(tags_of(c), Tags{"y"});
}

TEST_F(BulkAction, DeleteRemovesPagesTheirLinksAndOrphanedTags) {
  const int64_t a = add_page("https://example.com/a", "Alpha", "", "gone, shared");
  const int64_t b = add_page("https://example.com/b", "Beta", "", "gone");
  const int64_t c = add_page("https://example.com/c", "Gamma");
  const int64_t kept = add_page("https://example.com/d", "Delta", "", "shared");
  {
    PooledConnection db = get_db();
    // One link for each page, the kept one included, so the single link counted after the delete
    // must be Delta's.
    for (int64_t id : {a, b, c, kept}) {
      db->prepare("INSERT INTO links (page_id, url, label) VALUES (?, 'https://example.com/x', 'x')")
          .bind(1, id)
          .run();
    }
    db->commit();
  }
  // The ids are sent in another order than the pages were stored. The tag gone is carried by two
  // of them and is orphaned only when both are removed, while shared lives on through Delta.
  Response r = post("/pages/bulk", "ids=" + std::to_string(c) + "&ids=" + std::to_string(a) +
                                       "&ids=" + std::to_string(b) + "&action=delete");
  EXPECT_EQ(location(r), "/pages");
  EXPECT_EQ(column("SELECT title FROM pages"), std::vector<std::string>{"Delta"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM links"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM page_tags"), 1);
  EXPECT_EQ(column("SELECT name FROM tags"), std::vector<std::string>{"shared"});
  // The full-text index is queried by itself, since a removed page could still match there. The
  // delta query shows that the zero does not come from an empty index.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages_fts WHERE pages_fts MATCH 'alpha OR beta OR gamma'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages_fts WHERE pages_fts MATCH 'delta'"), 1);
}

TEST_F(BulkAction, RefusedOrEmptySubmissionsChangeNothing) {
  const int64_t page = add_page("https://example.com/a", "A", "", "keep");
  const std::string id = std::to_string(page);
  struct Case {
    const char* name;
    std::string form;
    int status;
  };
  // One malformed id refuses the whole form with 400, even when a valid id stands before it.
  // 99999999999999999999 is beyond the 64-bit maximum of 9223372036854775807. The unknown action
  // comes with replace fields to show that it does not end up as a retag.
  const Case cases[] = {
      {"no box checked, delete", "action=delete", 302},
      {"no box checked, retag", "action=retag&bulk_tags=x&tag_mode=replace", 302},
      {"an id that is no integer", "ids=" + id + "&ids=x&action=delete", 400},
      {"an id with a trailing letter", "ids=" + id + "a&action=delete", 400},
      {"an id too large", "ids=99999999999999999999&action=delete", 400},
      {"unknown action", "ids=" + id + "&action=purge&bulk_tags=x&tag_mode=replace", 302},
      {"no action", "ids=" + id, 302},
  };
  for (const Case& c : cases) {
    Response r = post("/pages/bulk", c.form);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 302) {
      EXPECT_EQ(location(r), "/pages") << c.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 1) << c.name;
    EXPECT_EQ(tags_of(page), Tags{"keep"}) << c.name;
  }
  // Ids may carry a sign and white space, as typed numbers do.
  post("/pages/bulk", "ids=%20%2B" + id + "%20&action=delete");
  // %2B is an encoded plus sign, as a bare one in a form body means a space. For page 1 the field
  // decodes to " +1 ", and the empty table shows it was read as 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 0);
}

// A page removed meanwhile (another tab) makes the foreign key refuse its new
// tag; the error leaves the handler and the pages retagged before it in the
// same submission keep their old tags.
TEST_F(BulkAction, FailureHalfWayCommitsNothing) {
  const int64_t page = add_page("https://example.com/a", "A", "", "old");
  // The existing page comes first and the missing 999 second, so there is earlier work to undo
  // when the error comes.
  const std::string form =
      "ids=" + std::to_string(page) + "&ids=999&action=retag&bulk_tags=new&tag_mode=replace";
  EXPECT_THROW(post("/pages/bulk", form), DatabaseError);
  EXPECT_EQ(tags_of(page), Tags{"old"});
  EXPECT_EQ(column("SELECT name FROM tags"), std::vector<std::string>{"old"});
  // The connection went back to the pool clean: the next request works.
  EXPECT_EQ(post("/pages/bulk", "ids=" + std::to_string(page) + "&action=delete").status, 302);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 0);
}

TEST_F(BulkAction, NeedsTheCsrfToken) {
  add_page("https://example.com/a", "A");
  Request request;
  request.method = "POST";
  request.path = "/pages/bulk";
  request.body = decode_form("ids=1&action=delete");
  // The cookie is right but the body has no matching field, so the cookie alone must not be
  // enough.
  request.cookies["_csrf"] = token_;
  EXPECT_EQ(dispatch_request(context_, request).status, 403);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 1);
}

}  // namespace
}  // namespace moorlet::testing
