// The feeds room through the dispatcher: subscribing by a site's address
// against fixture sites (acquire/fetch_lab.h) until the items are found by
// search, the choice among a site's feeds, settings and unsubscribing, the
// OPML round trip, and the feed of saved pages read by an independent XML
// parser (Python's xml.etree).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquire/fetch_lab.h"
#include "base/timestamp.h"
#include "base/url_codec.h"
#include "storage/feeds.h"
#include "storage/settings.h"
#include "support/temp_dir.h"
#include "web/feeds/feed_check_job.h"
#include "web/jobs/job_runner.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Items are written from the highest number down: for 3 items the order is Post 3, Post 2, Post 1.
// The title goes in as it is, so a caller must pass text already escaped for XML.
std::string rss(const std::string& title, int items) {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title>";
  for (int i = items; i >= 1; --i) {
    std::string n = std::to_string(i);
    xml += "<item><title>Post " + n + "</title><link>http://example.com/post/" + n + "</link></item>";
  }
  return xml + "</channel></rss>";
}

class FeedsPage : public LibraryTest {
 protected:
  void SetUp() override {
    std::string why;
    sites_ = SiteLab::open(why);
    // Without the fixture sites the test is skipped, with the reason given by open. The macro
    // returns from SetUp, so the lines below may count on sites_ being set, and the test body does
    // not run.
    if (!sites_) GTEST_SKIP() << why;
    set_setting("semantic_search", "0");
    // Fetching and name resolution both go through the lab, so the example.com addresses in these
    // tests reach the fixture sites instead of the network.
    context_.page_fetch = lab_fetch;
    context_.feed_resolve = lab_resolve;
  }
  // Members are destroyed after this body has run, so a job still fetching finds sites_ alive
  // until it has ended.
  ~FeedsPage() override { wait_for_jobs(); }

  // Routes are keyed by site, a space and the path. The handlers run after this function has
  // returned, so they hold copies of home and n. A test may call this again to put another home
  // page in place.
  void serve_blog(const std::string& home) {
    std::map<std::string, FixtureServer::Handler> routes;
    routes[std::string(SITE_A) + " /"] = [home](const FixtureRequest&) {
      return http_reply("200 OK", home, {"Content-Type: text/html"});
    };
    routes[std::string(SITE_A) + " /feed.xml"] = [](const FixtureRequest&) {
      // The escaped tags become real markup once the XML is read: the title then is "Lab
      // <script>alert(1)</script> blog". The feed list must show it as "Lab blog".
      return http_reply("200 OK", rss("Lab &lt;script&gt;alert(1)&lt;/script&gt; blog", 3),
                        {"Content-Type: application/rss+xml"});
    };
    for (int i = 1; i <= 3; ++i) {
      std::string n = std::to_string(i);
      routes[std::string(SITE_A) + " /post/" + n] = [n](const FixtureRequest&) {
        // The number is joined to the word before it, as in "number2", while "zanzibar" stands
        // alone in all three articles, so one search word finds them all.
        return http_reply("200 OK", html_page("Post " + n, "", "<p>zanzibar article number" + n + "</p>"),
                          {"Content-Type: text/html"});
      };
    }
    sites_->serve(std::move(routes));
  }

  // Subscribes through the add form and waits for the first check.
  void subscribe(const std::string& address, const std::string& tags = "blog") {
    // The address is encoded here but the tags are not, so a caller must pass tags that are
    // already fit for a form body.
    Response r = post("/feeds/add", "address=" + percent_encode(address) + "&tags=" + tags + "&interval=hourly");
    // A redirect to a job page shows that the subscription was taken and its first check started.
    // A failed assertion leaves this helper but not the calling test, whose own checks still run.
    ASSERT_TRUE(location(r).starts_with("/jobs/")) << location(r) << content(r);
    wait_for_jobs();
  }

  std::unique_ptr<SiteLab> sites_;
};

const std::string ONE_FEED =
    "<html><head><title>Lab</title><link rel=\"alternate\" type=\"application/rss+xml\" "
    "href=\"/feed.xml\"></head><body>home</body></html>";

