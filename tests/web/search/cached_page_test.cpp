// The cached copy of a saved page: what it shows and escapes, the words of a
// search marked, paragraphs, bad and missing ids, the links to it, and the
// similar pages found by distinctive words (semantic search off).
#include "web/search/cached_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/search_words.h"
#include "storage/settings.h"
#include "web/library_fixture.h"
#include "web/search/similar_pages.h"

namespace moorlet::testing {
namespace {

// Saves pages straight into the tables and reads their cached copies through the route. Paragraph
// splitting and the choice of distinctive words are also called directly, where the page alone
// would not show the detail.
class CachedPage : public LibraryTest {
 protected:
  // Writes the row with plain SQL, which allows a summary and a fixed time. The whole markup can
  // then be compared, saved time included.
  int64_t save(const std::string& url, const std::string& title, const std::string& body,
               const std::string& note = "", const std::string& summary = "", const std::string& tags = "") {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body, note, summary, last_modified) "
                "VALUES (?, ?, ?, ?, ?, '2024-05-06T07:08:09')")
        .bind_all(url, title, body, note, summary)
        .run();
    // Read before the tags are set, since an insert made for a tag on this connection would change
    // the last row id.
    const int64_t id = db->last_insert_rowid();
    set_page_tags(id, tags, *db);
    db->commit();
    return id;
  }

  // The query is passed as it stands in an address, so callers encode it themselves: %22 for a
  // quote and + for a space.
  std::string cached(int64_t id, const std::string& query = "") const {
    const Response response = get("/page/" + std::to_string(id), query);
    EXPECT_EQ(response.status, 200);
    return content(response);
  }
};

// Compares the whole copy, so an added, missing or unescaped piece fails. The text holds a
// tracking image, a script and two private-use characters, which must come out as plain characters
// and not as marks.
TEST_F(CachedPage, ShowsWhatWasSavedEscaped) {
  const std::string hostile =
      "<img src=\"https://tracker.example/x.gif\"> <script>alert(1)</script> & 'quotes' \uE000not a mark\uE001";
  const int64_t id = save("https://site.example/a?b=1&c=2", "Title <b>bold</b>", hostile, "my <note>",
                          "a \"summary\"", "zebra, a&b");
  const std::string html = cached(id);
  // The tag "a&b" shows both kinds of escaping: %26 in the link's path and &amp; in its text. It
  // is listed before "zebra" although it was given second. The id 1 in the refresh form is that of
  // the first page in a fresh library.
  EXPECT_EQ(html,
            "<h1>Title &lt;b&gt;bold&lt;/b&gt;</h1><p><small>cached copy of <a "
            "href=\"https://site.example/a?b=1&amp;c=2\" rel=\"noreferrer noopener\">"
            "https://site.example/a?b=1&amp;c=2</a>, saved 2024-05-06T07:08:09</small></p>"
            "<div class=\"health\"><p><small>Link not checked yet.</small></p>"
            "<form method=\"post\" action=\"/refresh/1\">" + csrf_input() +
            "<button type=\"submit\">refresh</button></form></div>"
            "<div class=\"tags\"><a href=\"/tags/a%26b\">[a&amp;b]</a> <a href=\"/tags/zebra\">[zebra]</a></div>"
            "<div class=\"note\"><em>my &lt;note&gt;</em></div><p class=\"summary\">a &quot;summary&quot;</p>"
            "<div class=\"cached\"><p>&lt;img src=&quot;https://tracker.example/x.gif&quot;&gt; "
            "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &#x27;quotes&#x27; \uE000not a mark\uE001</p></div>"
            "<p><a href=\"/edit/" + std::to_string(id) + "\">edit</a> | <a href=\"/\">back</a></p>");
  EXPECT_FALSE(contains(html, "<img"));
}

