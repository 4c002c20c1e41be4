// The import of a pasted list of 100 pages, fetched one after another and
// several at a time, side by side in one run, from the slow test sites of
// delayed_sites.h (each answer waits SITE_DELAY; nothing leaves the
// namespaces this process creates).
//
// Each way imports the same list into a fresh database through import_pages
// (what POST "/import" runs), from parsing the JSON to the message:
//   1. one after another with index_url (the import before index_urls);
//   2. index_urls with in_flight 1 (the same, through the parallel code);
//   3. index_urls with its default limits (8 at once, 2 per host).
// Goal: the default at least 5x faster than one after another.
//
// Then the same import goes through the real HTTP front end (POST "/import")
// while a browser keeps asking for the search page: GET "/" latencies during
// the import, first alone and then behind 8 connections that never send a
// byte, as browsers leave them. Goal: p99 under 100 ms in both.
//
// The sites speak HTTPS (see delayed_sites.h); --http makes them plain.
//
// usage: bench_parallel_import [--pages N] [--rounds N] [--http]   (as root)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "delayed_sites.h"
#include "search_page_latency.h"

#include "acquire/fetcher.h"
#include "acquire/indexer.h"
#include "acquire/parallel_index.h"
#include "app/browser_server.h"
#include "base/url_codec.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/loopback_http.h"
#include "web/transfer/import_page.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

std::string import_json(int pages) {
  std::string json = "[";
  for (int n = 0; n < pages; ++n) {
    json += (n ? ", " : "") + std::string("{\"url\": \"") + page_url(n) + "\", \"note\": \"n" +
            std::to_string(n) + "\"}";
  }
  return json + "]";
}

struct ImportLatencies {
  Latencies search;
  double import_seconds = 0;
};

// Imports `pages` through POST "/import" on a real front end while GET "/"
// is asked for one request after another; `silent` connections stay open
// and idle meanwhile.
ImportLatencies search_during_import(NetnsLab& lab, int pages, int silent) {
  FixtureServer sites(lab, routes(pages), sites_tls);
  FreshDatabase db;
  auto context = std::make_shared<WebContext>();
  context->page_fetch = bench_fetch;
  std::unique_ptr<HttpServer> server = start_browser_server("127.0.0.1", 0, context);
  const int port = server->port();
  const BrowserSession session = open_session(port);

  std::vector<Socket> idle;
  for (int i = 0; i < silent; ++i) {
    idle.push_back(Socket(::socket(AF_INET, SOCK_STREAM, 0)));
    SocketAddress address = resolve_listen_address("127.0.0.1", port);
    ::connect(idle.back().fd(), address.get(), address.length);
  }

  ImportLatencies result;
  result.search = search_page_while(port, session.cookie, [&] {
    const std::string form = "_csrf=" + session.token + "&data=" + percent_encode(import_json(pages));
    const Clock::time_point start = Clock::now();
    post_form(port, "/import", session.cookie, form, 600);
    result.import_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });
  return result;
}

struct Way {
  const char* name;
  std::function<Response(const FormValues&)> import;
};

}  // namespace

int main(int argc, char** argv) {
  int pages = 100, rounds = 1;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--pages") pages = std::max(1, std::atoi(argv[++i]));
    else if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
  }
  std::string why;
  std::unique_ptr<HttpsSites> https;
  std::unique_ptr<NetnsLab> lab;
  if (choose_sites(argc, argv, https, why)) lab = NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_parallel_import: %s\n", why.c_str());
    return 1;
  }
  EnterNetns in_client(lab->client_fd());  // the workers start here and share it

  FormValues form;
  form.add("data", import_json(pages));
  const std::string expected =
      "Imported " + std::to_string(pages) + " page(s). 0 error(s).";
  const Way ways[] = {
      {"index_url one after another", [](const FormValues& body) {
         return import_pages(CsrfToken{}, body, [](std::string_view url, std::string_view note) {
           index_url(bench_fetch, url, note);
         });
       }},
      {"index_urls, in_flight 1", [](const FormValues& body) {
         return import_pages(CsrfToken{}, body, [](std::span<const IndexEntry> e, const IndexDone& done) {
           index_urls(bench_fetch, e, done, {}, {1, 1});
         });
       }},
      {"index_urls, 8 at once, 2 per host", [](const FormValues& body) {
         return import_pages(CsrfToken{}, body, [](std::span<const IndexEntry> e, const IndexDone& done) {
           index_urls(bench_fetch, e, done);
         });
       }},
  };

  std::printf("import of %d %s pages over %d hosts, each answer delayed %lld ms%s\n", pages, sites_scheme(), HOSTS,
              static_cast<long long>(SITE_DELAY.count()),
              std::getenv("MOORLET_FETCH_OLD_TRUST") ? " (MOORLET_FETCH_OLD_TRUST set)" : "");
  std::vector<std::vector<double>> times(std::size(ways));
  for (int round = 0; round < rounds; ++round) {
    for (size_t w = 0; w < std::size(ways); ++w) {
      FixtureServer server(*lab, routes(pages), sites_tls);
      FreshDatabase db;
      const Clock::time_point start = Clock::now();
      const Response r = ways[w].import(form);
      times[w].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (r.body.find(expected) == std::string::npos) {
        std::fprintf(stderr, "%s: the import did not report \"%s\"\n", ways[w].name,
                     expected.c_str());
        return 1;
      }
    }
  }
  double sequential = 0;
  for (size_t w = 0; w < std::size(ways); ++w) {
    std::vector<double> t = times[w];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2];
    if (w == 0) sequential = median;
    std::printf("  %-36s median %6.2f s (min %.2f, max %.2f)  %5.1f pages/s  %4.1fx\n",
                ways[w].name, median, t.front(), t.back(), pages / median, sequential / median);
    if (w + 1 == std::size(ways)) {
      const double floor = pages / 8.0 * std::chrono::duration<double>(SITE_DELAY).count();
      std::printf("  network floor (%d pages / 8 at once x %lld ms) %.2f s: %.2fx of it (goal: at most 1.3x)\n",
                  pages, static_cast<long long>(SITE_DELAY.count()), floor, median / floor);
    }
  }

  std::printf("GET / while POST /import runs through the HTTP front end\n");
  for (int silent : {0, 8}) {
    const ImportLatencies l = search_during_import(*lab, pages, silent);
    std::printf("  %d idle connections: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(import %.2f s)\n",
                silent, l.search.requests, l.search.p50_ms, l.search.p99_ms, l.search.max_ms, l.import_seconds);
  }
  return 0;
}
