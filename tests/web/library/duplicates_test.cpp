// The duplicates view and the merge of a group, driven through the
// dispatcher as a browser would, on pages stored straight into the database
// (so the view itself has to make their keys).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url_codec.h"
#include "storage/settings.h"
#include "web/library/duplicates_merge.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

class Duplicates : public LibraryTest {
 protected:
  // A page stored as an old file or another writer would leave it: no keys.
  int64_t save(const std::string& url, const std::string& title, const std::string& body,
               const std::string& note = "", const std::string& tags = "",
               const std::string& stamp = "2024-01-01T00:00:00") {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body, note, last_modified) VALUES (?, ?, ?, ?, ?)")
        .bind_all(url, title, body, note, stamp)
        .run();
    const int64_t id = db->last_insert_rowid();
    set_page_tags(id, tags, *db);
    db->commit();
    return id;
  }

  // The view's groups, each as the titles of its pages in order, "*" before
  // the one chosen to keep, with the group's reason in front.
  std::vector<std::string> groups() const {
    const std::string page = content(get("/duplicates"));
    std::vector<std::string> out;
    for (size_t at = page.find("<legend>"); at != std::string::npos; at = page.find("<legend>", at + 1)) {
      const size_t end = page.find("</fieldset>", at);
      const std::string group = page.substr(at, end - at);
      std::string line = group.substr(8, group.find("</legend>") - 8) + ":";
      for (size_t item = group.find("<li>"); item != std::string::npos; item = group.find("<li>", item + 1)) {
        const size_t title = group.find("> ", item) + 2;
        line += " ";
        if (group.substr(item, title - item).find(" checked") != std::string::npos) line += "*";
        line += group.substr(title, group.find("</label>", item) - title);
      }
      out.push_back(line);
    }
    return out;
  }

  // The merge form's fields for keeping `keep` out of `ids`.
  Response merge(int64_t keep, const std::vector<int64_t>& ids) const {
    std::string body = "keep=" + std::to_string(keep);
    for (int64_t id : ids) body += "&ids=" + std::to_string(id);
    return post("/duplicates/merge", body);
  }
};

TEST_F(Duplicates, GroupsTheSamePageUnderOtherAddressesOrWithTheSameText) {
  save("https://example.com/a", "A", "alpha text");
  save("http://www.example.com/a/?utm_source=feed&fbclid=1", "A from a feed", "alpha, shorter");
  save("https://example.com/a/index.html", "A index", "alpha other");
  save("https://mirror.example/copy", "Copy of B", "beta   text\n");
  save("https://example.com/b", "B", "beta text");
  save("https://example.com/c", "C", "");  // empty texts are no one's twin
  save("https://example.com/d", "D", " ");
  save("https://example.com/e", "E", "epsilon text");
  save("https://example.com/e?page=2", "E page 2", "epsilon text");  // same text, other address
  save("https://example.com/f?id=1", "F", "f one");  // other query values: other pages
  save("https://example.com/f?id=2", "F2", "f two");

  EXPECT_EQ(groups(), (std::vector<std::string>{
                          "same text: *E E page 2",
                          "same text: *Copy of B B",
                          "same address: *A A from a feed A index",
                      }));
  const std::string page = content(get("/duplicates"));
  EXPECT_TRUE(contains(page, "<h1>duplicates (3)</h1>")) << page;
  EXPECT_TRUE(contains(page, "<form method=\"post\" action=\"/duplicates/merge\">" + csrf_input() +
                                 "<fieldset><legend>same text</legend><ul>"))
      << page;
  EXPECT_TRUE(contains(page, "<input type=\"hidden\" name=\"ids\" value=\"8\">")) << page;
  EXPECT_TRUE(contains(page, "<button type=\"submit\">merge</button>")) << page;
  EXPECT_TRUE(contains(page, " <small>saved 2024-01-01T00:00:00</small>")) << page;

  // The library links to the view.
  EXPECT_TRUE(contains(content(get("/pages")), "<a href=\"/duplicates\">duplicates</a>"));
}

