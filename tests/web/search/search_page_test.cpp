// The search page end to end through dispatch_request: the empty page, the
// ranked results with their HTML, paging, the trusted-site suggestions and
// the friends' matches, and the order the page is put together in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/side_work.h"
#include "records/records.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "support/temp_database.h"
#include "web/site/dispatcher.h"

namespace moorlet {
namespace {

// Drives whole requests through dispatch_request against a fresh temporary database and compares
// the HTML that comes back. Tests first insert pages, links, subscriptions and remote pages with
// the add helpers, which commit so that other connections can read the rows, and then call search
// with a URL-encoded query string. search renders each query twice, once with the plain context
// and once with a side worker, and requires equal bodies. body_of makes the request and cuts the
// layout away, so tests can compare exact markup from the form onwards. Expected ids and orders
// depend on the order in which a test adds its rows.
class SearchPage : public ::testing::Test {
 protected:
  int64_t add_page(const std::string& url, const std::string& title, const std::string& body = "text",
                   const std::string& note = "", const std::string& summary = "", const std::string& tags = "") {
    // One connection serves the insert, the id lookup and the tags: last_insert_rowid is kept per
    // connection, and the tags need the id of the new row before the commit makes page and tags
    // visible together.
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body, note, summary) VALUES (?, ?, ?, ?, ?)")
        .bind_all(url, title, body, note, summary)
        .run();
    const int64_t id = db->last_insert_rowid();
    set_page_tags(id, tags, *db);
    db->commit();
    return id;
  }

  void add_link(int64_t page_id, const std::string& url, const std::string& label) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO links (page_id, url, label) VALUES (?, ?, ?)").bind_all(page_id, url, label).run();
    db->commit();
  }

  int64_t add_subscription(const std::string& dest_hash, const std::string& name) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO subscriptions (dest_hash, name) VALUES (?, ?)").bind_all(dest_hash, name).run();
    db->commit();
    // Reading the id after the commit still works, because a commit inserts nothing and the same
    // connection is held.
    return db->last_insert_rowid();
  }

  // The subscription must be added first, since its id ties the entry to the source name shown in
  // the summary line. The tags column is left to its default.
  void add_remote(int64_t subscription_id, const std::string& url, const std::string& title,
                  const std::string& note = "") {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO remote_pages (subscription_id, url, title, note) VALUES (?, ?, ?, ?)")
        .bind_all(subscription_id, url, title, note)
        .run();
    db->commit();
  }

  // The page body for the query string `query`, without the layout around
  // it: the same whether the suggestions and friends' matches are read on a
  // side thread or one part after another.
  std::string search(const std::string& query) {
    // Only the copy gets the worker, so context_ stays without one and both ways of reading run
    // over the same rows. A difference is reported with the query, and the caller goes on with the
    // body made without the worker.
    WebContext beside = context_;
    beside.side_worker = side_worker_;
    const std::string body = body_of(query, context_);
    EXPECT_EQ(body_of(query, beside), body) << query;
    return body;
  }

  static std::string body_of(const std::string& query, const WebContext& context) {
    Request request;
    // The query arrives as it would in an address, so "+" means a space and "%CF%86" is one Greek
    // letter. Tests have to escape a literal plus as "%2B".
    request.query = decode_form(query);
    request.cookies["_csrf"] = "token";
    Response response = dispatch_request(context, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    const std::string& page = response.body;
    const std::string open = "<hr>\n", close = "\n</body>";
    // The first "<hr>" and the last "</body>" are taken, so the cut reaches from the end of the
    // header to the end of the page, whatever lies between. If either marker is absent, the whole
    // page comes back behind "<no layout>", which makes exact comparisons fail with the page in
    // the message.
    const size_t begin = page.find(open), end = page.rfind(close);
    if (begin == std::string::npos || end == std::string::npos) return "<no layout>" + page;
    return page.substr(begin + open.size(), end - begin - open.size());
  }

  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa", at 0 and at 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Declared first and so destroyed last: the fixture lets go of its context and side worker
  // before the temporary database goes away.
  testing::TempDatabase database_;
  WebContext context_;
  // Shared by the searches of one test. GoogleTest builds a new fixture for each test, so neither
  // worker nor rows carry over.
  std::shared_ptr<SideWorker> side_worker_ = std::make_shared<SideWorker>();
};

