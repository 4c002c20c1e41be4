// The import of a pasted list of 100 pages, fetched one after another and
// several at a time, side by side in one run. The sites are scripted HTTP
// servers (tests/acquire/netns_fixture.h) inside a pair of network
// namespaces this process creates, so nothing reaches the machine's own
// network; each answer waits SITE_DELAY first, standing in for a remote
// site's round trips and think time. Ten host names spread the pages over
// the two site addresses through the fetcher's resolver seam, and every
// fetch runs the real fetcher: address guard, HTTP client, extraction.
//
// Each way imports the same list into a fresh database through import_pages
// (what POST "/import" runs), from parsing the JSON to the message:
//   1. one after another with index_url (the import before index_urls);
//   2. index_urls with in_flight 1 (the same, through the parallel code);
//   3. index_urls with its default limits (8 at once, 2 per host).
// Goal: the default at least 5x faster than one after another.
//
// usage: bench_parallel_import [--pages N] [--rounds N]   (as root)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquire/fetcher.h"
#include "acquire/indexer.h"
#include "acquire/netns_fixture.h"
#include "acquire/parallel_index.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/import_page.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using Clock = std::chrono::steady_clock;

constexpr int HOSTS = 10;
constexpr std::chrono::milliseconds SITE_DELAY{100};

// Host hN.example lives at SITE_A for even N and SITE_B for odd N.
std::vector<IpAddress> bench_resolve(const std::string& host, int) {
  if (host.size() == 10 && host.starts_with("h") && host.ends_with(".example")) {
    return {*IpAddress::parse((host[1] - '0') % 2 == 0 ? SITE_A : SITE_B)};
  }
  return {};
}

// The fixture servers speak plain HTTP; canonical URLs are https.
FetchedPage bench_fetch(std::string_view url) {
  std::string address(url);
  if (address.starts_with("https://")) address.erase(4, 1);
  return fetch_page_with(address, bench_resolve);
}

std::string page_url(int n) {
  return "https://h" + std::to_string(n % HOSTS) + ".example/p" + std::to_string(n);
}

// A page of a few KB: a title, a description, paragraphs and links.
std::string page_html(int n) {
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

std::map<std::string, FixtureServer::Handler> routes(int pages) {
  std::map<std::string, FixtureServer::Handler> out;
  for (int n = 0; n < pages; ++n) {
    const std::string site = (n % HOSTS) % 2 == 0 ? SITE_A : SITE_B;
    Reply reply = http_reply("200 OK", page_html(n), {"Content-Type: text/html; charset=utf-8"});
    reply.delay = SITE_DELAY;
    out[site + " /p" + std::to_string(n)] = [reply](const FixtureRequest&) { return reply; };
  }
  return out;
}

std::string import_json(int pages) {
  std::string json = "[";
  for (int n = 0; n < pages; ++n) {
    json += (n ? ", " : "") + std::string("{\"url\": \"") + page_url(n) + "\", \"note\": \"n" +
            std::to_string(n) + "\"}";
  }
  return json + "]";
}

// A fresh database in a folder of its own, removed afterwards.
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

 private:
  std::string dir_;
};

struct Way {
  const char* name;
  std::function<Response(const FormValues&)> import;
};

}  // namespace

int main(int argc, char** argv) {
  int pages = 100, rounds = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string why;
  std::unique_ptr<NetnsLab> lab = NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_parallel_import: %s\n", why.c_str());
    return 1;
  }
  EnterNetns in_client(lab->client_fd());  // the workers start here and share it
  ScopedPageFetch fetch(bench_fetch);

  FormValues form;
  form.add("data", import_json(pages));
  const std::string expected =
      "Imported " + std::to_string(pages) + " page(s). 0 error(s).";
  const Way ways[] = {
      {"index_url one after another", [](const FormValues& body) {
         return import_pages(body, [](std::string_view url, std::string_view note) {
           index_url(url, note);
         });
       }},
      {"index_urls, in_flight 1", [](const FormValues& body) {
         return import_pages(body, [](std::span<const IndexEntry> e, const IndexDone& done) {
           index_urls(e, done, {}, {1, 1});
         });
       }},
      {"index_urls, 8 at once, 2 per host", [](const FormValues& body) {
         return import_pages(body, [](std::span<const IndexEntry> e, const IndexDone& done) {
           index_urls(e, done);
         });
       }},
  };

  std::printf("import of %d pages over %d hosts, each answer delayed %lld ms\n", pages, HOSTS,
              static_cast<long long>(SITE_DELAY.count()));
  std::vector<std::vector<double>> times(std::size(ways));
  for (int round = 0; round < rounds; ++round) {
    for (size_t w = 0; w < std::size(ways); ++w) {
      FixtureServer server(*lab, routes(pages));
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
  }
  return 0;
}
