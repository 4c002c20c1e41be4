// Feed checks against fixture sites (fetch_lab.h): new items saved once
// each, the conditional request and its 304, the first check's limit, the
// fall-back to the feed's own text, a site that asks to wait, and documents
// that are no feed.
#include "acquire/feed_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "acquire/fetch_lab.h"
#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/feeds.h"
#include "storage/saved_pages.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "support/temp_database.h"

namespace moorlet::testing {
namespace {

const std::string FEED_URL = "http://example.com/feed.xml";

// An RSS 2.0 feed of items 1..n (newest first), each linking to /post/{i}.
std::string rss(int first, int last, bool with_content = true) {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                    "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Lab blog</title>"
                    "<link>http://example.com/</link>";
  for (int i = last; i >= first; --i) {
    std::string n = std::to_string(i);
    xml += "<item><title>Post " + n + "</title><link>/post/" + n + "</link><guid isPermaLink=\"false\">g" + n +
           "</guid><pubDate>Sun, 03 Jan 2027 " + (i < 10 ? "0" : "") + n + ":00:00 GMT</pubDate>";
    if (with_content) xml += "<content:encoded>&lt;p&gt;Feed text of post " + n + "&lt;/p&gt;</content:encoded>";
    xml += "</item>";
  }
  return xml + "</channel></rss>";
}

class FeedCheckTest : public LabSuite {
 protected:
  void SetUp() override {
    LabSuite::SetUp();
    if (IsSkipped()) return;
    db_ = std::make_unique<TempDatabase>();
    set_setting("semantic_search", "0");
  }
  void TearDown() override {
    db_.reset();
    LabSuite::TearDown();
  }

  int64_t subscribe(std::string interval = "daily", std::string tags = "blog") {
    FeedSubscription feed;
    feed.url = FEED_URL;
    feed.tags = tags;
    feed.check_interval = interval;
    PooledConnection db = get_db();
    int64_t id = add_feed(*db, feed).first;
    db->commit();
    return id;
  }

  FeedCheckSetup setup() {
    FeedCheckSetup s;
    s.resolve = lab_resolve;
    s.fetch = lab_fetch;
    return s;
  }

  // Serves the feed from `feed` (a changing text) with ETag "v{version}",
  // answering 304 to a request that sends the current one back, and a page
  // for every /post/N.
  std::unique_ptr<FixtureServer> blog(const std::string* feed, const int* version) {
    std::map<std::string, FixtureServer::Handler> routes;
    routes[std::string(SITE_A) + " /feed.xml"] = [feed, version](const FixtureRequest& r) {
      std::string etag = "\"v" + std::to_string(*version) + "\"";
      auto sent = r.headers.find("if-none-match");
      if (sent != r.headers.end() && sent->second == etag) {
        return http_reply("304 Not Modified", "", {"ETag: " + etag});
      }
      return http_reply("200 OK", *feed, {"Content-Type: text/html", "ETag: " + etag});
    };
    for (int i = 1; i <= 30; ++i) {
      std::string path = "/post/" + std::to_string(i);
      routes[std::string(SITE_A) + " " + path] =
          fixed(http_reply("200 OK", html_page("Page " + std::to_string(i), "", "<p>Full page text " + path + "</p>"),
                           {"Content-Type: text/html"}));
    }
    return serve(std::move(routes));
  }

  static std::vector<std::string> saved_urls() {
    PooledConnection db = get_db();
    Statement s = db->prepare("SELECT url FROM pages ORDER BY url");
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }

  static int count_requests(FixtureServer& server, std::string_view prefix) {
    int n = 0;
    for (const FixtureRequest& r : server.requests()) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }

  std::unique_ptr<TempDatabase> db_;
};

TEST_F(FeedCheckTest, OnlyNewItemsAreSavedAndAnUnchangedFeedCostsA304) {
  std::string feed = rss(1, 3);
  int version = 1;
  auto server = blog(&feed, &version);
  int64_t id = subscribe();
  // Post 3 was saved by hand before: it keeps its note and text.
  {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body, note) VALUES ('https://example.com/post/3', 'Mine', 'mine', "
                "'my note')")
        .run();
    set_page_tags(db->last_insert_rowid(), "mine", *db);
    db->commit();
  }