// Starts with the quote that closes the value attribute, so a test writes the form's opening, then
// the typed query as escaped for HTML, then this.
const std::string FORM_END =
    "\" placeholder=\"search your index\" size=\"40\"> <button type=\"submit\">search</button></form>"
    "<p class=\"help\"><small><code>site:example.org</code> only that site \u00B7 <code>tag:name</code> only that "
    "tag \u00B7 <code>&quot;two words&quot;</code> as a phrase \u00B7 <code>-word</code> without that "
    "word</small></p>";

// Three spaces, and a tab with an ideographic space (U+3000), count as no query: the value
// attribute comes back empty and p=2 has no effect. The link labelled "alpha other" is there to
// show that links neither add to the count nor appear as suggestions without a query.
TEST_F(SearchPage, WithoutQueryOnlyFormAndCount) {
  const int64_t page = add_page("https://a.example/", "alpha other");
  add_page("https://b.example/", "beta");
  add_link(page, "https://a.example/x", "alpha other");
  for (const char* query : {"", "q=+++", "q=%09%E3%80%80&p=2"}) {
    EXPECT_EQ(search(query), "<form method=\"get\" action=\"/\"><input name=\"q\" value=\"" + FORM_END +
                                 "<p class=\"meta\">2 pages indexed \u00B7 <a href=\"/add\">+ add url</a></p>")
        << query;
  }
}

// The count comes from a counter the triggers keep, set again at each start.
TEST_F(SearchPage, CountsSavedPages) {
  // The opening tag is part of the expected text, so a count of 2 cannot be found inside 12.
  const auto meta = [](int64_t n) { return "<p class=\"meta\">" + std::to_string(n) + " pages indexed \u00B7"; };
  EXPECT_TRUE(contains(search(""), meta(0)));
  const int64_t first = add_page("https://a.example/", "a");
  add_page("https://b.example/", "b");
  add_page("https://c.example/", "c");
  {
    PooledConnection db = get_db();
    // Three pages less one leaves two. The insert that follows meets the existing address and
    // turns into an update, so the count must stay at 2 and not return to 3.
    db->prepare("DELETE FROM pages WHERE id = ?").bind(1, first).run();
    db->exec("INSERT INTO pages (url, title) VALUES ('https://b.example/', 'b') "
             "ON CONFLICT(url) DO UPDATE SET title = 'b2'");
    db->commit();
  }
  EXPECT_TRUE(contains(search("q=b"), meta(2)));
  {
    PooledConnection db = get_db();
    // A wrong value on purpose: the table still holds two pages, so the 2 expected at the end can
    // only come from counting again when the pool is cleared and the database set up anew.
    db->exec("UPDATE page_count SET n = 99");
    db->commit();
  }
  clear_pool();
  init_db();
  EXPECT_TRUE(contains(search(""), meta(2)));
}

TEST_F(SearchPage, ResultRowsWithSummaryNoteAndTags) {
  // Pages get ids 1 and 2 in this order, which the cached links below spell out as /page/1 and
  // /page/2. The first has no summary, note or tags, and its expected row shows that such parts
  // leave no empty elements behind.
  add_page("https://plain.example/", "Gardening <basics>", "soil");
  add_page("https://full.example/?a=1&b=2", "Gardening & \"co\"", "soil", "why I 'saved' it", "Short summary",
           "zebra, éclair, A&B");
  const std::string html = search("q=gardening");
  EXPECT_TRUE(html.starts_with("<form method=\"get\" action=\"/\"><input name=\"q\" value=\"gardening" + FORM_END +
                               "<p class=\"meta\">2 pages indexed"))
      << html;
  EXPECT_TRUE(contains(html,
                       "<div class=\"result\"><a href=\"https://plain.example/\" rel=\"noreferrer noopener\">"
                       "Gardening &lt;basics&gt;</a><br><small>https://plain.example/</small> <small><a "
                       "href=\"/page/1?q=gardening\" class=\"cached\">cached</a></small>"
                       "<div class=\"snippet\">soil</div></div>"))
      << html;
  // Tags come out in lower case and in byte order, so "a&b" is first and "éclair" follows "zebra".
  // Each is escaped twice over in its own way: "%26" inside the link's path, "&amp;" in the
  // visible text.
  EXPECT_TRUE(contains(
      html,
      "<div class=\"result\"><a href=\"https://full.example/?a=1&amp;b=2\" rel=\"noreferrer noopener\">"
      "Gardening &amp; &quot;co&quot;</a><br><small>https://full.example/?a=1&amp;b=2</small> <small><a "
      "href=\"/page/2?q=gardening\" class=\"cached\">cached</a></small><br>Short summary"
      "<div class=\"snippet\">soil</div>"
      "<div class=\"note\"><em>why I &#x27;saved&#x27; it</em></div>"
      "<div class=\"tags\"><a href=\"/tags/a%26b\" class=\"tag\">[a&amp;b]</a> "
      "<a href=\"/tags/zebra\" class=\"tag\">[zebra]</a> <a href=\"/tags/%C3%A9clair\" class=\"tag\">[éclair]</a>"
      "</div></div>"))
      << html;
  EXPECT_FALSE(contains(html, "No results"));
  // Two results fit on one page of ten, so no paging line is written.
  EXPECT_FALSE(contains(html, "pagination"));
}

