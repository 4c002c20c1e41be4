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
// usage: bench_link_check [--pages N]   (as root)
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

#include "acquire/link_check.h"
#include "http/start_gateway.h"
#include "storage/database.h"
#include "storage/job_store.h"
#include "support/loopback_http.h"
#include "web/job_runner.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

// The fixture servers speak plain HTTP; canonical URLs are https.
LinkAnswer bench_probe(std::string_view url) {
  std::string address(url);
  if (address.starts_with("https://")) address.erase(4, 1);
  return probe_link_with(address, bench_resolve);
}

std::string http_get(int port, const std::string& target, const std::string& cookie = "") {
  return loopback_http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + cookie + "\r\n", 60);
}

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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string why;
  std::unique_ptr<NetnsLab> lab = NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_link_check: %s\n", why.c_str());
    return 1;
  }
  // The front end's threads, and the runner thread they start, share this.
  EnterNetns in_client(lab->client_fd());
  FixtureServer sites(*lab, routes(pages));
  FreshDatabase db;
  save_pages(pages);

  auto context = std::make_shared<WebContext>();
  context->link_probe = bench_probe;
  std::unique_ptr<HttpServer> server = start_gateway("127.0.0.1", 0, context);
  const int port = server->port();
  std::smatch match;
  const std::string first = http_get(port, "/");
  if (!std::regex_search(first, match, std::regex("Set-Cookie: _csrf=([0-9a-f]+);"))) {
    std::fprintf(stderr, "bench_link_check: no CSRF cookie from the front end\n");
    return 1;
  }
  const std::string token = match[1];
  const std::string cookie = "Cookie: _csrf=" + token + "\r\n";

  std::printf("link check of %d pages over %d hosts, each answer delayed %lld ms\n", pages, HOSTS,
              static_cast<long long>(SITE_DELAY.count()));
  std::atomic<bool> done{false};
  double check_seconds = 0;
  std::string answer;
  std::thread checker([&] {
    const std::string form = "_csrf=" + token;
    const Clock::time_point start = Clock::now();
    answer = loopback_http_exchange(port, "POST /pages/check HTTP/1.1\r\nHost: localhost\r\n" + cookie +
                                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                              std::to_string(form.size()) + "\r\n\r\n" + form, 60);
    wait_for_jobs();
    check_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
  });
  std::vector<double> ms;
  while (!done.load()) {
    const Clock::time_point start = Clock::now();
    if (http_get(port, "/", cookie).starts_with("HTTP/1.0 200")) {
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  checker.join();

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
  std::sort(ms.begin(), ms.end());
  const double p50 = ms.empty() ? 0 : ms[ms.size() / 2];
  const double p99 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  const double max = ms.empty() ? 0 : ms.back();
  std::printf("  check: %.2f s, %.1f pages/s (goal: under 30 s)\n", check_seconds, pages / check_seconds);
  std::printf("  GET / meanwhile: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 under 100 ms)\n",
              ms.size(), p50, p99, max);
  return 0;
}