TEST_F(CachedPage, MarksTheWordsOfTheSearch) {
  // The saved text has a literal <mark> of its own, which must stay escaped beside the real marks
  // put in for the search.
  const int64_t id = save("https://site.example/", "Walls", "Old stone walls hold moss. <mark> Dry stone walls & moss <again>.");
  struct Case {
    const char* query;
    std::string text;
  };
  // A phrase is marked as one piece and an excluded word not at all. With "site:site.example st"
  // the filter marks nothing, while "st" marks the whole word "stone". A tag filter alone leaves
  // the text unmarked, and the quoted blank after "moss" adds no word.
  const Case cases[] = {
      {"q=moss", "<p>Old stone walls hold <mark>moss</mark>. &lt;mark&gt; Dry stone walls &amp; <mark>moss</mark> "
                 "&lt;again&gt;.</p>"},
      {"q=%22stone+walls%22+-lichen", "<p>Old <mark>stone walls</mark> hold moss. &lt;mark&gt; Dry <mark>stone walls</mark> "
                                      "&amp; moss &lt;again&gt;.</p>"},
      {"q=site%3Asite.example+st", "<p>Old <mark>stone</mark> walls hold moss. &lt;mark&gt; Dry <mark>stone</mark> walls "
                                   "&amp; moss &lt;again&gt;.</p>"},  // the prefix rule holds here too
      {"q=nothing", "<p>Old stone walls hold moss. &lt;mark&gt; Dry stone walls &amp; moss &lt;again&gt;.</p>"},
      {"q=tag%3Ax", "<p>Old stone walls hold moss. &lt;mark&gt; Dry stone walls &amp; moss &lt;again&gt;.</p>"},
      {"q=moss%22+%22", "<p>Old stone walls hold <mark>moss</mark>. &lt;mark&gt; Dry stone walls &amp; <mark>moss</mark> "
                        "&lt;again&gt;.</p>"},
  };
  for (const Case& c : cases) {
    const std::string html = cached(id, c.query);
    // The surrounding div is part of the comparison, so the complete text is checked and not just
    // the marked word.
    EXPECT_TRUE(contains(html, "<div class=\"cached\">" + c.text + "</div>")) << c.query << "\n" << html;
  }
}

TEST_F(CachedPage, TextInParagraphs) {
  std::string sentences;
  // Each sentence takes 41 or 42 bytes with its space, about 1,670 in all, which is enough for
  // more than two paragraphs.
  for (int i = 0; i < 40; ++i) sentences += "This sentence number " + std::to_string(i) + " talks about moss. ";
  const std::vector<std::string_view> paragraphs = text_paragraphs(sentences);
  ASSERT_GT(paragraphs.size(), 2u);
  for (std::string_view p : paragraphs) {
    EXPECT_TRUE(p.ends_with("moss.")) << p;
    // A paragraph may pass the limit to reach the end of its sentence. The sentences here are
    // shorter than 60 bytes, so the excess stays below that.
    EXPECT_LT(p.size(), PARAGRAPH_BYTES + 60);
  }
  // Chinese and Japanese end a sentence with an ideographic or full-width
  // mark and often no space after it; a closing quote may follow it.
  std::string cjk;
  // The three sentences take turns: one ends with a mark and a closing quote, one with a mark and
  // a space, one with a full-width question mark and no space. Characters take three bytes each in
  // UTF-8, so the longest has 43 bytes and the same margin of 60 holds.
  for (int i = 0; i < 60; ++i) {
    cjk += i % 3 == 0 ? "彼は「苔の話をした。」" : i % 3 == 1 ? "本文介绍机器学习的基本概念。 " : "明日の東京は晴れ？";
  }
  const std::vector<std::string_view> cjk_paragraphs = text_paragraphs(cjk);
  ASSERT_GT(cjk_paragraphs.size(), 2u);
  for (std::string_view p : cjk_paragraphs) {
    EXPECT_TRUE(p.ends_with("。」") || p.ends_with("。") || p.ends_with("？")) << p;
    EXPECT_LT(p.size(), PARAGRAPH_BYTES + 60);
  }
  // Line ends separate paragraphs, the spaces and the carriage return around a line are dropped,
  // and the blank line gives no empty paragraph.
  EXPECT_EQ(text_paragraphs("first line\n\n  second line \r\nthird"),
            (std::vector<std::string_view>{"first line", "second line", "third"}));
  const std::string unbroken(5000, 'x');
  // Neither run has a sentence end or a space inside it. The only cut is at the space between
  // them, so a run far over the limit stays whole.
  EXPECT_EQ(text_paragraphs(unbroken + " " + unbroken).size(), 2u);
  EXPECT_TRUE(text_paragraphs("   ").empty());

  // A marked phrase that runs over a paragraph's end is closed there and
  // opened again in the next.
  const int64_t id = save("https://lines.example/", "Lines", "one two\nthree four");
  EXPECT_TRUE(contains(cached(id, "q=%22two+three%22"),
                       "<div class=\"cached\"><p>one <mark>two</mark></p><p><mark>three</mark> four</p></div>"));
  EXPECT_TRUE(contains(cached(save("https://empty.example/", "Empty", "")),
                       "<div class=\"cached\"><p><em>No text was saved for this page.</em></p></div>"));
}