TEST_F(Duplicates, AddressAndTextJoinIntoOneGroupAndValuesAreEscaped) {
  save("https://example.com/x", "<b>X</b>", "shared words", "a <note>", "news");
  save("https://www.example.com/x/", "X again", "different words");
  save("https://other.example/y", "Y", "shared words");
  EXPECT_EQ(groups(), std::vector<std::string>{"same address and same text: *&lt;b&gt;X&lt;/b&gt; X again Y"});
  const std::string page = content(get("/duplicates"));
  EXPECT_TRUE(contains(page, " \u2014 <em>a &lt;note&gt;</em> <a href=\"/tags/news\">[news]</a>")) << page;
}

TEST_F(Duplicates, NoneFound) {
  save("https://example.com/a", "A", "alpha");
  save("https://example.com/b", "B", "beta");
  EXPECT_EQ(content(get("/duplicates")),
            "<h1>duplicates (0)</h1><p>No duplicates found.</p><a href=\"/pages\">back</a>");
}

TEST_F(Duplicates, ManyGroupsArePaged) {
  for (int i = 0; i < 55; ++i) {
    save("https://example.com/" + std::to_string(i), "P" + std::to_string(i), "text " + std::to_string(i));
    save("https://example.com/" + std::to_string(i) + "/index.html", "Q" + std::to_string(i), "other");
  }
  // The 55 "other" texts are one group too, holding every Q page.
  const std::string first = content(get("/duplicates"));
  EXPECT_TRUE(contains(first, "<h1>duplicates (1)</h1>")) << first.substr(0, 200);
  // With distinct texts each address pair is a group of its own.
  {
    PooledConnection db = get_db();
    db->exec("UPDATE pages SET body = 'unique ' || id WHERE title LIKE 'Q%'");
    db->commit();
  }
  const std::string one = content(get("/duplicates"));
  EXPECT_TRUE(contains(one, "<h1>duplicates (55)</h1>"));
  EXPECT_TRUE(contains(one, "page 1 of 2"));
  const std::string two = content(get("/duplicates", "p=2"));
  EXPECT_TRUE(contains(two, "page 2 of 2"));
  // Newest first: the last five groups saved are on page 1, the first five on page 2.
  EXPECT_TRUE(contains(one, "> P54</label>"));
  EXPECT_TRUE(contains(two, "> P0</label>"));
  EXPECT_FALSE(contains(two, "> P54</label>"));
}