TEST_F(FeedsPage, SubscribingToASiteSavesItsItemsForSearch) {
  serve_blog(ONE_FEED);
  subscribe("http://example.com/");
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 3);
  EXPECT_TRUE(contains(content(get("/", "q=zanzibar")), "Post 2"));
  // The feed links to the post over http, but the page is looked up under its https address, the
  // form it is saved in. If there is no such row, at(0) throws and the test fails here.
  const int64_t page = std::stoll(column("SELECT id FROM pages WHERE url = 'https://example.com/post/2'").at(0));
  EXPECT_EQ(tags_of(page), std::vector<std::string>{"blog"});

  const std::string list = content(get("/feeds"));
  EXPECT_TRUE(contains(list, ">Lab blog</a>")) << list;  // the script in the feed's title is no text
  EXPECT_FALSE(contains(list, "alert"));
  EXPECT_TRUE(contains(list, "3 new items saved"));
  EXPECT_TRUE(contains(list, "hourly"));

  // A feed's address typed without a scheme, of a site without HTTPS, is
  // followed over plain HTTP.
  Response typed = post("/feeds/add", "address=" + percent_encode("example.com/feed.xml"));
  EXPECT_TRUE(contains(content(typed), "Already subscribed: http://example.com/feed.xml")) << content(typed);

  // Subscribing again changes nothing.
  Response again = post("/feeds/add", "address=" + percent_encode("http://example.com/feed.xml"));
  EXPECT_TRUE(contains(content(again), "Already subscribed")) << content(again);
}

TEST_F(FeedsPage, SeveralFeedsOfferAChoiceAndPagesWithoutOneSaySo) {
  // The attributes are left unquoted on purpose of the markup, which HTML allows. The title reads
  // "Posts <b>" once parsed, so the choice page has to escape it again to show "Posts &lt;b&gt;".
  serve_blog(
      "<html><head><link rel=alternate type=application/rss+xml title='Posts &lt;b&gt;' href=/feed.xml>"
      "<link rel=alternate type=application/atom+xml title=Comments href=/comments.xml></head></html>");
  Response pick = post("/feeds/add", "address=example.com&tags=x");  // the lab offers no HTTPS
  const std::string html = content(pick);
  EXPECT_TRUE(contains(html, "value=\"http://example.com/feed.xml\"")) << html;
  EXPECT_TRUE(contains(html, "value=\"http://example.com/comments.xml\""));
  EXPECT_TRUE(contains(html, "Posts &lt;b&gt;"));
  // Offering the choice stores nothing: a subscription is made when one of the feeds is picked.
  EXPECT_EQ(count("SELECT count(*) FROM feeds"), 0);

  // The home page now names no feed, so the same address that offered two feeds before has to give
  // a message instead.
  serve_blog("<html><head><title>none</title></head><body>no feeds</body></html>");
  EXPECT_TRUE(contains(content(post("/feeds/add", "address=http://example.com/")), "No feed found"));
  EXPECT_TRUE(contains(content(post("/feeds/add", "address=ftp://example.com/")), "only http and https"));
  EXPECT_TRUE(contains(content(post("/feeds/add", "address=http://localhost/")), "Error:"));
  const std::string missing = content(post("/feeds/add", "address=http://example.com/missing.xml"));
  EXPECT_TRUE(contains(missing, "<p>Error: http://example.com/missing.xml answered 404.</p>")) << missing;
  // None of the refused or failed attempts above may leave a subscription behind.
  EXPECT_EQ(count("SELECT count(*) FROM feeds"), 0);
}