// BM25 weights title 10, body 1, url 5, note 3: the same word counts for
// most in the title, then the url, the note, the body.
TEST_F(SearchPage, RanksByWeightedColumns) {
  // The page that must come last is added first and has the word twice, so neither insertion order
  // nor a bare word count could give the expected order.
  add_page("https://one.example/", "one", "fern fern", "");
  add_page("https://two.example/", "fern", "moss", "");
  add_page("https://three.example/fern", "three", "moss", "");
  add_page("https://four.example/", "four", "moss", "fern");
  const std::string html = search("q=fern");
  const size_t title = html.find("two.example"), url = html.find("three.example"),
               note = html.find("four.example"), body = html.find("one.example");
  // Checking the last position is enough. npos is the largest size_t, so if one of the other pages
  // were missing, a less-than check below would fail.
  ASSERT_NE(body, std::string::npos) << html;
  EXPECT_LT(title, url);
  EXPECT_LT(url, note);
  EXPECT_LT(note, body);
}

TEST_F(SearchPage, NoResults) {
  // The one page matches "alpha", so asking for its second page is past the end and gives the same
  // message as a query that finds nothing.
  const int64_t page = add_page("https://a.example/", "alpha");
  add_link(page, "https://a.example/other", "Another story");
  struct Case {
    const char* query;
    bool suggests_other;
  };
  const Case cases[] = {
      {"q=nothing+here", false},
      {"q=the", true},  // only a stopword: nothing ranked, yet "the" is inside "another"
      {"q=alpha&p=2", false},
  };
  for (const Case& c : cases) {
    const std::string html = search(c.query);
    // The message has to follow the count line directly, with nothing in between.
    EXPECT_TRUE(contains(html, "pages indexed \u00B7 <a href=\"/add\">+ add url</a></p><p>No results in your index.</p>"))
        << c.query << "\n" << html;
    EXPECT_EQ(contains(html, "Another story"), c.suggests_other) << c.query;
    EXPECT_FALSE(contains(html, "class=\"result\"")) << c.query;
  }
}

TEST_F(SearchPage, PagesTenAtATime) {
  for (int i = 1; i <= 25; ++i) {
    // The body supplies "c" and "100", so the long query with punctuation below still matches all
    // 25 pages and gets a next link.
    add_page("https://example.org/" + std::to_string(i), "moss " + std::to_string(i), "c 100");
  }
  struct Case {
    const char* query;
    size_t shown;
    const char* nav;
  };
  // With 25 matches the pages hold 10, 10 and 5. A page number past the end is kept as typed: p=9
  // shows no rows, says "page 9 of 3" and links back to 8, not to 3. In the last case a raw "&"
  // would start another parameter, "+" would be read as a space, "#" would cut the address off and
  // "%" would begin an escape.
  const Case cases[] = {
      {"q=moss", 10, "<p class=\"pagination\">page 1 of 3 | <a href=\"/?q=moss&p=2\">next &raquo;</a></p>"},
      {"q=moss&p=3", 5, "<p class=\"pagination\"><a href=\"/?q=moss&p=2\">&laquo; prev</a> | page 3 of 3</p>"},
      {"q=moss&p=9", 0, "<p class=\"pagination\"><a href=\"/?q=moss&p=8\">&laquo; prev</a> | page 9 of 3</p>"},
      // The query is escaped for HTML, and the characters that would change
      // what the link searches for are percent-escaped.
      {"q=moss+%3C%3E+%26+c%2B%2B+%23+100%25", 10,
       "<a href=\"/?q=moss &lt;&gt; %26 c%2B%2B %23 100%25&p=2\">next &raquo;</a>"},
  };
  for (const Case& c : cases) {
    const std::string html = search(c.query);
    EXPECT_EQ(occurrences(html, "<div class=\"result\">"), c.shown) << c.query;
    EXPECT_TRUE(contains(html, c.nav)) << c.query << "\n" << html;
    EXPECT_EQ(occurrences(html, "class=\"pagination\""), 1u) << c.query;
  }
}

