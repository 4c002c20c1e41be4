// Feed checks on the slow test sites of delayed_sites.h (each answer waits
// 100 ms; nothing leaves the namespaces this process creates):
//  1. 100 subscribed feeds on 10 hosts, none changed: each request carries
//     the ETag of the last answer and the sites answer 304. The check runs
//     as the feed check job started through the real HTTP front end (POST
//     "/feeds/checkall") while a browser keeps asking for the search page.
//     Goals: under 5 s, GET "/" p99 under 100 ms meanwhile.
//  2. One new feed whose 20 items link to 20 pages on the 10 hosts: the
//     first check saves all 20. Goal: within 1.3x of the fetch floor of
//     those pages (20 fetches, 8 at a time, 100 ms each).
// Every request runs the real code: address guard, HTTP client, feed
// reader, fetcher, store.
//
// The sites speak HTTPS (see delayed_sites.h); --http makes them plain.
//
// usage: bench_feed_check [--feeds N] [--http]   (as root)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "delayed_sites.h"
#include "search_page_latency.h"

#include "acquire/feed_check.h"
#include "app/browser_server.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/feeds.h"
#include "storage/job_store.h"
#include "web/jobs/job_runner.h"
#include "web/site/job_kinds.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

constexpr int NEW_ITEMS = 20;
constexpr int FIRST_ITEM_PAGE = 100'000;  // pages of the new feed: above those of routes()

std::string scheme() { return sites_speak_https ? "https" : "http"; }

std::string feed_url(int n) {
  return scheme() + "://h" + std::to_string(n % HOSTS) + ".example/feed" + std::to_string(n);
}

std::string site_of(int n) { return (n % HOSTS) % 2 == 0 ? SITE_A : SITE_B; }

std::string small_feed(int n) {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " + std::to_string(n) +
                    "</title>";
  for (int i = 0; i < 10; ++i) {
    xml += "<item><title>Item " + std::to_string(i) + "</title><link>" + scheme() + "://h" +
           std::to_string(n % HOSTS) + ".example/old" + std::to_string(i) + "</link></item>";
  }
  return xml + "</channel></rss>";
}

std::string news_feed() {
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>";
  for (int i = 0; i < NEW_ITEMS; ++i) {
    int page = FIRST_ITEM_PAGE + i;
    xml += "<item><title>News " + std::to_string(i) + "</title><link>" + scheme() + "://h" +
           std::to_string(page % HOSTS) + ".example/p" + std::to_string(page) + "</link></item>";
  }
  return xml + "</channel></rss>";
}

std::map<std::string, FixtureServer::Handler> feed_routes(int feeds) {
  std::map<std::string, FixtureServer::Handler> out;
  for (int n = 0; n < feeds; ++n) {
    Reply full = http_reply("200 OK", small_feed(n), {"Content-Type: application/rss+xml", "ETag: \"v1\""});
    Reply same = http_reply("304 Not Modified", "", {"ETag: \"v1\""});
    full.delay = same.delay = SITE_DELAY;
    out[site_of(n) + " /feed" + std::to_string(n)] = [full, same](const FixtureRequest& r) {
      auto sent = r.headers.find("if-none-match");
      return sent != r.headers.end() && sent->second == "\"v1\"" ? same : full;
    };
  }
  out[std::string(SITE_A) + " /news"] = [](const FixtureRequest&) {
    return http_reply("200 OK", news_feed(), {"Content-Type: application/rss+xml"});
  };
  for (int i = 0; i < NEW_ITEMS; ++i) {
    int page = FIRST_ITEM_PAGE + i;
    Reply reply = http_reply("200 OK", page_html(page), {"Content-Type: text/html; charset=utf-8"});
    reply.delay = SITE_DELAY;
    out[site_of(page) + " /p" + std::to_string(page)] = [reply](const FixtureRequest&) { return reply; };
  }
  return out;
}

