// The cost of the index of every script (storage/search_words.h), on a
// generated library a third of which is Japanese or Chinese text:
//
// 1. Indexing: storing pages of the same byte size in Latin letters and in
//    Han and kana, each with its side index entry made, per page; and the
//    size of the full-text index of the CJK pages before (pages_fts) and
//    after (pages_fts and pages_words). Goals: CJK at most 1.5 times Latin;
//    the index at most 3 times today's.
// 2. The first build on a file from before the side index (init_db queues
//    every page, the background updater takes them), with GET / timed on
//    this thread meanwhile. Goals: under 5 minutes for 100,000 pages, GET /
//    p99 under 100 ms.
// 3. Searches, once the build is over: a two-word CJK query through the
//    search page against the bare FTS5 query over pages_words with the fetch
//    of the ten shown rows (goal: median within 2 times), and Latin queries
//    through the search page with the side index in use and with it off (as
//    before it existed), alternating (goal: within 5 %).
//
// usage: bench_search_languages [PAGES [QUERIES]]
//        defaults: 100000 pages, 200 queries; a temporary folder, removed.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/url_codec.h"
#include "base/utf8.h"
#include "page_timing.h"
#include "storage/database.h"
#include "storage/search_words.h"
#include "web/search/search_query.h"
#include "web/search/search_ranking.h"
#include "web/search/words_match.h"

namespace {

using namespace moorlet;
using Clock = std::chrono::steady_clock;

constexpr size_t BODY_BYTES = 1500;
constexpr int CJK_WORDS = 6000;
constexpr int LATIN_WORDS = 20000;
constexpr int COST_PAGES = 2000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

class Text {
 public:
  explicit Text(uint64_t seed) : random_(seed) {
    std::uniform_int_distribution<char32_t> han(0x4E00, 0x7FFF);
    std::uniform_int_distribution<int> length(2, 3);
    for (int i = 0; i < CJK_WORDS; ++i) {
      std::string word;
      for (int n = length(random_); n > 0; --n) append_utf8(han(random_), word);
      cjk_.push_back(word);
    }
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> letters(4, 9);
    for (int i = 0; i < LATIN_WORDS; ++i) {
      std::string word;
      for (int n = letters(random_); n > 0; --n) word += static_cast<char>(letter(random_));
      latin_.push_back(word);
    }
  }

  // Han words with kana particles between them, no spaces; a full stop now
  // and then. The words used go to `used` when given.
  std::string cjk(size_t bytes, std::vector<std::string>* used = nullptr) {
    static const char* const PARTICLES[] = {"の", "は", "を", "に", "が", "と", "で", "、", "。"};
    std::string text;
    while (text.size() < bytes) {
      const std::string& word = cjk_[zipf(CJK_WORDS)];
      if (used != nullptr) used->push_back(word);
      text += word;
      text += PARTICLES[random_() % std::size(PARTICLES)];
    }
    return text;
  }

  std::string latin(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += latin_[zipf(LATIN_WORDS)] + ' ';
    return text;
  }

  // Two words of the body of a page like those made here, so that they are
  // found together as in a real search.
  std::string cjk_query() {
    std::vector<std::string> used;
    cjk(BODY_BYTES, &used);
    return used[random_() % used.size()] + " " + used[random_() % used.size()];
  }
  std::string latin_query() { return latin_[zipf(LATIN_WORDS)] + " " + latin_[zipf(LATIN_WORDS)]; }

 private:
  // Word ranks with a long tail, as in real text: rank r about as often as 1/r.
  size_t zipf(int n) {
    std::uniform_real_distribution<double> u(0, 1);
    return std::min(static_cast<size_t>(n - 1), static_cast<size_t>(std::pow(n, u(random_))) - 1);
  }

  std::mt19937_64 random_;
  std::vector<std::string> cjk_, latin_;
};

void fresh_database(const std::filesystem::path& dir) {
  clear_pool();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  set_data_dir(dir.string());
  init_db();
}

int64_t bytes_of(Connection& db, const char* like) {
  Statement size = db.prepare("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE ?");
  size.bind(1, like);
  size.step();
  return size.integer(0);
}

// Stores `pages` pages of `make`'s text with their side index entries made
// (committed, then the queue taken, as the background updater does);
// milliseconds per page.
template <typename Make>
double store_pages(int pages, int64_t& next_id, Make make) {
  PooledConnection db = get_db();
  Statement insert = db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)");
  std::vector<std::string> bodies;
  for (int i = 0; i < pages; ++i) bodies.push_back(make());
  const auto start = Clock::now();
  for (const std::string& body : bodies) {
    insert.bind_all("https://cost.example/" + std::to_string(next_id++), body.substr(0, 60), body).run();
  }
  db->commit();
  if (!getenv("SKIP_WORDS")) update_all_search_words(*db);
  return ms_since(start) / pages;
}

