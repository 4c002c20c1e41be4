// The documents around feeds: discovery of a site's feeds in its HTML, OPML
// reading and writing, and the Atom writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquire/atom_writer.h"
#include "acquire/feed_discovery.h"
#include "acquire/feed_parse.h"
#include "acquire/opml.h"
#include "base/errors.h"

namespace moorlet {
namespace {

// Hands small documents to the feed finder, the OPML reader and writer and the Atom writer, and
// compares the results with exact values. Two tests are round trips: the output of write_opml goes
// straight into parse_opml and that of write_atom_feed into parse_feed, so each pair must agree on
// escaping and on empty fields. The tests share no state and can run in any order.
TEST(FeedDiscovery, FindsAlternateFeedsOnly) {
  std::string html = R"X(<html><head>
<link rel="alternate" type="application/rss+xml" title=" Posts " href="/feed.xml">
<link rel="Alternate home" type="Application/Atom+XML" href="https://blog.example/atom">
<link rel="alternate" type="application/rss+xml" href="/feed.xml">
<link rel="alternate" type="text/html" href="/fr/">
<link rel="stylesheet" type="application/rss+xml" href="/style">
<link rel="alternate" type="application/rss+xml" href="javascript:alert(1)">
</head><body><link rel="alternate" type="application/rdf+xml" href="rdf"></body></html>)X";
  // Seven links go in and three come out. The second /feed.xml is a repeat, text/html is no feed
  // type, the stylesheet is no alternate, and javascript: is no web address. The page address has
  // a directory so that resolution shows: "rdf" becomes /dir/rdf, while "/feed.xml" goes to the
  // site's root.
  std::vector<FeedLink> links = find_feed_links(html, "https://blog.example/dir/page");
  std::vector<FeedLink> expected = {
      {"https://blog.example/feed.xml", "Posts", "application/rss+xml"},
      {"https://blog.example/atom", "", "application/atom+xml"},
      {"https://blog.example/dir/rdf", "", "application/rdf+xml"},
  };
  EXPECT_EQ(links, expected);

  // A base element takes over from the page address, so a.xml lands under cdn.example/x/. The
  // unquoted attributes and the unclosed head must not hide the link.
  std::vector<FeedLink> based = find_feed_links(
      R"(<head><base href="https://cdn.example/x/"><link rel=alternate type=application/atom+xml href=a.xml>)",
      "https://blog.example/");
  ASSERT_EQ(based.size(), 1u);
  EXPECT_EQ(based[0].url, "https://cdn.example/x/a.xml");
  EXPECT_TRUE(find_feed_links("<p>no feeds</p>", "https://blog.example/").empty());
}

TEST(Opml, RoundTripKeepsFeedsAndFolders) {
  std::vector<OpmlFeed> feeds = {
      {"https://a.example/feed", "A & \"quoted\" <feed>", "https://a.example/", "news"},
      {"https://b.example/rss?x=1&y=2", "", "", ""},
      {"https://c.example/atom", "C\x01 title", "", "tech,c++"},
  };
  std::string file = write_opml("My feeds", feeds);
  OpmlList back = parse_opml(file);
  ASSERT_EQ(back.feeds.size(), 3u);
  EXPECT_EQ(back.feeds[0], feeds[0]);
  EXPECT_EQ(back.feeds[1], feeds[1]);
  EXPECT_EQ(back.feeds[2].title, "C title");  // XML cannot carry the control character
  EXPECT_EQ(back.feeds[2].category, "tech,c++");
}

TEST(Opml, ReadsNestingLimitsAndRefusals) {
  OpmlList list = parse_opml(R"(<?xml version="1.0"?><opml version="1.0"><head/><body>
<outline text="Tech"><outline text="C++"><outline type="rss" text="Deep" xmlUrl="https://deep.example/f"/></outline>
<outline text="Shallow" xmlUrl="https://shallow.example/f" htmlUrl="javascript:x"/></outline>
<outline text="dup" xmlUrl="https://shallow.example/f"/>
<outline text="bad" xmlUrl="file:///etc/passwd"/>
</body></opml>)");
  // Four outlines carry an xmlUrl and each is accounted for: two kept, one repeated, one unusable.
  // A category is the texts of the enclosing folders joined by commas, so Deep gets "Tech,C++".
  ASSERT_EQ(list.feeds.size(), 2u);
  EXPECT_EQ(list.feeds[0].url, "https://deep.example/f");  // document order
  EXPECT_EQ(list.feeds[0].category, "Tech,C++");
  EXPECT_EQ(list.feeds[1].url, "https://shallow.example/f");
  EXPECT_EQ(list.feeds[1].category, "Tech");
  // A javascript: site address is blanked, but the feed itself stays.
  EXPECT_EQ(list.feeds[1].site, "");
  EXPECT_EQ(list.repeated, 1u);
  EXPECT_EQ(list.unusable, 1u);

  std::string big = "<opml><body>";
  for (int i = 0; i < 10'000; ++i) {
    big += "<outline text=\"f" + std::to_string(i % 10) + "\">";
    big += "<outline xmlUrl=\"https://f.example/" + std::to_string(i) + "\"/></outline>";
  }
  // The loop wrote 10,000 feeds, each in a folder closed again at once, so this one is number
  // 10,001. It must be counted in beyond_limit, not stored.
  big += "<outline xmlUrl=\"https://f.example/extra\"/></body></opml>";
  OpmlList many = parse_opml(big);
  EXPECT_EQ(many.feeds.size(), MAX_OPML_FEEDS);
  EXPECT_EQ(many.beyond_limit, 1u);

  EXPECT_THROW(parse_opml("<rss/>"), InvalidValue);
  EXPECT_THROW(parse_opml("<html><body>x"), InvalidValue);
}

TEST(AtomWriter, WritesAFeedTheReaderReadsBack) {
  AtomHead head{"urn:moorlet:saved", "Saved <pages>", "", "", "Moorlet", 1798970645};
  std::vector<AtomEntry> entries = {
      {"https://a.example/1", "One & <two>", "https://a.example/1", 1798970645, {"news", "a&b"}, "a note",
       "a summary"},
      {"https://a.example/2", "", "https://a.example/2", 0, {}, "", "bad \x02 byte \xff"},
  };
  std::string xml = write_atom_feed(head, entries);
  Feed feed = parse_feed(xml, "http://127.0.0.1:8080/feed.atom");
  EXPECT_EQ(feed.format, "Atom 1.0");
  EXPECT_EQ(feed.title, "Saved <pages>");
  ASSERT_EQ(feed.items.size(), 2u);
  EXPECT_EQ(feed.items[0].title, "One & <two>");
  EXPECT_EQ(feed.items[0].link, "https://a.example/1");
  EXPECT_EQ(feed.items[0].published, 1798970645);
  // The entry was written with an empty title and reads back with its address as the title.
  EXPECT_EQ(feed.items[1].title, "https://a.example/2");
  EXPECT_EQ(item_text(feed.items[1]), "bad byte \xEF\xBF\xBD");
}

}  // namespace
}  // namespace moorlet
