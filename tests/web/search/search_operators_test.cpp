// The search box's operators end to end through the search page, over a
// small corpus: each alone, combined, malformed, in friends' matches; plain
// queries ranked exactly as before; snippets with hostile page text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/database.h"
#include "web/library_fixture.h"
#include "web/search/fts_query.h"

namespace moorlet::testing {
namespace {

using Urls = std::vector<std::string>;

class SearchOperators : public LibraryTest {
 protected:
  SearchOperators() {
    add("https://example.org/moss", "Moss gardens", "Growing moss on old stone walls. Moss likes shade.", "garden");
    add("https://blog.example.org/fern", "Fern care", "Ferns and moss in shade gardens", "garden, blog");
    add("https://badexample.org/moss", "Moss spam", "buy moss now spam", "spam");
    add("https://other.example/stone", "Old stone walls", "Dry stone walls hold moss and lichen", "garden");
    add("https://www.example.org/panic", "Don't panic", "A guide with don't panic on the cover", "");
    add("https://cpp.example/", "C++ notes", "c plus plus templates", "");
  }

  void add(const std::string& url, const std::string& title, const std::string& body, const std::string& tags) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)").bind_all(url, title, body).run();
    set_page_tags(db->last_insert_rowid(), tags, *db);
    db->commit();
  }

  std::string search(const std::string& q) const {
    Request request;
    request.query.add("q", q);
    request.cookies["_csrf"] = token_;
    return content(dispatch_request(context_, request));
  }

  // The addresses of the results, in page order.
  Urls results(const std::string& q) const {
    const std::string html = search(q);
    const std::string open = "<div class=\"result\"><a href=\"";
    Urls urls;
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
      const size_t begin = at + open.size();
      urls.push_back(html.substr(begin, html.find('"', begin) - begin));
    }
    return urls;
  }

  static Urls sorted(Urls urls) {
    std::sort(urls.begin(), urls.end());
    return urls;
  }

  // The pages the keyword ranking had found before operators existed.
  static Urls ranked_as_before(const std::string& q) {
    PooledConnection db = get_db();
    Statement select = db->prepare(
        "SELECT p.url FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid WHERE pages_fts MATCH ? "
        "ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT 100");
    select.bind(1, sanitize_fts_query(q));
    Urls urls;
    try {
      while (select.step()) urls.push_back(select.text(0));
    } catch (const DatabaseError&) {
      urls.clear();
    }
    return urls;
  }
};

const std::string MOSS = "https://example.org/moss", FERN = "https://blog.example.org/fern",
                  SPAM = "https://badexample.org/moss", STONE = "https://other.example/stone",
                  PANIC = "https://www.example.org/panic", CPP = "https://cpp.example/";

TEST_F(SearchOperators, FilterTheKeywordResults) {
  struct Case {
    const char* q;
    Urls found;  // in any order
  };
  const Case cases[] = {
      {"moss", {MOSS, FERN, SPAM, STONE}},
      {"moss site:example.org", {MOSS, FERN}},             // subdomains too, not badexample.org
      {"moss site:EXAMPLE.org site:other.example", {MOSS, FERN, STONE}},  // any of the sites
      {"moss -spam", {MOSS, FERN, STONE}},
      {"moss -\"stone walls\"", {FERN, SPAM}},
      {"\"stone walls\"", {MOSS, STONE}},
      {"\"walls stone\"", {}},
      {"moss tag:garden", {MOSS, FERN, STONE}},
      {"moss tag:garden tag:blog", {FERN}},                 // every tag
      {"moss tag:Garden,BLOG", {FERN}},
      {"moss -walls tag:garden", {FERN}},
      {"shade site:example.org tag:garden -growing", {FERN}},
      {"moss tag:nothing", {}},
      // Malformed operators are plain words.
      {"site: moss", {}},           // "site:" must match as a word
      {"\"moss gardens", {MOSS, FERN}},  // an unclosed quote is dropped as before
      {"tag: moss", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(results(c.q)), sorted(c.found)) << c.q;
  }
}

