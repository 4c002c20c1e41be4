// The link check of a whole library: 1,000 saved pages on the slow test
// sites of delayed_sites.h (each answer waits 100 ms; nothing leaves the
// namespaces this process creates), checked by the link check job started
// through the real HTTP front end (POST "/pages/check"), while a browser
// keeps asking for the search page. Every check runs the real link checker:
// address guard, HTTP client, redirects.
//
// Figures: the time from the request to the job's end, and the GET "/"
// latencies meanwhile. Goals: the check in under 30 s, GET "/" p99 under
// 100 ms.
//
// The sites speak HTTPS (see delayed_sites.h); --http makes them plain.
//
// usage: bench_link_check [--pages N] [--http]   (as root)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "delayed_sites.h"
#include "search_page_latency.h"

#include "acquire/link_check.h"
#include "app/browser_server.h"
#include "storage/database.h"
#include "storage/job_store.h"
#include "support/loopback_http.h"
#include "web/jobs/job_runner.h"
#include "web/site/job_kinds.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

LinkAnswer bench_probe(std::string_view url) { return probe_link_with(site_address(url), bench_resolve); }

void save_pages(int pages) {
  PooledConnection db = get_db();
  Statement insert = db->prepare(
      "INSERT INTO pages (url, title, body, note, last_modified) VALUES (?, ?, ?, '', '2024-05-06T07:08:09')");
  for (int n = 0; n < pages; ++n) {
    insert.bind_all(page_url(n), "Page " + std::to_string(n), "A saved page about nothing in particular.").run();
  }
  db->commit();
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--pages") pages = std::max(1, std::atoi(argv[++i]));
  }
  std::string why;
  std::unique_ptr<HttpsSites> https;
  std::unique_ptr<NetnsLab> lab;
  if (choose_sites(argc, argv, https, why)) lab = NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_link_check: %s\n", why.c_str());
    return 1;
  }
  // The front end's threads, and the runner thread they start, share this.
  EnterNetns in_client(lab->client_fd());
  FixtureServer sites(*lab, routes(pages), sites_tls);
  FreshDatabase db;
  save_pages(pages);

  auto context = std::make_shared<WebContext>();
  context->link_probe = bench_probe;
  context->job_kinds = builtin_job_kinds();
  std::unique_ptr<HttpServer> server = start_browser_server("127.0.0.1", 0, context);
  const int port = server->port();
  const BrowserSession session = open_session(port);

  std::printf("link check of %d %s pages over %d hosts, each answer delayed %lld ms%s\n", pages, sites_scheme(),
              HOSTS, static_cast<long long>(SITE_DELAY.count()),
              std::getenv("MOORLET_FETCH_OLD_TRUST") ? " (MOORLET_FETCH_OLD_TRUST set)" : "");
  double check_seconds = 0;
  std::string answer;
  const Latencies search = search_page_while(port, session.cookie, [&] {
    const Clock::time_point start = Clock::now();
    answer = post_form(port, "/pages/check", session.cookie, "_csrf=" + session.token, 60);
    wait_for_jobs();
    check_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });

  std::smatch match;

  if (!std::regex_search(answer, match, std::regex("Location: /jobs/([0-9]+)"))) {
    std::fprintf(stderr, "bench_link_check: the check did not start:\n%s\n", answer.c_str());
    return 1;
  }
  JobCounts counts;
  {
    PooledConnection conn = get_db();
    counts = count_job_entries(*conn, std::stoll(match[1]));
  }
  if (counts.outcomes["fine"] != pages) {
    std::fprintf(stderr, "bench_link_check: %lld of %d pages found fine\n",
                 static_cast<long long>(counts.outcomes["fine"]), pages);
    return 1;
  }
  const double floor = pages / 8.0 * std::chrono::duration<double>(SITE_DELAY).count();
  std::printf("  check: %.2f s, %.1f pages/s (goal: under 30 s); network floor %.2f s: %.2fx of it (goal: at "
              "most 1.3x)\n",
              check_seconds, pages / check_seconds, floor, check_seconds / floor);
  std::printf("  GET / meanwhile: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 under 100 ms)\n",
              search.requests, search.p50_ms, search.p99_ms, search.max_ms);
  return 0;
}