// Batches of Latin and of CJK pages in turn, so that both see the same
// machine and an index of the same size; the median batch of each.
void indexing_cost(const std::filesystem::path& dir, Text& text) {
  constexpr int BATCH = 100;
  fresh_database(dir);
  std::vector<double> latin, cjk;
  int64_t next_id = 0;
  for (int b = 0; b < COST_PAGES / BATCH; ++b) {
    latin.push_back(store_pages(BATCH, next_id, [&] { return text.latin(BODY_BYTES); }));
    cjk.push_back(store_pages(BATCH, next_id, [&] { return text.cjk(BODY_BYTES); }));
  }
  std::printf("indexing, per page of %zu bytes (median of %d batches): Latin %.3f ms, CJK %.3f ms (%.2fx)\n", BODY_BYTES,
              COST_PAGES / BATCH, percentile(latin, 0.5), percentile(cjk, 0.5),
              percentile(cjk, 0.5) / percentile(latin, 0.5));
  // The same number of CJK pages alone: today's index, and the side index.
  fresh_database(dir);
  next_id = 0;
  store_pages(COST_PAGES, next_id, [&] { return text.cjk(BODY_BYTES); });
  PooledConnection db = get_db();
  db->exec("INSERT INTO pages_fts(pages_fts) VALUES ('optimize'); INSERT INTO pages_words(pages_words) VALUES ('optimize')");
  db->commit();
  const int64_t today = bytes_of(*db, "pages_fts%");
  const int64_t side = bytes_of(*db, "pages_words%");
  std::printf("index of %d CJK pages: pages_fts %.1f MB, with pages_words %.1f MB (%.2fx)\n", COST_PAGES,
              static_cast<double>(today) / 1e6, static_cast<double>(today + side) / 1e6,
              static_cast<double>(today + side) / static_cast<double>(today));
}

void fill_library(int pages, Text& text) {
  PooledConnection db = get_db();
  Statement insert = db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)");
  for (int i = 0; i < pages; ++i) {
    const std::string body = i % 3 == 0 ? text.cjk(BODY_BYTES) : text.latin(BODY_BYTES);
    insert.bind_all("https://site" + std::to_string(i % 2000) + ".example/" + std::to_string(i), body.substr(0, 60), body)
        .run();
    if (i % 5000 == 4999) db->commit();
  }
  db->commit();
}

// A file from before the side index: its tables and triggers taken away.
void forget_side_index() {
  PooledConnection db = get_db();
  db->exec(
      "DROP TRIGGER pages_words_ai; DROP TRIGGER pages_words_ad; DROP TRIGGER pages_words_au;"
      "DROP TRIGGER remote_pages_words_ai; DROP TRIGGER remote_pages_words_ad; DROP TRIGGER remote_pages_words_au;"
      "DROP TABLE pages_words; DROP TABLE remote_pages_words; DROP TABLE pages_words_queue;"
      "DROP TABLE remote_pages_words_queue; DROP TABLE search_words_build;");
  db->commit();
}

void first_build() {
  clear_pool();
  init_db();
  const auto start = Clock::now();
  const std::unique_ptr<PeriodicLook> updater = start_search_words_updater();
  std::vector<double> front;
  for (;;) {
    front.push_back(bench::run_once("/", "").wall_ms);
    PooledConnection db = get_db();
    if (search_words_ready(*db)) break;
  }
  std::printf("first build: %.1f s; GET / meanwhile (%zu requests): p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n",
              ms_since(start) / 1e3, front.size(), percentile(front, 0.5), percentile(front, 0.99),
              percentile(front, 1.0));
}

std::vector<double> time_page(const std::vector<std::string>& queries) {
  std::vector<double> times;
  for (const std::string& q : queries) times.push_back(bench::run_once("/", "q=" + percent_encode(q)).wall_ms);
  return times;
}

