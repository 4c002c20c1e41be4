// The tags page and the page of one tag.
#include <gtest/gtest.h>

#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Tags saved pages through the fixture, then checks the list at /tags and the pages under
// /tags/{name} against the returned HTML. Names pass through two encodings on the way:
// percent-encoding in paths and links, HTML escaping in visible text. The paging tests rely on ids
// and titles that count up together from 1, so a title such as "page 20" tells which row was
// listed.
class TagsPage : public LibraryTest {};

TEST_F(TagsPage, ListsTagsInUseByNameWithCounts) {
  add_page("https://example.com/a", "A", "", "news, tech, caf\u00e9");
  add_page("https://example.com/b", "B", "", "news, <b>");
  // The only page tagged zebra, and the fourth tagged news. Once it is deleted, zebra must vanish
  // from the list and news must count 3.
  const int64_t gone = add_page("https://example.com/c", "C", "", "zebra, news");
  post("/delete/" + std::to_string(gone));
  add_page("https://example.com/d", "D", "", "news");
  {  // a tag left without pages (as set_page_tags leaves them) is not listed
    // The row is committed and the block left before the request below, so the handler sees the
    // unused tag in the database.
    PooledConnection db = get_db();
    db->exec("INSERT INTO tags (name) VALUES ('unused')");
    db->commit();
  }
  // The whole content is compared, so an extra entry for zebra or unused would fail. "<b>" sorts
  // before the letters.
  EXPECT_EQ(content(get("/tags")),
            "<h1>tags</h1><ul>"
            "<li><a href=\"/tags/%3Cb%3E\">&lt;b&gt;</a> (1)</li>"
            "<li><a href=\"/tags/caf%C3%A9\">caf\u00e9</a> (1)</li>"
            "<li><a href=\"/tags/news\">news</a> (3)</li>"
            "<li><a href=\"/tags/tech\">tech</a> (1)</li>"
            "</ul>");
}

TEST_F(TagsPage, HintWhenThereAreNoTags) {
  // A saved page without tags shows that the hint depends on tags, not on an empty library.
  add_page("https://example.com/a", "A");
  EXPECT_EQ(content(get("/tags")),
            "<p>No tags yet. Add tags when saving or editing pages.</p><a href=\"/\">back</a>");
}

TEST_F(TagsPage, TagPageListsItsPagesNewestFirst) {
  add_page("https://example.com/1", "First", "why", "news");
  add_page("https://example.com/2", "Untagged");
  add_page("https://example.com/3", "Third", "", "tech, news");
  // Third was saved after First and comes first; Untagged is neither listed nor counted. Each row
  // shows all tags of its page in name order, although Third was given "tech, news".
  EXPECT_EQ(content(get("/tags/news")),
            "<h1>tag: news</h1><p>2 page(s)</p><ul>"
            "<li>Third <a href=\"/tags/news\">[news]</a> <a href=\"/tags/tech\">[tech]</a>"
            " <small>(<a href=\"https://example.com/3\" rel=\"noreferrer noopener\">"
            "https://example.com/3</a>)</small></li>"
            "<li>First \u2014 <em>why</em> <a href=\"/tags/news\">[news]</a>"
            " <small>(<a href=\"https://example.com/1\" rel=\"noreferrer noopener\">"
            "https://example.com/1</a>)</small></li>"
            "</ul><a href=\"/tags\">all tags</a> | <a href=\"/\">back</a>");
  // Stored names are lower-case and the name is compared exactly.
  for (const char* path : {"/tags/News", "/tags/nothing"}) {
    // A name that matches no tag gives an ordinary page with an empty list and a count of 0.
    const std::string html = content(get(path));
    EXPECT_TRUE(contains(html, "</h1><p>0 page(s)</p><ul></ul><a href=\"/tags\">")) << html;
  }
  EXPECT_EQ(get("/tags/").status, 400);
}