// A query of filters only lists the pages that pass them, newest first.
TEST_F(SearchOperators, FiltersAloneListNewestFirst) {
  struct Case {
    const char* q;
    Urls found;
  };
  const Case cases[] = {
      {"tag:garden", {STONE, FERN, MOSS}},
      {"site:example.org", {PANIC, FERN, MOSS}},
      {"-moss", {CPP, PANIC}},
      {"site:example.org -moss", {PANIC}},
      {"tag:garden site:other.example", {STONE}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(results(c.q), c.found) << c.q;
  }
  EXPECT_TRUE(contains(search("tag:unknown"), "<p>No results in your index.</p>"));
}

// Plain words keep their meaning: the same pages in the same order as the
// sanitised query always found, the sanitiser's own examples included.
TEST_F(SearchOperators, PlainQueriesRankAsBefore) {
  for (const char* q : {"moss", "Slow web gardening", "the art of war", "garden the", "the garden", "the a",
                        "don't panic", "c++ -", "stone walls moss", "example.org", "MOSS shade", "moss-spam"}) {
    EXPECT_EQ(results(q), ranked_as_before(q)) << q;
  }
  EXPECT_FALSE(ranked_as_before("c++ -").empty());
}

TEST_F(SearchOperators, ApplyToFriendsMatches) {
  {
    PooledConnection db = get_db();
    db->exec("INSERT INTO subscriptions (dest_hash, name) VALUES ('0123456789abcdef0123456789abcdef', 'Ada')");
    db->exec("INSERT INTO remote_pages (subscription_id, url, title, note, tags) VALUES "
             "(1, 'https://example.org/remote', 'Remote moss', '', 'garden,wild'), "
             "(1, 'https://elsewhere.example/moss', 'Moss elsewhere', '', 'other'), "
             "(1, 'https://sub.example.org/spam', 'Moss spam', 'spam', 'garden')");
    db->commit();
  }
  const auto remote = [this](const std::string& q) {
    const std::string html = search(q);
    const size_t block = html.find("<details class=\"remote\"");
    return block == std::string::npos ? std::string() : html.substr(block);
  };
  struct Case {
    const char* q;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {"moss", {"Remote moss", "Moss elsewhere", "Moss spam"}, {}},
      {"moss site:example.org", {"Remote moss", "Moss spam"}, {"Moss elsewhere"}},
      {"moss tag:garden -spam", {"Remote moss"}, {"Moss elsewhere", "Moss spam"}},
      {"tag:other", {"Moss elsewhere"}, {"Remote moss", "Moss spam"}},
      {"tag:garden tag:wild", {"Remote moss"}, {"Moss elsewhere", "Moss spam"}},
  };
  for (const Case& c : cases) {
    const std::string html = remote(c.q);
    for (const char* title : c.shown) EXPECT_TRUE(contains(html, std::string(">") + title + "</a>")) << c.q << " " << title;
    for (const char* title : c.hidden) EXPECT_FALSE(contains(html, std::string(">") + title + "</a>")) << c.q << " " << title;
  }
  // Newest first when only filters were typed.
  const std::string listed = remote("site:example.org");
  EXPECT_LT(listed.find("Moss spam"), listed.find("Remote moss")) << listed;
}

TEST_F(SearchOperators, ResultsShowSnippetsAndCachedLinks) {
  const std::string html = search("lichen");
  EXPECT_TRUE(contains(html,
                       "<div class=\"result\"><a href=\"https://other.example/stone\" rel=\"noreferrer noopener\">"
                       "Old stone walls</a><br><small>https://other.example/stone</small> <small><a "
                       "href=\"/page/4?q=lichen\" class=\"cached\">cached</a></small><div class=\"snippet\">Dry "
                       "stone walls hold moss and <mark>lichen</mark></div>"))
      << html;
  // The help line lists the operators, also on the empty page.
  EXPECT_TRUE(contains(search(""), "<code>site:example.org</code>"));
  EXPECT_TRUE(contains(search(""), "<code>-word</code>"));
}

// Page text is escaped, and nothing in it (markup, entities, quotes, mark
// tags, private-use characters a marker might be made of) opens or closes a
// mark.
TEST_F(SearchOperators, SnippetsEscapeHostileText) {
  add("https://hostile.example/", "Hostile",
      "<script>alert('x')</script> & \"quoted\" <mark>fake</mark> \uE000bogus\uE001 \x01 hedgehog lives \uE001 here",
      "");
  add("https://plain.example/", "Plain", "nothing odd about this hedgehog", "");
  const std::string html = search("hedgehog");
  EXPECT_TRUE(contains(html,
                       "<div class=\"snippet\">&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; "
                       "&quot;quoted&quot; &lt;mark&gt;fake&lt;/mark&gt; \uE000bogus\uE001 \x01 "
                       "<mark>hedgehog</mark> lives \uE001 here</div>"))
      << html;
  EXPECT_TRUE(contains(html, "<div class=\"snippet\">nothing odd about this <mark>hedgehog</mark></div>")) << html;
  EXPECT_FALSE(contains(html, "<script>"));
}

}  // namespace
}  // namespace moorlet::testing