// The bare work of a CJK search: the side index's ranking query and the
// fetch of the ten rows shown.
std::vector<double> time_bare(const std::vector<std::string>& queries) {
  std::vector<double> times;
  PooledConnection db = get_db();
  for (const std::string& q : queries) {
    const auto start = Clock::now();
    Statement rank = db->prepare(
        "SELECT p.id FROM pages_words JOIN pages p ON p.id = pages_words.rowid WHERE pages_words MATCH ? "
        "ORDER BY bm25(pages_words, 10.0, 1.0, 5.0, 3.0) LIMIT 100");
    rank.bind(1, *words_match(parse_search_query(q)).ranking);
    std::vector<int64_t> ids;
    while (rank.step()) ids.push_back(rank.integer(0));
    ids.resize(std::min<size_t>(ids.size(), 10));
    Statement rows = db->prepare("SELECT id, url, title, body, note, summary FROM pages WHERE id IN (SELECT value FROM json_each(?))");
    rows.bind(1, json_id_array(ids));
    size_t bytes = 0;
    while (rows.step()) bytes += rows.text(3).size();
    times.push_back(ms_since(start));
    if (bytes == 0 && !ids.empty()) std::exit(1);
  }
  return times;
}

void set_side_index(bool on) {
  PooledConnection db = get_db();
  db->exec(on ? "DELETE FROM search_words_build" : "INSERT INTO search_words_build (total) VALUES (0)");
  db->commit();
}

// Times `run` on every query with the side index on and off, which goes
// first alternating from query to query, so that the machine's load weighs
// on both alike; the side index is on again at the end.
template <typename Run>
void time_both_ways(const std::vector<std::string>& queries, std::vector<double>& with, std::vector<double>& without,
                    Run run) {
  for (size_t i = 0; i < queries.size(); ++i) {
    for (const bool on : {i % 2 == 0, i % 2 != 0}) {
      set_side_index(on);
      PooledConnection db = get_db();
      const SearchQuery query = parse_search_query(queries[i]);
      const auto start = Clock::now();
      run(query, *db, on);
      (on ? with : without).push_back(ms_since(start));
    }
  }
  set_side_index(true);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int queries = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "moorlet_bench_languages";
  Text text(27);

  indexing_cost(dir, text);

  fresh_database(dir);
  fill_library(pages, text);
  forget_side_index();
  std::printf("%d pages, a third of them Han and kana\n", pages);
  first_build();

  std::vector<std::string> cjk, latin;
  for (int i = 0; i < queries; ++i) {
    cjk.push_back(text.cjk_query());
    latin.push_back(text.latin_query());
  }
  time_page(cjk);  // warm the page cache
  const std::vector<double> page = time_page(cjk), bare = time_bare(cjk);
  std::printf("two-word CJK query: search page p50 %.2f ms, bare query and rows p50 %.2f ms (%.2fx)\n",
              percentile(page, 0.5), percentile(bare, 0.5), percentile(page, 0.5) / percentile(bare, 0.5));
  // Each query both ways, which of them first alternating, so that neither
  // gains from the other having warmed the page cache.
  std::vector<double> with, without;
  for (size_t i = 0; i < latin.size(); ++i) {
    for (const bool on : {i % 2 == 0, i % 2 != 0}) {
      set_side_index(on);
      (on ? with : without).push_back(time_page({latin[i]}).front());
    }
  }
  set_side_index(true);
  std::printf("two-word Latin query: search page p50 %.2f ms with the side index, %.2f ms without (%.2fx)\n",
              percentile(with, 0.5), percentile(without, 0.5), percentile(with, 0.5) / percentile(without, 0.5));
  // The keyword ranking alone, the part the side index changes.
  std::vector<double> ranked_with, ranked_without;
  size_t full = 0;
  time_both_ways(latin, ranked_with, ranked_without, [&](const SearchQuery& query, Connection& db, bool on) {
    const size_t found = keyword_ranking(query, db).size();
    if (on && found >= static_cast<size_t>(KEYWORD_LIMIT)) ++full;
  });
  std::printf("  its keyword ranking alone p50 %.3f ms with, %.3f ms without (%zu of %zu queries fill the list)\n",
              percentile(ranked_with, 0.5), percentile(ranked_without, 0.5), full, latin.size());
  std::vector<double> friends_with, friends_without;
  time_both_ways(latin, friends_with, friends_without,
                 [](const SearchQuery& query, Connection& db, bool) { subscription_ranking(query, db); });
  std::printf("  its friends' matches alone p50 %.3f ms with, %.3f ms without\n", percentile(friends_with, 0.5),
              percentile(friends_without, 0.5));
  clear_pool();
  std::error_code ignored;  // the updater thread may still hold the file
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