TEST_F(FeedsPage, SettingsAndUnsubscribingKeepSavedPages) {
  serve_blog(ONE_FEED);
  subscribe("http://example.com/feed.xml");
  const std::string id = column("SELECT id FROM feeds").at(0);
  // The tags decode to "a, B" and are stored in lower case as "a, b". The form has no field for
  // saving items, as a browser sends nothing for an unticked box, and that absence must turn
  // save_items off.
  Response saved = post("/feeds/edit/" + id, "title=Mine&tags=a%2C+B&interval=off");
  EXPECT_EQ(location(saved), "/feeds");
  PooledConnection db = get_db();
  FeedSubscription feed = *load_feed(*db, std::stoll(id));
  EXPECT_EQ(feed.title, "Mine");
  EXPECT_EQ(feed.tags, "a, b");
  EXPECT_FALSE(feed.save_items);
  EXPECT_EQ(feed.check_interval, "off");
  // With checks turned off there is no next time, so the one set by the hourly subscription has to
  // be cleared.
  EXPECT_EQ(feed.next_check, "");
  EXPECT_TRUE(contains(content(get("/feeds/edit/" + id)), "3 saved"));

  EXPECT_TRUE(contains(content(post("/feeds/delete/" + id)), "The pages saved from it stay"));
  EXPECT_EQ(count("SELECT count(*) FROM feeds"), 0);
  // The feed's record of its items goes with the feed, while the three pages made from those items
  // stay in the library.
  EXPECT_EQ(count("SELECT count(*) FROM feed_items"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 3);
  EXPECT_EQ(get("/feeds/edit/" + id).status, 404);
}

TEST_F(FeedsPage, ScheduledChecksStartForDueFeedsOnly) {
  serve_blog(ONE_FEED);
  {
    // The rows are written straight to storage, so no first check runs as it would after the add
    // form. The commit lets other connections see them, and the scope gives this one up before the
    // checks start.
    PooledConnection db = get_db();
    FeedSubscription due;
    due.url = "http://example.com/feed.xml";
    due.check_interval = "daily";
    due.next_check = "2020-01-01T00:00:00";  // fell due while the program was not running
    add_feed(*db, due);
    FeedSubscription later = due;
    later.url = "http://example.com/later.xml";
    later.next_check = "2999-01-01T00:00:00";
    add_feed(*db, later);
    // This copy keeps the past next_check of the due feed, so the interval "off" alone must hold
    // it back.
    FeedSubscription off = due;
    off.url = "http://example.com/off.xml";
    off.check_interval = "off";
    add_feed(*db, off);
    db->commit();
  }
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(start_due_feed_checks(context_, now));
  wait_for_jobs();
  EXPECT_EQ(column("SELECT url FROM feeds WHERE checked != ''"),
            std::vector<std::string>{"http://example.com/feed.xml"});
  // Timestamps are compared as text, which follows time order because they run from year to second
  // in fixed widths. A daily feed is next due about 24 hours on; asking for more than 23 leaves
  // room for rounding.
  EXPECT_GT(column("SELECT next_check FROM feeds WHERE url = 'http://example.com/feed.xml'").at(0),
            local_timestamp(now + std::chrono::hours(23)));
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 3);
  // The same moment is passed again, so the answer changes because the first check moved
  // next_check on, not because time went by.
  EXPECT_FALSE(start_due_feed_checks(context_, now));  // nothing is due any more
}

TEST_F(FeedsPage, OpmlExportImportsBackTheSameList) {
  {
    PooledConnection db = get_db();
    FeedSubscription a;
    a.url = "http://example.com/a.xml";
    // The ampersand and angle brackets have to be escaped in the export and come back unchanged
    // from the import.
    a.title = "A & <friends>";
    a.tags = "news, tech";
    add_feed(*db, a);
    // This feed has neither title nor tags, so the round trip must leave both empty and not fill
    // in, say, the address as a title.
    FeedSubscription b;
    b.url = "http://other.example/b.xml";
    add_feed(*db, b);
    db->commit();
  }
  Response exported = get("/feeds/export.opml");
  EXPECT_TRUE(exported.content_type.starts_with("text/x-opml"));
  {
    // The list is emptied so that the import has to build both rows from the exported text alone.
    PooledConnection db = get_db();
    db->exec("DELETE FROM feeds");
    db->commit();
  }
  serve_blog(ONE_FEED);  // the first checks find nothing at these addresses
  Response imported = post("/feeds/import", "opml_text=" + percent_encode(exported.body));
  EXPECT_TRUE(location(imported).starts_with("/jobs/")) << content(imported);
  wait_for_jobs();
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || tags FROM feeds ORDER BY url"),
            (std::vector<std::string>{"http://example.com/a.xml|A & <friends>|news, tech",
                                      "http://other.example/b.xml||"}));
  Response again = post("/feeds/import", "opml_text=" + percent_encode(exported.body));
  EXPECT_TRUE(contains(content(again), "Imported 0 feeds, 2 already subscribed.")) << content(again);
  EXPECT_TRUE(contains(content(post("/feeds/import", "opml_text=%3Chtml%3E")), "Error: Not an OPML file"));

  // Feeds passed over are told of also when others are imported and checked.
  const std::string mixed =
      "<opml version=\"2.0\"><body><outline xmlUrl=\"http://example.com/a.xml\"/>"
      "<outline xmlUrl=\"http://third.example/c.xml\"/><outline xmlUrl=\"javascript:alert(1)\"/></body></opml>";
  // One address of each sort: a.xml is subscribed already, c.xml is new and the javascript address
  // is refused, hence the counts 1, 1 and 1. The answer is a page with a link to the job, since a
  // plain redirect to the job, as above, would drop the count of feeds passed over.
  const std::string told = content(post("/feeds/import", "opml_text=" + percent_encode(mixed)));
  EXPECT_TRUE(contains(told, "Imported 1 feeds, 1 already subscribed, 1 passed over (not an http or https address).")) << told;
  EXPECT_TRUE(contains(told, "<a href=\"/jobs/")) << told;
  wait_for_jobs();
}