  FeedCheckResult first = check_feed(id, setup());
  EXPECT_EQ(first.saved, 2) << first.result;
  EXPECT_EQ(first.known, 1);
  EXPECT_EQ(first.result, "2 new items saved (1 saved already)");
  EXPECT_EQ(saved_urls(), (std::vector<std::string>{"https://example.com/post/1", "https://example.com/post/2",
                                                    "https://example.com/post/3"}));
  {
    PooledConnection db = get_db();
    std::optional<int64_t> page = page_id_of("https://example.com/post/2", *db);
    ASSERT_TRUE(page);
    EXPECT_EQ(get_page_tags(*page, *db), std::vector<std::string>{"blog"});
    std::optional<int64_t> mine = page_id_of("https://example.com/post/3", *db);
    EXPECT_EQ(get_page_tags(*mine, *db), (std::vector<std::string>{"blog", "mine"}));
    Statement kept = db->prepare("SELECT title, note FROM pages WHERE id = ?");
    kept.bind(1, *mine);
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.text(0) + "|" + kept.text(1), "Mine|my note");
    FeedSubscription stored = *load_feed(*db, id);
    EXPECT_EQ(stored.title, "Lab blog");
    EXPECT_EQ(stored.etag, "\"v1\"");
    EXPECT_EQ(stored.items_saved, 2);
    EXPECT_GT(stored.next_check, stored.checked);
  }

  FeedCheckResult unchanged = check_feed(id, setup());
  EXPECT_TRUE(unchanged.not_modified);
  EXPECT_EQ(unchanged.result, "Not modified");
  EXPECT_EQ(count_requests(*server, "/post/"), 2);

  feed = rss(1, 5);
  version = 2;
  FeedCheckResult grown = check_feed(id, setup());
  EXPECT_EQ(grown.saved, 2) << grown.result;
  EXPECT_EQ(count_requests(*server, "/post/"), 4);  // only the two new pages were requested
  EXPECT_EQ(saved_urls().size(), 5u);
  PooledConnection db = get_db();
  EXPECT_EQ(load_feed(*db, id)->items_saved, 4);
}

TEST_F(FeedCheckTest, FirstCheckKeepsTheNewestAndFallsBackToTheFeedText) {
  std::string feed = rss(1, 25);
  int version = 1;
  auto server = blog(&feed, &version);
  int64_t id = subscribe();
  FeedCheckSetup s = setup();
  // A first check that cannot reach the site reads nothing; the limit
  // applies to the first check that does.
  FeedCheckSetup offline = setup();
  offline.resolve = [](const std::string&, int) { return std::vector<IpAddress>{}; };
  EXPECT_TRUE(check_feed(id, offline).unread);
  // The page of post 25 fails, so it is saved from the feed's text.
  std::atomic<int> fetches = 0;
  s.fetch = [&](std::string_view url) -> FetchedPage {
    ++fetches;
    if (url.ends_with("/post/25")) throw HttpError(500, "500 Server Error for url: " + std::string(url));
    return lab_fetch(url);
  };
  FeedCheckResult result = check_feed(id, s);
  EXPECT_EQ(fetches.load(), 20);
  EXPECT_EQ(result.saved, 19);
  EXPECT_EQ(result.from_feed, 1);
  EXPECT_EQ(result.skipped, 5);
  EXPECT_EQ(result.result, "20 new items saved (1 from the feed's own text, 5 skipped)");
  std::vector<std::string> urls = saved_urls();
  EXPECT_EQ(urls.size(), 20u);
  EXPECT_EQ(std::count(urls.begin(), urls.end(), "https://example.com/post/5"), 0);  // older: skipped
  PooledConnection db = get_db();
  Statement page = db->prepare("SELECT title, body FROM pages WHERE url = 'https://example.com/post/25'");
  ASSERT_TRUE(page.step());
  EXPECT_EQ(page.text(0), "Post 25");
  EXPECT_EQ(page.text(1), "Feed text of post 25");
  std::unordered_map<std::string, int64_t> counts = feed_item_counts(*db, id);
  EXPECT_EQ(counts["saved"], 19);
  EXPECT_EQ(counts["from-feed"], 1);
  EXPECT_EQ(counts["skipped"], 5);
}