TEST_F(Duplicates, MergeKeepsTheChosenPageWithEverythingOfTheOthers) {
  const int64_t a = save("https://example.com/a", "Alpha", "alpha text", "read later", "news, tech");
  const int64_t b = save("https://www.example.com/a?utm_medium=x", "Alpha feed", "alpha feed text",
                         "read later", "tech, ai");
  const int64_t c = save("https://example.com/a/index.html", "Alpha index", "zebra", "from the index",
                         "only-c");
  const int64_t other = save("https://example.com/z", "Other", "other", "", "only-c");
  {
    PooledConnection db = get_db();
    for (int64_t id : {a, b, c}) {
      db->prepare("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (?, 0, 't', x'00')")
          .bind(1, id)
          .run();
    }
    db->commit();
  }
  ASSERT_EQ(groups().size(), 1u);

  Response r = merge(b, {a, b, c});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(location(r), "/duplicates?merged=3");
  EXPECT_TRUE(contains(content(get("/duplicates", "merged=3")),
                       "<p class=\"success\">Merged 3 pages into one.</p>"));

  EXPECT_EQ(column("SELECT id FROM pages ORDER BY id"),
            (std::vector<std::string>{std::to_string(b), std::to_string(other)}));
  EXPECT_EQ(tags_of(b), (std::vector<std::string>{"ai", "news", "only-c", "tech"}));
  EXPECT_EQ(column("SELECT note FROM pages WHERE id = " + std::to_string(b)),
            std::vector<std::string>{"read later | from the index"});
  // The kept page counts as changed, so subscribers fetch it again; its
  // text and address stay.
  EXPECT_GT(column("SELECT last_modified FROM pages WHERE id = " + std::to_string(b)).at(0),
            "2024-01-01T00:00:00");
  EXPECT_EQ(column("SELECT url || ' ' || body FROM pages WHERE id = " + std::to_string(b)),
            std::vector<std::string>{"https://www.example.com/a?utm_medium=x alpha feed text"});
  // The others are gone as a removed page goes: rows, full text, chunks, keys.
  for (const char* table : {"chunks", "page_tags", "page_keys"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE page_id IN (" +
                    std::to_string(a) + ", " + std::to_string(c) + ")"),
              0)
        << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM pages_fts WHERE pages_fts MATCH 'zebra OR alpha'"), 1);
  EXPECT_FALSE(contains(content(get("/", "q=zebra")), "Alpha index"));
  EXPECT_FALSE(contains(content(get("/pages")), "Alpha index"));
  EXPECT_TRUE(contains(content(get("/", "q=index")), "from the index"));
  EXPECT_EQ(groups(), std::vector<std::string>{});
  // Tags left without pages go; tags still carried stay.
  EXPECT_EQ(column("SELECT name FROM tags ORDER BY name"),
            (std::vector<std::string>{"ai", "news", "only-c", "tech"}));
}

TEST_F(Duplicates, MergeRefusesBadFormsAndSkipsPagesAlreadyGone) {
  const int64_t a = save("https://example.com/a", "A", "same");
  const int64_t b = save("https://example.com/b", "B", "same");
  const auto unchanged = [&] { return count("SELECT count(*) FROM pages") == 2 && groups().size() == 1; };

  EXPECT_EQ(merge(999, {a, b}).status, 400);  // keep not among the ids
  EXPECT_EQ(post("/duplicates/merge", "keep=x&ids=1&ids=2").status, 400);
  EXPECT_EQ(post("/duplicates/merge", "keep=1&ids=1&ids=two").status, 400);
  EXPECT_EQ(post("/duplicates/merge", "ids=1&ids=2").status, 400);
  EXPECT_TRUE(unchanged());

  Request forged;
  forged.method = "POST";
  forged.path = "/duplicates/merge";
  forged.body = decode_form("keep=1&ids=1&ids=2");
  forged.cookies["_csrf"] = token_;
  EXPECT_EQ(dispatch_request(context_, forged).status, 403);
  EXPECT_TRUE(unchanged());

  // Only one page of the group left, or the page to keep gone: nothing to do.
  EXPECT_EQ(location(merge(a, {a, 999})), "/duplicates");
  EXPECT_EQ(location(merge(999, {999, b})), "/duplicates");
  EXPECT_TRUE(unchanged());

  EXPECT_EQ(location(merge(a, {a, b, 999, b})), "/duplicates?merged=2");
  EXPECT_EQ(column("SELECT title FROM pages"), std::vector<std::string>{"A"});
}

// The keys live beside the pages: making them (the view does, for pages
// stored without) changes neither the export nor the shared list.
TEST_F(Duplicates, ExportAndSharedListStayByteForByte) {
  set_setting("sharing_enabled", "1");
  save("https://example.com/a", "A", "same", "n\u00e9", "t");
  save("https://www.example.com/a", "A2", "same");
  const std::string exported = get("/export").body;
  const std::string shared = get("/api/sites").body;
  const std::string delta = get("/api/sites", "since=2000-01-01T00:00:00").body;
  ASSERT_EQ(count("SELECT count(*) FROM page_keys"), 0);
  ASSERT_EQ(groups().size(), 1u);
  ASSERT_EQ(count("SELECT count(*) FROM page_keys"), 2);
  EXPECT_EQ(get("/export").body, exported);
  EXPECT_EQ(get("/api/sites").body, shared);
  EXPECT_EQ(get("/api/sites", "since=2000-01-01T00:00:00").body, delta);
}

struct NotesCase {
  std::vector<std::string> notes;
  std::string joined;
};

TEST(JoinNotes, Cases) {
  const NotesCase CASES[] = {
      {{}, ""},
      {{"", "  "}, ""},
      {{"mine"}, "mine"},
      {{"", "theirs"}, "theirs"},
      {{"mine", " theirs "}, "mine | theirs"},
      {{"same", "same", "other", "same"}, "same | other"},
      {{"read later", "later"}, "read later"},               // already contained
      {{"later", "x", "read later"}, "read later | x"},      // grows in place
      {{"a", "b", "a b"}, "a b"},                            // takes both places
      {{"B", "b"}, "B | b"},                                 // letter case counts
  };
  for (const NotesCase& c : CASES) EXPECT_EQ(join_notes(c.notes), c.joined) << ::testing::PrintToString(c.notes);
}

}  // namespace
}  // namespace moorlet::testing
