// Feed reading: the formats in a table with the items each must give, the
// dates feeds write, and the hostile and broken inputs a subscription meets.
#include "acquire/feed_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "acquire/feed_date.h"
#include "base/errors.h"

namespace moorlet {
namespace {

// Runs parse_feed, item_text and parse_feed_date over inline documents and strings. format_cases()
// builds a table of well-formed feeds that FormatsGiveTheirItems walks item by item; the other
// feed tests give faulty, huge or deeply nested input and look at the counters, the surviving
// items or the InvalidValue message. FEED_URL goes into each parse_feed call as the address that
// relative links are resolved against, and T0 is the one instant that both the format table and
// the date table are written around.
constexpr const char* FEED_URL = "https://blog.example/feed/index.xml";

// What one item must read as. An empty published means the feed gave no date, which differs from a
// date of 0.
struct Expected {
  std::string id;
  std::string link;
  std::string title;
  std::string text;  // item_text
  std::optional<int64_t> published;
};

// One row of the format table. The name goes into SCOPED_TRACE, so a failed check tells which
// document it came from.
struct FormatCase {
  const char* name;
  std::string xml;
  std::string format;
  std::string title;
  std::vector<Expected> items;
};

// 2027-01-03T10:04:05Z
constexpr int64_t T0 = 1798970645;

// Builds the table anew on each call. The rows differ in where an item keeps its identity (guid,
// link, rdf:about or Atom id), in how its text is wrapped (CDATA, escaped HTML, inline XHTML or
// plain), and in whether the namespace is the default one or has a prefix.
std::vector<FormatCase> format_cases() {
  return {
      {"rss2_with_content",
       R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel><title>A &amp; B</title><link>https://blog.example/</link>
<item><title>First</title><link>/posts/1</link><guid isPermaLink="false">post-1</guid>
<description>short</description><content:encoded><![CDATA[<p>Full <b>text</b></p><script>x()</script>]]></content:encoded>
<pubDate>Sun, 03 Jan 2027 10:04:05 GMT</pubDate></item>
<item><title>&lt;b&gt;Bold&lt;/b&gt; news</title><guid>https://blog.example/posts/2</guid>
<description>&lt;p&gt;Only a &lt;i&gt;summary&lt;/i&gt;&lt;/p&gt;</description></item>
</channel></rss>)",
       "RSS 2.0",
       "A & B",
       {{"post-1", "https://blog.example/posts/1", "First", "Full text", T0},
        {"https://blog.example/posts/2", "https://blog.example/posts/2", "Bold news", "Only a summary",
         std::nullopt}}},
      {"rss091_without_content",
       R"(<rss version="0.91"><channel><title>Old</title>
<item><title>One</title><link>https://old.example/1</link><description>plain   words</description></item>
</channel></rss>)",
       "RSS 0.91",
       "Old",
       {{"https://old.example/1", "https://old.example/1", "One", "plain words", std::nullopt}}},
      {"rss1_rdf",
       R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
   xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel rdf:about="https://r.example/"><title>RDF</title><link>https://r.example/</link></channel>
<item rdf:about="https://r.example/a"><title>A</title><link>https://r.example/a</link>
<dc:date>2027-01-03T11:04:05+01:00</dc:date></item>
<item rdf:about="https://r.example/b"><title>B</title><description>about b</description></item>
</rdf:RDF>)",
       "RSS 1.0",
       "RDF",
       {{"https://r.example/a", "https://r.example/a", "A", "", T0},
        {"https://r.example/b", "https://r.example/b", "B", "about b", std::nullopt}}},
      {"atom_default_namespace",
       R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://a.example/blog/">
<title type="html">Atom &lt;em&gt;site&lt;/em&gt;</title>
<entry><id>tag:a.example,2027:1</id><title>E1</title><link href="e1.html"/>
<link rel="enclosure" href="https://a.example/e1.mp3"/>
<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>XHTML <b>body</b></p></div></content>
<updated>2027-01-03T10:04:05Z</updated></entry>
<entry><id>tag:a.example,2027:2</id><title type="text">E2</title>
<link rel="edit" href="https://a.example/edit/2"/><link rel="alternate" href="https://a.example/e2"/>
<summary>text summary</summary><published>2027-01-03T10:04:05.123Z</published></entry>
</feed>)",
       "Atom 1.0",
       "Atom site",
       {{"tag:a.example,2027:1", "https://a.example/blog/e1.html", "E1", "XHTML body", T0},
        {"tag:a.example,2027:2", "https://a.example/e2", "E2", "text summary", T0}}},
      {"atom_prefixed",
       R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom"><a:title>P</a:title>
<a:entry><a:id>https://p.example/x</a:id><a:title>X</a:title>
<a:content type="html">&lt;p&gt;html &amp;amp; more&lt;/p&gt;</a:content></a:entry></a:feed>)",
       "Atom 1.0",
       "P",
       {{"https://p.example/x", "https://p.example/x", "X", "html & more", std::nullopt}}},
  };
}

