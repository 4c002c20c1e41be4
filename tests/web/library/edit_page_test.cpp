// The edit page of one saved page and its submission.
#include <gtest/gtest.h>

#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

class EditPage : public LibraryTest {};

TEST_F(EditPage, FormShowsTheStoredValuesEscaped) {
  const int64_t id = add_page("https://example.com/?a=1&b=2", "Tom's <page>", "a \"quoted\" note",
                              "zeta, Alpha");
  {
    PooledConnection db = get_db();
    db->prepare("UPDATE pages SET summary = '</textarea><b>x' WHERE id = ?").bind(1, id).run();
    db->commit();
  }
  const std::string i = std::to_string(id);
  Response r = get("/edit/" + i);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(content(r),
            "<h1>edit page</h1>"
            "<p><b>Tom&#x27;s &lt;page&gt;</b><br><small>https://example.com/?a=1&amp;b=2</small></p>"
            "<form method=\"post\" action=\"/edit/" + i + "\">" + csrf_input() +
            "<label for=\"edit-title\">Title:</label><br>"
            "<input type=\"text\" id=\"edit-title\" name=\"title\" "
            "value=\"Tom&#x27;s &lt;page&gt;\" size=\"60\"><br><br>"
            "<label for=\"edit-summary\">Summary (shown in search results):</label><br>"
            "<textarea id=\"edit-summary\" name=\"summary\" rows=\"3\" cols=\"60\">"
            "&lt;/textarea&gt;&lt;b&gt;x</textarea>"
            "<br><br>"
            "<label for=\"edit-note\">Note (why you saved this):</label><br>"
            "<input type=\"text\" id=\"edit-note\" name=\"note\" "
            "value=\"a &quot;quoted&quot; note\" size=\"50\"><br><br>"
            "<label for=\"edit-tags\">Tags (comma-separated):</label><br>"
            "<input type=\"text\" id=\"edit-tags\" name=\"tags\" "
            "value=\"alpha, zeta\" size=\"50\"><br><br>"
            "<button type=\"submit\">save</button></form><p></p><a href=\"/pages\">back</a>");
}

TEST_F(EditPage, MissingPageIsNotFound) {
  for (const char* path : {"/edit/999", "/edit/-3", "/edit/0"}) {
    Response r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(content(r), "<h1>404</h1>") << path;
  }
  EXPECT_EQ(get("/edit/abc").status, 400);
}

TEST_F(EditPage, SubmitStoresTrimmedValuesAndTags) {
  const int64_t id = add_page("https://example.com/a", "Old title", "old note", "old, shared");
  add_page("https://example.com/b", "Other", "", "shared");
  const std::string before =
      column("SELECT url || '|' || body || '|' || last_modified FROM pages WHERE id = 1").at(0);

  // Trimmed like any typed text: spaces, a tab, a no-break space, a line separator.
  Response r = post("/edit/" + std::to_string(id),
                    "title=%20New%20title%09&summary=%C2%A0Short%20summary%E2%80%A8"
                    "&note=%20kept%20note&tags=%20Fresh,%20Shared%20");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(location(r), "/pages");
  EXPECT_EQ(column("SELECT title || '|' || summary || '|' || note FROM pages WHERE id = 1").at(0),
            "New title|Short summary|kept note");
  EXPECT_EQ(tags_of(id), (std::vector<std::string>{"fresh", "shared"}));
  EXPECT_EQ(column("SELECT name FROM tags ORDER BY name"),
            (std::vector<std::string>{"fresh", "shared"}));
  // The address, text and time stay, so a subscriber's delta sync is not
  // told; the full-text entry follows the new title.
  EXPECT_EQ(column("SELECT url || '|' || body || '|' || last_modified FROM pages WHERE id = 1").at(0),
            before);
  EXPECT_EQ(count("SELECT rowid FROM pages_fts WHERE pages_fts MATCH 'title:new'"), id);

  // Absent fields are empty: the page loses its note, summary and every tag.
  post("/edit/" + std::to_string(id), "title=T");
  EXPECT_EQ(column("SELECT title || '|' || summary || '|' || note FROM pages WHERE id = 1").at(0),
            "T||");
  EXPECT_TRUE(tags_of(id).empty());
  EXPECT_EQ(column("SELECT name FROM tags"), std::vector<std::string>{"shared"});
}

// A page removed in another tab: with tags to set, the foreign key refuses
// and nothing of the submission stays; without tags nothing happens at all.
TEST_F(EditPage, SubmitForARemovedPage) {
  add_page("https://example.com/a", "A", "", "kept");
  EXPECT_THROW(post("/edit/999", "title=x&tags=new"), DatabaseError);
  EXPECT_EQ(column("SELECT name FROM tags"), std::vector<std::string>{"kept"});

  Response r = post("/edit/999", "title=x");
  EXPECT_EQ(location(r), "/pages");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 1);
  EXPECT_EQ(column("SELECT name FROM tags"), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace moorlet::testing