// A domain name as the last word used to make the engine refuse the query.
TEST_F(SearchPage, FindsSavedDomain) {
  add_page("https://docs.example.com/start", "Getting started");
  add_page("https://other.example/", "Unrelated");
  const int64_t friend_id = add_subscription("0123456789abcdef0123456789abcdef", "Ada");
  add_remote(friend_id, "https://blog.example.com/post", "A friend's post");
  struct Case {
    const char* query;
    bool local, remote;
  };
  // The second query needs "started", which only the local page has. The third ends in "co" and
  // still finds "com", because the last word matches as a prefix.
  const Case cases[] = {
      {"q=example.com", true, true},
      {"q=started+docs.example.com", true, false},
      {"q=blog.example.co", false, true},
  };
  for (const Case& c : cases) {
    const std::string html = search(c.query);
    // The form repeats the typed query, so a bare address could be found there even without a
    // result. The surrounding small tags and the full path pin the check to a result row.
    EXPECT_EQ(contains(html, "<small>https://docs.example.com/start</small>"), c.local) << c.query;
    EXPECT_EQ(contains(html, "<summary>from Ada (1)</summary>"), c.remote) << c.query;
    EXPECT_FALSE(contains(html, "other.example")) << c.query;
  }
}

TEST_F(SearchPage, TrustedSiteSuggestions) {
  // Title and body together hold both query words, which makes this the one ranked result.
  // Suggestions are looser: a label needs just one of the words, also as part of a longer one, as
  // "fern" in "FERNS".
  const int64_t shown = add_page("https://shown.example/", "Fern guide", "φτερά");
  const int64_t source = add_page("https://source.example/", "Source & <co>");
  const int64_t second = add_page("https://second.example/", "Second source");
  add_link(source, "https://shown.example/", "fern page already shown");         // excluded: on the result page
  add_link(source, "http://www.Source.example/ferns/?utm_source=x", "All FERNS");  // taken, cleaned for the link
  add_link(second, "http://www.Source.example/ferns/?utm_source=x", "ferns again");  // same stored URL: once
  add_link(second, "https://source.example/moss", "Moss only");                    // no word in the label
  add_link(second, "https://second.example/ΦΤΕΡΆ", "ΦΤΕΡΆ <Greek>");              // Unicode lower case
  // The page this link was found on is itself a result, yet the link is offered, because it is the
  // link's target that must not be among the results.
  add_link(shown, "https://shown.example/x", "Über ferns");

  const std::string html = search("q=fern+%CF%86%CF%84%CE%B5%CF%81%CE%AC");  // "fern φτερά"
  const size_t block = html.find("<details class=\"trusted\">");
  ASSERT_NE(block, std::string::npos) << html;
  // The comparison runs to the end of the body, so it also proves that nothing follows the block.
  // Six links leave three: one target is already shown, one address repeats and one label has no
  // query word.
  EXPECT_EQ(html.substr(block),
            "<details class=\"trusted\"><summary>from your trusted sites (3)</summary><ul>"
            "<li><a href=\"https://source.example/ferns\" rel=\"noreferrer noopener\">All FERNS</a> "
            "<small>\u2014 from Source &amp; &lt;co&gt;</small></li>"
            "<li><a href=\"https://second.example/ΦΤΕΡΆ\" rel=\"noreferrer noopener\">ΦΤΕΡΆ &lt;Greek&gt;</a> "
            "<small>\u2014 from Second source</small></li>"
            "<li><a href=\"https://shown.example/x\" rel=\"noreferrer noopener\">Über ferns</a> "
            "<small>\u2014 from Fern guide</small></li>"
            "</ul></details>");
}

