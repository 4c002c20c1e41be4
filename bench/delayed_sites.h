// Slow test sites for the import benchmarks: scripted HTTP servers
// (tests/acquire/netns_fixture.h) inside a pair of network namespaces the
// benchmark creates, so nothing reaches the machine's own network. Each
// answer waits SITE_DELAY first, standing in for a remote site's round trips
// and think time. HOSTS host names spread the pages over the two site
// addresses through the fetcher's resolver seam, and every fetch runs the
// real fetcher: address guard, HTTP client, extraction.
//
// Use: create a NetnsLab, enter its client side on the benchmark's thread
// (fetching threads started from it share it), fetch with bench_fetch (the
// PageFetch that reaches the sites), and serve routes(pages) with a
// FixtureServer.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquire/fetcher.h"
#include "acquire/netns_fixture.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace moorlet::bench {

using moorlet::testing::FixtureServer;
using moorlet::testing::SITE_A;
using moorlet::testing::SITE_B;

inline constexpr int HOSTS = 10;
inline constexpr std::chrono::milliseconds SITE_DELAY{100};

// Host hN.example lives at SITE_A for even N and SITE_B for odd N.
inline std::vector<IpAddress> bench_resolve(const std::string& host, int) {
  if (host.size() == 10 && host.starts_with("h") && host.ends_with(".example")) {
    return {*IpAddress::parse((host[1] - '0') % 2 == 0 ? SITE_A : SITE_B)};
  }
  return {};
}

// The fixture servers speak plain HTTP; canonical URLs are https.
inline FetchedPage bench_fetch(std::string_view url) {
  std::string address(url);
  if (address.starts_with("https://")) address.erase(4, 1);
  return fetch_page_with(address, bench_resolve);
}

// The canonical URL of page n.
inline std::string page_url(int n) {
  return "https://h" + std::to_string(n % HOSTS) + ".example/p" + std::to_string(n);
}

// A page of a few KB: a title, a description, paragraphs and links.
inline std::string page_html(int n) {
  std::string html = "<html><head><title>Page " + std::to_string(n) +
                     "</title><meta name=\"description\" content=\"A benchmark page about "
                     "nothing in particular, number " + std::to_string(n) + ".\"></head><body>";
  for (int p = 0; p < 20; ++p) {
    html += "<p>Paragraph " + std::to_string(p) +
            " of a page saved to measure how long an import waits on its sites.</p>";
  }
  for (int l = 0; l < 10; ++l) html += "<a href=\"/link" + std::to_string(l) + "\">link</a>";
  return html + "</body></html>";
}

// Pages 0 to pages - 1, each answered after SITE_DELAY.
inline std::map<std::string, FixtureServer::Handler> routes(int pages) {
  std::map<std::string, FixtureServer::Handler> out;
  for (int n = 0; n < pages; ++n) {
    const std::string site = (n % HOSTS) % 2 == 0 ? SITE_A : SITE_B;
    testing::Reply reply =
        testing::http_reply("200 OK", page_html(n), {"Content-Type: text/html; charset=utf-8"});
    reply.delay = SITE_DELAY;
    out[site + " /p" + std::to_string(n)] = [reply](const testing::FixtureRequest&) { return reply; };
  }
  return out;
}

// A fresh database in a folder of its own, removed afterwards; semantic
// search off, so only fetching and storing are measured.
class FreshDatabase {
 public:
  FreshDatabase() {
    char name[] = "/tmp/moorlet-bench-import-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    dir_ = name;
    set_data_dir(dir_);
    clear_pool();
    init_db();
    set_setting("semantic_search", "0");
  }
  ~FreshDatabase() {
    clear_pool();
    std::filesystem::remove_all(dir_);
  }
  FreshDatabase(const FreshDatabase&) = delete;
  FreshDatabase& operator=(const FreshDatabase&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace moorlet::bench