TEST(FeedParse, FormatsGiveTheirItems) {
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.name);
    Feed feed = parse_feed(c.xml, FEED_URL);
    EXPECT_EQ(feed.format, c.format);
    EXPECT_EQ(feed.title, c.title);
    // Stops here on a wrong count, since the loop below indexes feed.items by the expected size.
    ASSERT_EQ(feed.items.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      SCOPED_TRACE(i);
      const FeedItem& got = feed.items[i];
      EXPECT_EQ(got.id, c.items[i].id);
      EXPECT_EQ(got.link, c.items[i].link);
      EXPECT_EQ(got.title, c.items[i].title);
      // Full content wins over a description: "short" gives way to "Full text", and the script's
      // content is gone. Escaped HTML is decoded twice: the XML layer turns "&amp;amp;" into
      // "&amp;", and the HTML layer turns that into "&".
      EXPECT_EQ(item_text(got), c.items[i].text);
      // 11:04:05+01:00 is T0 again, and the .123 fraction is dropped. An Atom entry with no
      // published element takes its updated time.
      EXPECT_EQ(got.published, c.items[i].published);
    }
  }
}

// Five items go in: two have no id, one repeats g1 and two are kept. On a repeat the first item
// wins, so the link ending in /1 stays and the one ending in /again is dropped.
TEST(FeedParse, ItemsWithoutIdRepeatsAndUnsafeLinks) {
  Feed feed = parse_feed(R"(<rss version="2.0"><channel>
<item><title>no link, no id</title><description>x</description></item>
<item><guid>g1</guid><link>https://x.example/1</link></item>
<item><guid>g1</guid><link>https://x.example/again</link></item>
<item><title>script link</title><link>javascript:alert(1)</link></item>
<item><guid>g2</guid><link>ftp://x.example/file</link><title>&lt;script&gt;alert(1)&lt;/script&gt;T</title></item>
</channel></rss>)",
                         FEED_URL);
  EXPECT_EQ(feed.without_id, 2u);  // the first, and the one whose only address is javascript:
  EXPECT_EQ(feed.repeated, 1u);
  ASSERT_EQ(feed.items.size(), 2u);
  EXPECT_EQ(feed.items[0].link, "https://x.example/1");
  // The guid is what keeps this item: its ftp link is blanked, but g2 still identifies it, unlike
  // the javascript: item before it.
  EXPECT_EQ(feed.items[1].id, "g2");
  EXPECT_EQ(feed.items[1].link, "");  // only http(s) is followed
  EXPECT_EQ(feed.items[1].title, "T");  // scripts in titles are no text
}