// A form feed separates the pages of a PDF's text. Within a page, a blank line ends a paragraph,
// and so does a line that stops well short of the margin with a finished sentence.
TEST_F(CachedPage, APdfReadsByPagesAndParagraphs) {
  // Lines of a paragraph set as a block, a short last line ending a
  // sentence, a blank line, an empty page, and a third page.
  const std::string text =
      "A long first line of the opening paragraph that wraps at the\n"
      "margin and carries on to the end of its sentence here.\n"
      "Short end.\n"
      "The second paragraph starts after a line that ended short.\n"
      "\f \n\f"
      "Heading on page three\n\nWords of the last page.";
  const std::vector<DocumentPage> pages = document_pages(text);
  // The text has three pages, but the middle one holds only a space and a line break and is left
  // out. The others keep their real numbers, 1 and 3, so the markers agree with the document.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].number, 1);
  EXPECT_EQ(pages[0].paragraphs,
            (std::vector<std::string_view>{
                "A long first line of the opening paragraph that wraps at the\n"
                "margin and carries on to the end of its sentence here.\nShort end.",
                "The second paragraph starts after a line that ended short."}));
  EXPECT_EQ(pages[1].number, 3);
  EXPECT_EQ(pages[1].paragraphs, (std::vector<std::string_view>{"Heading on page three", "Words of the last page."}));
  // The same rule without spaces between words: the short second line ends a sentence, so the
  // third begins a new paragraph.
  EXPECT_EQ(document_pages("これは最初の段落の長い一行目であり、行の端まで続いている\n短い終わり。\n二つ目の段落。")[0].paragraphs,
            (std::vector<std::string_view>{"これは最初の段落の長い一行目であり、行の端まで続いている\n短い終わり。",
                                           "二つ目の段落。"}));

  const int64_t id = save("https://docs.example/guide.pdf", "Guide", text);
  {
    PooledConnection db = get_db();
    // save() does not set the type. Without it the text would be shown as an ordinary page, with
    // no page markers.
    db->exec("UPDATE pages SET doc_type = 'pdf'");
    db->commit();
  }
  const std::string html = cached(id, "q=heading");
  EXPECT_TRUE(contains(html, "<p><small>a PDF: <a href=\"https://docs.example/guide.pdf\""));
  // The id on each marker lets a link lead to one page of the document.
  EXPECT_TRUE(contains(html, "<div class=\"cached\"><p class=\"page-marker\" id=\"page-1\"><small>page 1</small></p><p>A long"));
  EXPECT_TRUE(contains(html, "</p><p class=\"page-marker\" id=\"page-3\"><small>page 3</small></p><p><mark>Heading</mark> on page three</p>"));
  // The blank page gets no marker, and the form feeds themselves are not shown.
  EXPECT_FALSE(contains(html, "page 2"));
  EXPECT_FALSE(contains(html, "\f"));
}

TEST_F(CachedPage, BadAndMissingIds) {
  const int64_t id = save("https://gone.example/", "Gone", "text");
  {
    PooledConnection db = get_db();
    db->prepare("DELETE FROM pages WHERE id = ?").bind(1, id).run();
    db->commit();
  }
  // An id whose page was removed answers like one that never existed.
  EXPECT_EQ(get("/page/" + std::to_string(id)).status, 404);
  EXPECT_EQ(get("/page/999").status, 404);
  // A malformed id is a bad request, not a missing page. "%31" is the encoded digit 1, and it is
  // refused because the path is not decoded before the id is read.
  for (const char* path : {"/page/abc", "/page/", "/page/1/", "/page/%31"}) EXPECT_EQ(get(path).status, 400) << path;
}

TEST_F(CachedPage, LinkedFromResultsAndLibrary) {
  const int64_t id = save("https://site.example/", "Hedgehog", "hedgehogs & more");
  Request request;
  // The search is added as plain text, to show how the page encodes it again for its links.
  request.query.add("q", "hedgehogs -\"a&b\"");
  request.cookies["_csrf"] = token_;
  // The link carries the search along, so that the copy can mark its words. The & becomes %26,
  // since a bare one would end the q value, and the quotes are escaped for the attribute.
  EXPECT_TRUE(contains(dispatch_request(context_, request).body, "<a href=\"/page/" + std::to_string(id) +
                                                           "?q=hedgehogs -&quot;a%26b&quot;\" class=\"cached\">cached</a>"));
  // The library's link has no search to pass on.
  EXPECT_TRUE(contains(get("/pages").body, "<a href=\"/page/" + std::to_string(id) + "\">cached</a></li>"));
}