// Runs Python's xml.etree over `xml` and gives one line per entry:
// "title|link|categories|content|summary", after a first line with the
// feed's title.
std::string read_with_python(const std::string& xml) {
  // The folder has to outlive the Python run; it removes itself when the function returns.
  TempDir dir;
  const std::string file = dir.file("feed.atom");
  // The unnamed stream is closed at the end of this statement, so the whole feed is on disk before
  // Python opens it.
  std::ofstream(file, std::ios::binary) << xml;
  // The assertions cover elements a feed or entry must have. A missing content or summary prints
  // as nothing, but one that is present and empty has no text in Python and makes the join fail,
  // so an empty field in the expected lines means the element was left out.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "A='{http://www.w3.org/2005/Atom}'\n"
      "r=E.parse(sys.argv[1]).getroot()\n"
      "assert r.tag==A+'feed'\n"
      "for n in ('id','title','updated'): assert r.find(A+n) is not None\n"
      "print(r.find(A+'title').text)\n"
      "for e in r.findall(A+'entry'):\n"
      "  assert e.find(A+'id').text and e.find(A+'updated').text\n"
      "  t=lambda n: (e.find(A+n).text if e.find(A+n) is not None else '')\n"
      "  print('|'.join([t('title'), e.find(A+'link').get('href'), ','.join(c.get('term') for c in "
      "e.findall(A+'category')), t('content'), t('summary')]))\n";
  const std::string script_file = dir.file("read.py");
  std::ofstream(script_file) << script;
  std::string out;
  // Error output is joined to the normal output, so a parse error or failed assertion ends up in
  // the returned text and shows in the failed comparison.
  FILE* pipe = popen(("/usr/bin/python3 " + script_file + " " + file + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "<no python>";
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

using SavedFeed = LibraryTest;

TEST_F(SavedFeed, IsAtomWithoutPrivatePages) {
  // The character \x01 may not appear in XML 1.0 even when escaped, so the feed has to drop it.
  // The expected text therefore ends in "& " with nothing after the space.
  add_page("https://a.example/1", "First & <one>", "note with <b> & \x01", "news, tech");
  // The tag "private" keeps the page out although it also carries "news", both in the full feed
  // and in the one for that tag.
  add_page("https://a.example/secret", "Secret", "", "private, news");
  add_page("https://a.example/3", "Third", "", "");
  Response all = get("/feed.atom");
  EXPECT_EQ(all.content_type, "application/atom+xml; charset=utf-8");
  // The page added last comes first. Its empty fields give "|||" after the link: no categories,
  // content or summary.
  EXPECT_EQ(read_with_python(all.body),
            "moorlet: saved pages\n"
            "Third|https://a.example/3|||\n"
            "First & <one>|https://a.example/1|news,tech|note with <b> & |\n");
  // The tag is asked for as "News" but matches "news", and the feed's title shows the lower-case
  // form.
  EXPECT_EQ(read_with_python(get("/feed.atom", "tag=News").body),
            "moorlet: saved pages tagged news\n"
            "First & <one>|https://a.example/1|news,tech|note with <b> & |\n");

  // The page is cut at the end of its head, since feed readers look for the alternate link there
  // and one in the body would not count.
  const std::string search = get("/").body;
  const std::string head = search.substr(0, search.find("</head>"));
  EXPECT_TRUE(contains(head, "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Saved pages\" "
                             "href=\"/feed.atom\">"));
  EXPECT_TRUE(contains(get("/subscriptions").body, "href=\"/feeds\""));
  EXPECT_TRUE(contains(get("/add").body, "href=\"/feeds\""));
}

}  // namespace
}  // namespace moorlet::testing