TEST(FeedParse, RefusesWhatIsNoFeed) {
  struct Case {
    std::string input;
    std::string message;
  };
  // A document with a readable root is refused by that root's name; one without a root is refused
  // as unreadable. The last row is one byte over 16,777,216. It is all spaces, which is no XML
  // either, so its message shows that the size is judged first.
  std::vector<Case> cases = {
      {"<!DOCTYPE html><html><head><title>x</title></head><body><p>hi</body></html>",
       "Not a feed: the document is <html>"},
      {"<opml version=\"2.0\"><body/></opml>", "Not a feed: the document is <opml>"},
      {"not xml at all", "Feed is not readable XML"},
      {"", "Feed is not readable XML"},
      {std::string((16u << 20) + 1, ' '), "Feed is larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    try {
      parse_feed(c.input, FEED_URL);
      // This records a failure without throwing, so the handler below does not swallow it. The cut
      // to 40 characters keeps the 16 MiB row out of the log.
      ADD_FAILURE() << "no error for " << c.input.substr(0, 40);
    } catch (const InvalidValue& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(FeedParse, EntitiesAreNeverExpanded) {
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY lol "lol">)";
  std::string previous = "lol";
  // Each level refers ten times to the one below, so lol9 stands for 10^9 copies of "lol", about 3
  // GB if it were expanded.
  for (int i = 1; i <= 9; ++i) {
    std::string name = "lol" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + previous + ";";
    laughs += "\">";
    previous = name;
  }
  laughs += R"(]><rss version="2.0"><channel><item><guid>a</guid><title>&lol9;x</title></item></channel></rss>)";
  auto start = std::chrono::steady_clock::now();
  Feed bomb = parse_feed(laughs, FEED_URL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(bomb.items.size(), 1u);
  // The reference leaves nothing behind, and the "x" after it shows that the rest of the title
  // survives.
  EXPECT_EQ(bomb.items[0].title, "x");

  Feed external = parse_feed(R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY xxe SYSTEM "file:///etc/hostname">]>
<rss version="2.0"><channel><item><guid>a</guid><title>[&xxe;]</title></item></channel></rss>)",
                             FEED_URL);
  ASSERT_EQ(external.items.size(), 1u);
  // The brackets prove that the title was read and that no file content was put between them.
  EXPECT_EQ(external.items[0].title, "[]");
}

TEST(FeedParse, LargeFeedsAreBounded) {
  std::string xml = "<rss version=\"2.0\"><channel>";
  for (int i = 0; i < 100'000; ++i) xml += "<item><guid>" + std::to_string(i) + "</guid></item>";
  xml += "</channel></rss>";
  Feed feed = parse_feed(xml, FEED_URL);
  EXPECT_EQ(feed.items.size(), MAX_FEED_ITEMS);
  // What was kept and what was counted must add up to the 100,000 items written.
  EXPECT_EQ(feed.beyond_limit, 100'000 - MAX_FEED_ITEMS);

  // The b elements are not closed, so each opens one level deeper. Code that recursed once per
  // level could run out of stack here.
  std::string deep = "<rss version=\"2.0\"><channel><item><guid>d</guid><title>";
  for (int i = 0; i < 100'000; ++i) deep += "<b>";
  EXPECT_NO_THROW(parse_feed(deep, FEED_URL));  // recovered or refused, never a crash
}

TEST(FeedDate, FormsSeenInTheWild) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  // Rows giving T0 write one instant in different ways: 05:04:05 EST plus 5 hours and 02:04:05 pst
  // plus 8 hours are both 10:04:05 UTC. A missing zone counts as UTC, the year 27 as 2027, and
  // missing seconds as 0, hence T0 - 5. A bare date means midnight, 36,245 seconds before T0.
  // Impossible values such as 30 February or hour 25 give no date; they do not roll over into the
  // next day.
  const std::vector<Case> cases = {
      {"Sun, 03 Jan 2027 10:04:05 GMT", T0},
      {"Sun, 3 Jan 2027 10:04:05 +0000", T0},
      {"03 Jan 2027 10:04:05 Z", T0},
      {"Sunday, 03 January 2027 05:04:05 EST", T0},
      {"Sun, 03 Jan 27 10:04:05 UT", T0},
      {"Sun, 03 Jan 2027 10:04 GMT", T0 - 5},
      {"Sun, 03 Jan 2027 11:04:05 +01:00", T0},
      {"sun, 03 jan 2027 02:04:05 pst", T0},
      {"Sun 03 Jan 2027 10:04:05", T0},
      {"Jan 03 2027 10:04:05 GMT", T0},
      {"2027-01-03T10:04:05Z", T0},
      {"2027-01-03T10:04:05.250Z", T0},
      {"2027-01-03 10:04:05", T0},
      {"2027-01-03T12:04:05+02:00", T0},
      {"2027-01-03T05:04:05-0500", T0},
      {"2027-01-03", T0 - (10 * 3600 + 4 * 60 + 5)},
      {"  2027-01-03T10:04:05Z\n", T0},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2027-02-30T10:00:00Z", std::nullopt},
      {"Sun, 32 Jan 2027 10:04:05 GMT", std::nullopt},
      {"2027-01-03T25:00:00Z", std::nullopt},
      {"Sun, 03 Foo 2027 10:04:05 GMT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_feed_date(c.text), c.seconds) << c.text;
  // The way back from seconds to text, checked against the same instant.
  EXPECT_EQ(rfc3339_utc(T0), "2027-01-03T10:04:05Z");
}

}  // namespace
}  // namespace moorlet