// Semantic search off: the pages that best match the page's rarest frequent
// words.
TEST_F(CachedPage, SimilarPagesByDistinctiveWords) {
  const int64_t hedgehogs = save("https://a.example/", "Hedgehog care",
                                 "Hedgehogs eat beetles. A hedgehog sleeps in leaves. Hedgehog houses help.");
  const int64_t houses = save("https://b.example/", "Building hedgehog houses", "Wood, leaves and a hedgehog.");
  const int64_t beetles = save("https://c.example/", "Beetles", "Beetles in leaves.");
  const int64_t unrelated = save("https://d.example/", "Bread", "Flour, water, salt and the oven.");
  // Six more pages bring the library to ten. "the" is then on seven of them, while "hedgehog" is
  // on two, which sets common and rare words apart.
  for (int i = 0; i < 6; ++i) save("https://filler.example/" + std::to_string(i), "Filler", "the common words here");

  {
    PooledConnection db = get_db();
    const std::vector<std::string> words = distinctive_words("Hedgehog care", "Hedgehogs eat beetles. A hedgehog "
                                                             "sleeps in leaves. Hedgehog houses help.", *db);
    // Stops the test here if the list is empty, because front() on an empty vector is undefined.
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "hedgehog");  // most used, in the title, and rare
    EXPECT_EQ(std::find(words.begin(), words.end(), "care"), words.end());  // on no other page
    EXPECT_EQ(std::find(words.begin(), words.end(), "the"), words.end());
  }
  const std::string html = cached(hedgehogs);
  const size_t block = html.find("<h2>similar pages</h2>");
  // The position is used for substr() below, which would throw if the heading had not been found.
  ASSERT_NE(block, std::string::npos) << html;
  // The page on houses comes first: it shares "hedgehog", "houses" and "leaves" with this one,
  // while the page on beetles shares only "beetles" and "leaves".
  EXPECT_TRUE(contains(html, "<h2>similar pages</h2><ul><li><a href=\"/page/" + std::to_string(houses) +
                                 "\">Building hedgehog houses</a> <small>(https://b.example/)</small></li>"))
      << html;
  EXPECT_TRUE(contains(html, "/page/" + std::to_string(beetles) + "\""));
  EXPECT_FALSE(contains(html, "/page/" + std::to_string(unrelated) + "\""));
  EXPECT_FALSE(contains(html.substr(block), "/page/" + std::to_string(hedgehogs) + "\""));  // never itself
  // A page without words in common with any other lists none.
  EXPECT_FALSE(contains(cached(unrelated), "similar pages"));
}

// A Japanese page: the word of a search is marked inside its run, and the
// similar pages are found by its two-character pieces.
TEST_F(CachedPage, JapanesePagesMarkedAndSimilar) {
  const int64_t tokyo = save("https://a.example/", "東京の天気", "明日の東京は晴れのち曇り。東京タワー");
  const int64_t tower = save("https://b.example/", "東京タワー", "東京タワーの展望台");
  const int64_t bread = save("https://c.example/", "パン", "小麦粉と水");
  for (int i = 0; i < 6; ++i) save("https://filler.example/" + std::to_string(i), "Filler", "the common words here");
  {
    PooledConnection db = get_db();
    // save() writes rows with plain SQL, so the search words are brought up to date here for the
    // Japanese text before the copies are read.
    update_all_search_words(*db);
  }
  // The query is 晴れ in percent-encoded UTF-8. It stands inside an unbroken run of characters, so
  // the mark has to begin and end without spaces to go by.
  EXPECT_TRUE(contains(cached(tokyo, "q=%E6%99%B4%E3%82%8C"), "明日の東京は<mark>晴れ</mark>のち曇り"));
  const std::string html = cached(tokyo);
  // The two pages share pieces such as 東京 and タワ, which puts the tower page first. The page on
  // bread has no piece in common with this one.
  EXPECT_TRUE(contains(html, "<h2>similar pages</h2><ul><li><a href=\"/page/" + std::to_string(tower) + "\">"))
      << html;
  EXPECT_FALSE(contains(html, "/page/" + std::to_string(bread) + "\""));
}

}  // namespace
}  // namespace moorlet::testing
