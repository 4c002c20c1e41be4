// The library pages over a large collection: the library page, the page of
// a tag and the export, each timed through dispatch_request (layout and
// headers included) on a generated index of saved pages in a temporary
// folder. Prints the query plans first, so a plan that stops using the
// indexes shows at once, then the median and worst time of each request.
//
// usage: bench_library [PAGES [MEAN_BODY_BYTES [RUNS [DIR]]]]
//        defaults: 100000 pages, bodies of about 3000 bytes, 40 runs, and a
//        fresh temporary folder that is removed at the end. A DIR given is
//        kept, and a collection already in it is measured again as it is.
//
// Each request is reported with its wall-clock time and with the CPU time
// of the thread that served it; on a busy machine the second is the steadier
// figure, the first what a user would wait.
//
// The tags are spread the way a real collection tends to be: one tag on
// about half the pages, forty on a few percent each, one on ten pages only,
// so both a crowded and a sparse tag page are measured.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "page_timing.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/site/dispatcher.h"

namespace {

using moorlet::Statement;
using namespace moorlet::bench;

constexpr int TOPIC_TAGS = 40;
constexpr int RARE_TAG_PAGES = 10;

void generate(int pages, size_t mean_body) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> topic(0, TOPIC_TAGS - 1);
  std::uniform_int_distribution<size_t> body_size(mean_body / 4, mean_body * 7 / 4);
  moorlet::PooledConnection db = moorlet::get_db();
  Statement insert = db->prepare(
      "INSERT INTO pages (url, title, body, note, last_modified) VALUES (?, ?, ?, ?, ?)");
  for (int i = 1; i <= pages; ++i) {
    const std::string n = std::to_string(i);
    insert
        .bind_all("https://site" + std::to_string(i % 997) + ".example/articles/" + n,
                  "Article " + n + " about " + words(random, 24),
                  words(random, body_size(random)), i % 3 == 0 ? words(random, 40) : "",
                  "2026-01-01T00:00:00")
        .run();
    std::string tags;
    if (chance(random) < 0.5) tags += "common,";
    for (int k = static_cast<int>(chance(random) * 3); k > 0; --k) {
      tags += "topic" + std::to_string(topic(random)) + ",";
    }
    if (i % (pages / RARE_TAG_PAGES) == 0) tags += "rare,";
    moorlet::set_page_tags(db->last_insert_rowid(), tags, *db);
  }
  db->commit();
}

int64_t saved_pages() {
  moorlet::PooledConnection db = moorlet::get_db();
  Statement count = db->prepare("SELECT COUNT(*) FROM pages");
  count.step();
  return count.integer(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100000;
  const size_t mean_body = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 3000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 40;
  if (pages < RARE_TAG_PAGES || runs < 1) {
    std::fprintf(stderr, "usage: %s [PAGES>=%d [MEAN_BODY_BYTES [RUNS>=1]]]\n", argv[0],
                 RARE_TAG_PAGES);
    return 2;
  }

  const bool keep = argc > 4;
  char dir_template[] = "/tmp/moorlet-library-bench-XXXXXX";
  const char* made = keep ? argv[4] : mkdtemp(dir_template);
  const std::string dir = made ? made : "";
  if (dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::create_directories(dir);
  moorlet::set_data_dir(dir);
  moorlet::init_db();

  if (saved_pages() == 0) {
    const auto start = std::chrono::steady_clock::now();
    generate(pages, mean_body);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d pages, bodies of about %zu bytes, made in %.1f s\n", pages, mean_body,
                seconds);
  } else {
    std::printf("measuring the %lld pages already in %s\n",
                static_cast<long long>(saved_pages()), dir.c_str());
  }
  std::printf("database %.0f MB\n\n",
              static_cast<double>(std::filesystem::file_size(moorlet::database_path())) / 1e6);

  print_plan("library page: count", "SELECT COUNT(*) FROM pages");
  print_plan("library page: rows",
             "SELECT id, url, title, note FROM pages "
             "WHERE id <= (SELECT id FROM pages ORDER BY id DESC LIMIT 1 OFFSET 50000) "
             "ORDER BY id DESC LIMIT 50");
  print_plan("tags of the listed rows",
             "SELECT pt.page_id, t.name FROM page_tags pt JOIN tags t ON t.id = pt.tag_id "
             "WHERE pt.page_id IN (SELECT value FROM json_each('[1,2]')) "
             "ORDER BY pt.page_id, t.name");
  print_plan("tag page: count",
             "SELECT COUNT(*) FROM page_tags WHERE tag_id = "
             "(SELECT id FROM tags WHERE name = 'common')");
  print_plan("tag page: rows of a tag on few pages",
             "SELECT id, url, title, note FROM pages WHERE id IN ("
             "SELECT page_id FROM page_tags WHERE tag_id = "
             "(SELECT id FROM tags WHERE name = 'rare') ORDER BY page_id DESC LIMIT 50 OFFSET 0) "
             "ORDER BY id DESC");
  print_plan("tag page: rows of a tag on many pages",
             "SELECT id, url, title, note FROM pages WHERE id IN ("
             "SELECT page_id FROM page_tags WHERE +tag_id = "
             "(SELECT id FROM tags WHERE name = 'common') ORDER BY page_id DESC LIMIT 50 OFFSET 0) "
             "ORDER BY id DESC");
  print_plan("export",
             "SELECT url, title, note FROM pages "
             "WHERE id >= (SELECT id FROM pages ORDER BY id LIMIT 1 OFFSET 90000) "
             "ORDER BY id LIMIT 10000");
  std::printf("\n%d runs each:\n", runs);

  const int64_t total = saved_pages();
  const int64_t last_page = (total + 49) / 50;
  measure("/pages", "", runs);
  measure("/pages", "p=" + std::to_string(last_page / 2), runs);
  measure("/pages", "p=" + std::to_string(last_page), runs);
  measure("/tags", "", runs);
  measure("/tags/common", "", runs);
  measure("/tags/common", "p=" + std::to_string(total / 200), runs);
  measure("/tags/topic7", "", runs);
  measure("/tags/rare", "", runs);
  const int64_t batches = (total + 9999) / 10000;
  measure("/export", "", runs);
  measure("/export", "batch=" + std::to_string(batches / 2), runs);
  measure("/export", "batch=" + std::to_string(batches - 1), runs);

  moorlet::clear_pool();
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