TEST_F(FeedCheckTest, AnItemThatCannotBeSavedIsTriedAgainLater) {
  std::string feed = rss(1, 1, false);
  int version = 1;
  auto server = blog(&feed, &version);
  int64_t id = subscribe();
  FeedCheckSetup s = setup();
  s.fetch = [](std::string_view url) -> FetchedPage { throw ConnectionFailure("down: " + std::string(url)); };
  for (int attempt = 1; attempt <= ITEM_ATTEMPTS + 1; ++attempt) {
    version = attempt;  // a new ETag each time, so the feed is read again
    FeedCheckResult result = check_feed(id, s);
    EXPECT_EQ(result.failed, attempt <= ITEM_ATTEMPTS ? 1 : 0) << attempt;
  }
  EXPECT_TRUE(saved_urls().empty());
}

TEST_F(FeedCheckTest, RefusalsAndWaitsAreTheCheckResult) {
  std::map<std::string, FixtureServer::Handler> routes = {
      {std::string(SITE_A) + " /busy.xml",
       fixed(http_reply("503 Service Unavailable", "", {"Retry-After: 259200"}))},
      {std::string(SITE_A) + " /page.html",
       fixed(http_reply("200 OK",
                        "<!DOCTYPE html><html><head><link rel=alternate type=application/atom+xml "
                        "href=/atom.xml title=Atom></head><body>hi</body></html>",
                        {"Content-Type: text/html"}))},
  };
  auto server = serve(routes);
  PooledConnection db = get_db();
  FeedSubscription busy;
  busy.url = "http://example.com/busy.xml";
  busy.check_interval = "hourly";
  int64_t busy_id = add_feed(*db, busy).first;
  FeedSubscription page;
  page.url = "http://example.com/page.html";
  int64_t page_id = add_feed(*db, page).first;
  db->commit();

  FeedCheckResult waited = check_feed(busy_id, setup());
  EXPECT_TRUE(waited.result.starts_with("The site asked to wait (503); next check after ")) << waited.result;
  std::string in_two_days = local_timestamp(std::chrono::system_clock::now() + std::chrono::hours(48));
  EXPECT_GT(load_feed(*db, busy_id)->next_check, in_two_days);

  EXPECT_EQ(check_feed(page_id, setup()).result, "Not a feed: the document is <html>");

  // In a run over several feeds, the host's other feeds wait too.
  FeedSubscription sibling;
  sibling.url = "http://example.com/sibling.xml";
  int64_t sibling_id = add_feed(*db, sibling).first;
  db->commit();
  FeedCheckSetup one_at_a_time = setup();
  one_at_a_time.limits = {1, 1};
  const int64_t ids[] = {busy_id, sibling_id};
  std::vector<std::string> results;
  check_feeds(ids, one_at_a_time, [&](std::size_t, const FeedCheckResult& r) { results.push_back(r.result); });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].starts_with("Not requested: the site asked to wait; next check after ")) << results[1];
  int sibling_requests = 0;
  for (const FixtureRequest& r : server->requests()) sibling_requests += r.path == "/sibling.xml" ? 1 : 0;
  EXPECT_EQ(sibling_requests, 0);
  EXPECT_GT(load_feed(*db, sibling_id)->next_check, in_two_days);
  FeedProbe probe = probe_feed_address("http://example.com/page.html", lab_resolve);
  EXPECT_FALSE(probe.feed);
  ASSERT_EQ(probe.links.size(), 1u);
  EXPECT_EQ(probe.links[0].url, "http://example.com/atom.xml");
  EXPECT_TRUE(saved_urls().empty());
}

TEST(RetryAfter, SecondsAndDates) {
  const int64_t now = 1798970645;  // Sun, 03 Jan 2027 10:04:05 GMT
  EXPECT_EQ(retry_after_seconds("120", now), std::chrono::seconds(120));
  EXPECT_EQ(retry_after_seconds(" 0 ", now), std::chrono::seconds(0));
  EXPECT_EQ(retry_after_seconds("Sun, 03 Jan 2027 11:04:05 GMT", now), std::chrono::seconds(3600));
  EXPECT_EQ(retry_after_seconds("Sun, 03 Jan 2027 09:00:00 GMT", now), std::chrono::seconds(0));
  EXPECT_EQ(retry_after_seconds("99999999999", now), MAX_RETRY_AFTER);
  EXPECT_EQ(retry_after_seconds("soon", now), std::nullopt);
  EXPECT_EQ(retry_after_seconds("", now), std::nullopt);
}

}  // namespace
}  // namespace moorlet::testing
