// Slow test sites for the import benchmarks: scripted HTTP servers
// (tests/acquire/netns_fixture.h) inside a pair of network namespaces the
// benchmark creates, so nothing reaches the machine's own network. Each
// answer waits SITE_DELAY first, standing in for a remote site's round trips
// and think time. HOSTS host names spread the pages over the two site
// addresses through the fetcher's resolver seam, and every fetch runs the
// real fetcher: address guard, HTTP client, extraction.
//
// The sites speak plain HTTP, or HTTPS (TLS 1.3, a certificate of a
// throwaway authority, tests/acquire/tls_site.h) in the benchmarks that call
// choose_sites, unless they are told --http. For HTTPS,
// HttpsSites puts the process in a mount namespace of its own where the
// system's CA bundle plus that authority stands in for the system's bundle,
// so the fetcher verifies as it always does, against ~140 authorities (and
// MOORLET_FETCH_OLD_TRUST=1 measures the old way the same).
//
// Use: open HttpsSites first (before any thread starts), create a NetnsLab,
// enter its client side on the benchmark's thread (fetching threads started
// from it share it), fetch with bench_fetch (the PageFetch that reaches the
// sites), and serve routes(pages) with a FixtureServer given sites_tls().
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquire/fetcher.h"
#include "acquire/netns_fixture.h"
#include "acquire/tls_site.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace moorlet::bench {

using moorlet::testing::FixtureServer;
using moorlet::testing::FixtureTls;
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

// Whether the sites speak HTTPS or plain HTTP, and the TLS to give their
// FixtureServer (both set by choose_sites).
inline bool sites_speak_https = false;
inline std::shared_ptr<const FixtureTls> sites_tls;

// Where a canonical (https) URL is fetched from.
inline std::string site_address(std::string_view url) {
  std::string address(url);
  if (!sites_speak_https && address.starts_with("https://")) address.erase(4, 1);
  return address;
}

inline FetchedPage bench_fetch(std::string_view url) { return fetch_page_with(site_address(url), bench_resolve); }

// The certificates of the HTTPS sites and the mount namespace in which the
// fetcher trusts them. One per process.
class HttpsSites {
 public:
  static constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

  // Nullptr with `why` when the certificates or the namespace cannot be made.
  // Call before any thread starts.
  static std::unique_ptr<HttpsSites> open(std::string& why) {
    auto sites = std::unique_ptr<HttpsSites>(new HttpsSites);
    if (!sites->certificates_.make(why)) return nullptr;
    const std::string bundle = sites->certificates_.dir().file("system-and-test.pem");
    {
      std::ifstream system(SYSTEM_BUNDLE);
      std::stringstream text;
      text << system.rdbuf();
      std::ofstream(bundle) << text.str() << sites->certificates_.ca_pem("trusted");
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(bundle.c_str(), SYSTEM_BUNDLE, nullptr, MS_BIND, nullptr) != 0) {
      why = "cannot put the test authority in a private view of the CA bundle (needs root)";
      return nullptr;
    }
    sites_tls = std::make_shared<moorlet::testing::TlsSite>(sites->certificates_, "trusted");
    return sites;
  }

 private:
  HttpsSites() = default;
  moorlet::testing::TestCertificates certificates_;
};

// Parses --http; for HTTPS opens the sites' certificates and trust. False
// with `why` when that fails.
inline bool choose_sites(int argc, char** argv, std::unique_ptr<HttpsSites>& https, std::string& why) {
  sites_speak_https = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--http") sites_speak_https = false;
  }
  if (!sites_speak_https) return true;
  https = HttpsSites::open(why);
  return https != nullptr;
}

inline const char* sites_scheme() { return sites_speak_https ? "HTTPS" : "HTTP"; }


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
