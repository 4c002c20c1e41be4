// The duplicates view over a large collection: GET /duplicates timed through
// dispatch_request (layout and headers included) on a generated index of
// saved pages in a temporary folder, a share of which are saved twice, under
// an address that differs in tracking parameters, "www." or "index.html", or
// under another address with the same text. Prints how long making the keys
// of every page took (what the first start after an upgrade does once), the
// query plans of the grouping queries, then the median and worst time of
// the view.
//
// usage: bench_duplicates [PAGES [MEAN_BODY_BYTES [RUNS [DIR]]]]
//        defaults: 100000 pages, bodies of about 3000 bytes, 20 runs, and a
//        fresh temporary folder that is removed at the end. A DIR given is
//        kept, and a collection already in it is measured again as it is.
//
// The goal is the view at 100,000 pages in under 1 s.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "acquire/page_keys.h"
#include "page_timing.h"
#include "storage/database.h"
#include "web/site/dispatcher.h"

namespace {

using moorlet::Statement;
using namespace moorlet::bench;

// One page in fifty has a twin under another spelling of its address, and
// one in a hundred a twin with the same text under another address.
constexpr int ADDRESS_TWIN_EVERY = 50;
constexpr int TEXT_TWIN_EVERY = 100;

// Generates `pages` pages in all, twins included, without keys: as a file
// from before the keys existed.
void generate(int pages, size_t mean_body) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<size_t> body_size(mean_body / 4, mean_body * 7 / 4);
  static const char* const SPELLINGS[] = {"?utm_source=feed", "/index.html", "?fbclid=abc"};
  moorlet::PooledConnection db = moorlet::get_db();
  Statement insert = db->prepare(
      "INSERT INTO pages (url, title, body, note, last_modified) VALUES (?, ?, ?, '', ?)");
  int made = 0;
  for (int i = 1; made < pages; ++i) {
    const std::string n = std::to_string(i);
    const std::string host = "site" + std::to_string(i % 997) + ".example";
    const std::string url = "https://" + host + "/articles/" + n;
    const std::string body = words(random, body_size(random));
    insert.bind_all(url, "Article " + n, body, "2026-01-01T00:00:00").run();
    ++made;
    if (made < pages && i % ADDRESS_TWIN_EVERY == 0) {
      insert.bind_all("http://www." + host + "/articles/" + n + SPELLINGS[i % 3], "Article " + n + " again",
                      body + " updated", "2026-01-02T00:00:00")
          .run();
      ++made;
    }
    if (made < pages && i % TEXT_TWIN_EVERY == 7) {
      insert.bind_all("https://mirror.example/" + n, "Mirror of " + n, body, "2026-01-03T00:00:00").run();
      ++made;
    }
  }
  db->commit();
}

int64_t count(const char* sql) {
  moorlet::PooledConnection db = moorlet::get_db();
  return db->query_integer(sql);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100000;
  const size_t mean_body = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 3000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
  if (pages < 2 || runs < 1) {
    std::fprintf(stderr, "usage: %s [PAGES>=2 [MEAN_BODY_BYTES [RUNS>=1 [DIR]]]]\n", argv[0]);
    return 2;
  }

  const bool keep = argc > 4;
  char dir_template[] = "/tmp/moorlet-duplicates-bench-XXXXXX";
  const char* made = keep ? argv[4] : mkdtemp(dir_template);
  const std::string dir = made ? made : "";
  if (dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::create_directories(dir);
  moorlet::set_data_dir(dir);
  moorlet::init_db();

  if (count("SELECT count(*) FROM pages") == 0) {
    const auto start = std::chrono::steady_clock::now();
    generate(pages, mean_body);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d pages, bodies of about %zu bytes, made in %.1f s\n", pages, mean_body, seconds);
  } else {
    std::printf("measuring the %lld pages already in %s\n",
                static_cast<long long>(count("SELECT count(*) FROM pages")), dir.c_str());
  }
  std::printf("database %.0f MB\n",
              static_cast<double>(std::filesystem::file_size(moorlet::database_path())) / 1e6);

  const auto fill_start = std::chrono::steady_clock::now();
  const size_t keyed = moorlet::fill_page_keys();
  std::printf("keys made for %zu pages in %.2f s (once, at the first start after an upgrade)\n",
              keyed,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());
  std::printf("%lld pages share an address key, %lld a text hash\n\n",
              static_cast<long long>(count(
                  "SELECT count(*) FROM page_keys WHERE url_key IN "
                  "(SELECT url_key FROM page_keys GROUP BY url_key HAVING count(*) > 1)")),
              static_cast<long long>(count(
                  "SELECT count(*) FROM page_keys WHERE content_hash IN (SELECT content_hash FROM "
                  "page_keys WHERE content_hash IS NOT NULL GROUP BY content_hash HAVING count(*) > 1)")));

  print_plan("pages without keys",
             "SELECT id, url, body FROM pages WHERE id IN ("
             "  SELECT id FROM pages WHERE id > 0"
             "  AND NOT EXISTS (SELECT 1 FROM page_keys WHERE page_keys.page_id = pages.id)"
             "  ORDER BY id LIMIT 500) ORDER BY id");
  print_plan("groups by address",
             "SELECT group_concat(page_id) FROM page_keys WHERE url_key IS NOT NULL "
             "GROUP BY url_key HAVING count(*) > 1");
  print_plan("groups by text",
             "SELECT group_concat(page_id) FROM page_keys WHERE content_hash IS NOT NULL "
             "GROUP BY content_hash HAVING count(*) > 1");
  std::printf("\n%d runs each:\n", runs);

  measure("/duplicates", "", runs);
  measure("/duplicates", "p=20", runs);
  measure("/pages", "", runs);  // for comparison: the library page itself

  moorlet::clear_pool();
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