// Subscribed feeds, each checked before with the ETag the sites still send.
void subscribe_unchanged(int feeds) {
  PooledConnection db = get_db();
  for (int n = 0; n < feeds; ++n) {
    FeedSubscription f;
    f.url = feed_url(n);
    f.title = "Feed " + std::to_string(n);
    int64_t id = add_feed(*db, f).first;
    FeedCheckRecord r;
    r.checked = local_timestamp();
    r.result = "No new items";
    r.etag = "\"v1\"";
    record_feed_check(*db, id, r);
  }
  db->commit();
}

}  // namespace

int main(int argc, char** argv) {
  int feeds = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--feeds") feeds = std::max(1, std::atoi(argv[++i]));
  }
  std::string why;
  std::unique_ptr<HttpsSites> https;
  std::unique_ptr<NetnsLab> lab;
  if (choose_sites(argc, argv, https, why)) lab = NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_feed_check: %s\n", why.c_str());
    return 1;
  }
  EnterNetns in_client(lab->client_fd());
  FixtureServer sites(*lab, feed_routes(feeds), sites_tls);
  FreshDatabase db;
  subscribe_unchanged(feeds);

  auto context = std::make_shared<WebContext>();
  context->page_fetch = bench_fetch;
  context->feed_resolve = bench_resolve;
  context->job_kinds = builtin_job_kinds();
  std::unique_ptr<HttpServer> server = start_browser_server("127.0.0.1", 0, context);
  const int port = server->port();
  const BrowserSession session = open_session(port);

  std::printf("feed checks on %s sites over %d hosts, each answer delayed %lld ms\n", sites_scheme(), HOSTS,
              static_cast<long long>(SITE_DELAY.count()));
  double check_seconds = 0;
  std::string answer;
  const Latencies search = search_page_while(port, session.cookie, [&] {
    const Clock::time_point start = Clock::now();
    answer = post_form(port, "/feeds/checkall", session.cookie, "_csrf=" + session.token, 60);
    wait_for_jobs();
    check_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });
  std::smatch match;
  if (!std::regex_search(answer, match, std::regex("Location: /jobs/([0-9]+)"))) {
    std::fprintf(stderr, "bench_feed_check: the check did not start:\n%s\n", answer.c_str());
    return 1;
  }
  {
    PooledConnection conn = get_db();
    int64_t unchanged = conn->query_integer("SELECT count(*) FROM feeds WHERE result = 'Not modified'");
    if (unchanged != feeds) {
      std::fprintf(stderr, "bench_feed_check: %lld of %d feeds answered 304\n", static_cast<long long>(unchanged),
                   feeds);
      return 1;
    }
  }
  std::printf("  %d unchanged feeds (304): %.2f s (goal: under 5 s); network floor %.2f s\n", feeds, check_seconds,
              std::ceil(feeds / 8.0) * std::chrono::duration<double>(SITE_DELAY).count());
  std::printf("  GET / meanwhile: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 under 100 ms)\n",
              search.requests, search.p50_ms, search.p99_ms, search.max_ms);

  int64_t news_id = 0;
  {
    PooledConnection conn = get_db();
    FeedSubscription f;
    f.url = scheme() + "://h0.example/news";
    news_id = add_feed(*conn, f).first;
    conn->commit();
  }
  FeedCheckSetup setup;
  setup.resolve = bench_resolve;
  setup.fetch = bench_fetch;
  const Clock::time_point start = Clock::now();
  FeedCheckResult result = check_feed(news_id, setup);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.saved != NEW_ITEMS) {
    std::fprintf(stderr, "bench_feed_check: %lld of %d new items saved: %s\n", static_cast<long long>(result.saved),
                 NEW_ITEMS, result.result.c_str());
    return 1;
  }
  const double floor = std::ceil(NEW_ITEMS / 8.0) * std::chrono::duration<double>(SITE_DELAY).count();
  std::printf("  one feed with %d new items: %.2f s; fetch floor of the pages %.2f s: %.2fx of it (goal: at most "
              "1.3x)\n",
              NEW_ITEMS, seconds, floor, seconds / floor);
  return 0;
}