// The first links lead to shown results, so the twenty come after them.
TEST_F(SearchPage, AtMostTwentySuggestions) {
  const int64_t source = add_page("https://source.example/", "Source");
  // These five links match the query but lead to results. If the limit of twenty were applied
  // before they are dropped, only "go 1" to "go 15" would remain.
  for (int i = 1; i <= 5; ++i) {
    const std::string shown = "https://go.example/" + std::to_string(i);
    add_page(shown, "go");
    add_link(source, shown, "go shown");
  }
  for (int i = 1; i <= 30; ++i) add_link(source, "https://source.example/" + std::to_string(i), "go " + std::to_string(i));
  const std::string html = search("q=go");  // too short for the label index
  EXPECT_TRUE(contains(html, "from your trusted sites (20)"));
  EXPECT_FALSE(contains(html, ">go shown</a>"));
  // The enclosing ">" and "</a>" make the label exact, and the pair 20 and 21 shows that the limit
  // keeps the links added first.
  EXPECT_TRUE(contains(html, ">go 20</a>"));
  EXPECT_FALSE(contains(html, ">go 21</a>"));
}

TEST_F(SearchPage, SubscriptionMatchesGroupedBySource) {
  // The nameless source's entry ranks between Ada's two, yet hers are listed together, so entries
  // are grouped by source and keep their rank within a group.
  const int64_t ada = add_subscription("0123456789abcdef0123456789abcdef", "Ada <3");
  const int64_t nameless = add_subscription("fedcba9876543210fedcba9876543210", "");
  // Ranked best first: the short title, the long title, the note.
  add_remote(ada, "http://www.a.example/one/", "Lichen", "a <note>");
  add_remote(nameless, "https://b.example/two", "lichen on old stone walls");
  add_remote(ada, "https://a.example/three", "stones", "some words about lichen here and there");
  add_remote(ada, "https://moss.example/", "moss");
  // Entries whose address must not become a link on this page (they rank
  // above all others here).
  add_remote(ada, "javascript:alert(1)", "lichen lichen");
  add_remote(ada, " javascript:alert(1)", "lichen trap");
  add_remote(ada, "https://lichen.example:99999/", "lichen port");

  const std::string html = search("q=lichen");
  const size_t block = html.find("<details class=\"remote\"");
  ASSERT_NE(block, std::string::npos) << html;
  EXPECT_EQ(html.substr(block),
            "<details class=\"remote\" open><summary>from Ada &lt;3 (2)</summary><ul>"
            "<li><a href=\"https://a.example/one\" rel=\"noreferrer noopener\">Lichen</a>"
            " \u2014 <em>a &lt;note&gt;</em> <small>(https://a.example/one)</small></li>"
            "<li><a href=\"https://a.example/three\" rel=\"noreferrer noopener\">stones</a>"
            " \u2014 <em>some words about lichen here and there</em> <small>(https://a.example/three)</small></li>"
            "</ul></details>"
            "<details class=\"remote\" open><summary>from unknown (1)</summary><ul>"
            "<li><a href=\"https://b.example/two\" rel=\"noreferrer noopener\">lichen on old stone walls</a>"
            " <small>(https://b.example/two)</small></li></ul></details>");
}

TEST_F(SearchPage, PartsInPageOrder) {
  // Twelve matches are more than one page holds, which brings in the paging line. The links lead
  // to addresses that are not saved pages, so they remain as suggestions, and one remote entry
  // completes the set of parts.
  for (int i = 1; i <= 12; ++i) {
    const int64_t page = add_page("https://order.example/" + std::to_string(i), "willow " + std::to_string(i));
    add_link(page, "https://order.example/link" + std::to_string(i), "willow link");
  }
  add_remote(add_subscription("0123456789abcdef0123456789abcdef", "Ada"), "https://r.example/", "willow remote");
  const std::string html = search("q=willow");
  const std::vector<size_t> positions = {
      html.find("<form"),     html.find("<p class=\"meta\">12 pages indexed"), html.find("<div class=\"result\">"),
      html.find("pagination"), html.find("<details class=\"trusted\">"),       html.find("<details class=\"remote\"")};
  for (size_t i = 0; i < positions.size(); ++i) {
    // This must come before the comparison: a missing part has position npos, which as the larger
    // side of the less-than check would pass.
    ASSERT_NE(positions[i], std::string::npos) << i << "\n" << html;
    if (i > 0) {
      EXPECT_LT(positions[i - 1], positions[i]) << i;
    }
  }
}

}  // namespace
}  // namespace moorlet