TEST_F(TagsPage, TagPageNamesArriveDecodedAndLeaveEscaped) {
  struct Case {
    const char* tag_string;
    const char* path;
    const char* heading;
  };
  // A plus sign in a path stays a plus, unlike in a form body, where it means a space.
  const Case cases[] = {
      {"caf\u00e9", "/tags/caf%C3%A9", "<h1>tag: caf\u00e9</h1><p>1 page(s)</p>"},
      {"a+b", "/tags/a+b", "<h1>tag: a+b</h1><p>1 page(s)</p>"},
      {"<script>", "/tags/%3Cscript%3E", "<h1>tag: &lt;script&gt;</h1><p>1 page(s)</p>"},
  };
  for (const Case& c : cases) {
    // The pages pile up in one database over the loop, but each case has its own tag and its own
    // address, so every heading still says 1 page.
    add_page(std::string("https://example.com/") + c.path, "T", "", c.tag_string);
    EXPECT_TRUE(content(get(c.path)).starts_with(c.heading)) << c.path;
  }
}

TEST_F(TagsPage, TagPagePages) {
  add_pages(120, "many, more");
  const std::string first = content(get("/tags/many"));
  // The blank after the number closes the title, so "page 1 " further down cannot match "page 10"
  // or "page 19".
  EXPECT_TRUE(first.starts_with("<h1>tag: many</h1><p>120 page(s)</p><ul><li>page 120 ")) << first;
  EXPECT_TRUE(contains(first, "</ul><p class=\"pagination\">page 1 of 3 | "
                              "<a href=\"/tags/many?p=2\">next &raquo;</a></p><a href=\"/tags\">"));
  const std::string last = content(get("/tags/many", "p=3"));
  EXPECT_TRUE(contains(last, "<ul><li>page 20 ")) << last;
  EXPECT_TRUE(contains(last, "<li>page 1 <a href=\"/tags/many\">[many]</a> "
                             "<a href=\"/tags/more\">[more]</a> <small>"));
  EXPECT_TRUE(contains(last, "<a href=\"/tags/many?p=2\">&laquo; prev</a> | page 3 of 3</p>"));
  // A name that needs encoding keeps it in the navigation links too.
  {
    PooledConnection db = get_db();
    // Renames the tag row in place, so its 120 pages stay attached and the list still needs a next
    // link, now with the space written as %20.
    db->exec("UPDATE tags SET name = 'a b' WHERE name = 'more'");
    db->commit();
  }
  EXPECT_TRUE(contains(content(get("/tags/a%20b")), "<a href=\"/tags/a%20b?p=2\">next &raquo;</a>"));
}

// A tag on thousands of pages is listed by walking the page key from the
// newest page down instead of sorting its assignments; the pages it lists
// must be the same, gaps of removed pages included.
TEST_F(TagsPage, LargeTagPagesLikeASmallOne) {
  add_pages(2100, "big");
  post("/pages/bulk", "ids=2100&ids=2051&ids=1&action=delete");  // 2099..2052, 2050..2 left
  struct Case {
    const char* query;
    const char* first;  // title of the first and the last page listed
    const char* last;
    const char* nav;
  };
  // Three removals leave 2097 pages, which makes 42 pages of 50. Page 1 runs from 2099 to 2049, 51
  // ids less the missing 2051. Page 42 follows 41 * 50 = 2050 rows and holds the last 47, from 48
  // to 2.
  const Case cases[] = {
      {"", "page 2099 ", "page 2049 ", "page 1 of 42 | "},
      {"p=2", "page 2048 ", "page 1999 ", "page 2 of 42 | "},
      {"p=42", "page 48 ", "page 2 ", "page 42 of 42</p>"},
  };
  for (const Case& c : cases) {
    const std::string html = content(get("/tags/big", c.query));
    EXPECT_TRUE(html.starts_with("<h1>tag: big</h1><p>2097 page(s)</p><ul><li>" +
                                 std::string(c.first)))
        << c.query << "\n" << html.substr(0, 200);
    // Rows hold no nested list items, so the last "<li>" opens the last row, and its title starts
    // 4 characters on.
    const size_t last_item = html.rfind("<li>");
    EXPECT_EQ(html.compare(last_item + 4, std::string(c.last).size(), c.last), 0)
        << c.query << "\n" << html.substr(last_item, 80);
    EXPECT_TRUE(contains(html, c.nav)) << c.query;
  }
  // One past the last page gives an empty list, as on the library page.
  EXPECT_TRUE(contains(content(get("/tags/big", "p=43")), "<ul></ul>"));
}

}  // namespace
}  // namespace moorlet::testing
