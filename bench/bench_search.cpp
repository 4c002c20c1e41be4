// The search page over a large index: GET /?q=<two words> through
// dispatch_request (page count, BM25 ranking, rows, snippets, tags, link
// suggestions, friends' matches, layout and headers), against the bare work
// it cannot avoid: the same BM25 query and the fetch of the ten shown rows.
// Both are timed in one run, query by query, on an index generated into a
// temporary folder from deterministic random words.
//
// The page is also asked for through the real HTTP front end on loopback,
// a new connection each, timed by the client's clock, beside the bare query
// timed by the clock on the wall (and, to tell the front end's share, the
// page through dispatch_request and an empty query through the front end).
//
// Goals, with 100,000 pages and 1,000,000 links: the page's median within
// twice the bare query's median, and through the front end within 1.5 times; with a site: or tag: filter, a median under
// 20 ms; link suggestions for words of one or two letters under 20 ms;
// /suggest under 5 ms; the cached copy /page/<id> with its similar pages
// under 50 ms.
//
// The front end prints its console line for every request, as the program
// does: send the output to a file (> out.txt), since a terminal or a pipe
// reading those lines competes with the page for a processor.
//
// usage: bench_search [PAGES [LINKS_PER_PAGE [QUERIES [DIR]]]]
//        defaults: 100000 pages, 10 links a page, 200 queries, a new
//        temporary folder that is removed at the end. A DIR is kept: an
//        index already generated there is used again as it is.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/browser_server.h"
#include "base/url_codec.h"
#include "page_timing.h"
#include "storage/database.h"
#include "storage/full_text_merge.h"
#include "storage/tags.h"
#include "support/loopback_http.h"
#include "web/search/fts_query.h"
#include "web/search/link_suggestions.h"
#include "web/site/dispatcher.h"

namespace {

using moorlet::Statement;
using moorlet::bench::bench_context;
using Clock = std::chrono::steady_clock;

constexpr int VOCABULARY = 20000;
constexpr int SITES = 2000;
constexpr int TAGS = 50;
constexpr int FRIENDS = 3;
constexpr int FRIEND_ENTRIES = 3000;
constexpr int ROUNDS = 3;

// xorshift64*: the same words on every machine and library.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Words of 3 to 10 letters, drawn with Zipf frequencies (rank r ~ 1/r), as
// words of real text are.
class Words {
 public:
  explicit Words(Random& random) {
    std::unordered_set<std::string> seen;
    while (static_cast<int>(words_.size()) < VOCABULARY) {
      std::string word;
      for (int n = random.between(3, 10); n > 0; --n) word += static_cast<char>('a' + random.below(26));
      if (seen.insert(word).second) words_.push_back(word);
    }
    double sum = 0;
    for (int r = 1; r <= VOCABULARY; ++r) cumulative_.push_back(sum += 1.0 / r);
  }
  const std::string& ranked(int rank) const { return words_[rank]; }
  const std::string& draw(Random& random) const {
    const double x = random.unit() * cumulative_.back();
    return words_[std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin()];
  }
  std::string text(Random& random, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += draw(random);
    }
    return text;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

void generate(int pages, int links_per_page, const Words& words, Random& random) {
  moorlet::PooledConnection db = moorlet::get_db();
  db->exec("PRAGMA synchronous=OFF");
  Statement page = db->prepare("INSERT INTO pages (url, title, body, note, summary) VALUES (?, ?, ?, ?, ?)");
  Statement link = db->prepare("INSERT INTO links (page_id, url, label) VALUES (?, ?, ?)");
  const auto start = Clock::now();
  for (int i = 1; i <= pages; ++i) {
    const std::string site = "https://site" + std::to_string(i % SITES) + ".example/";
    page.bind_all(site + words.draw(random) + "/" + std::to_string(i), words.text(random, random.between(3, 8)),
                  words.text(random, random.between(60, 160)),
                  random.below(10) == 0 ? words.text(random, 3) : std::string(),
                  random.below(2) == 0 ? words.text(random, 12) : std::string())
        .run();
    const int64_t id = db->last_insert_rowid();
    if (random.below(5) == 0) moorlet::set_page_tags(id, "topic " + std::to_string(random.below(TAGS)), *db);
    for (int k = 0; k < links_per_page; ++k) {
      link.bind_all(id, site + words.draw(random) + "-" + std::to_string(k), words.text(random, random.between(2, 6)))
          .run();
    }
    if (i % 10000 == 0) {
      db->commit();
      std::printf("  %d pages, %d links (%.0f s)\n", i, i * links_per_page,
                  std::chrono::duration<double>(Clock::now() - start).count());
      std::fflush(stdout);
    }
  }
  for (int f = 1; f <= FRIENDS; ++f) {
    db->prepare("INSERT INTO subscriptions (dest_hash, name) VALUES (?, ?)")
        .bind_all(std::string(31, '0') + std::to_string(f), "friend " + std::to_string(f))
        .run();
    Statement entry = db->prepare("INSERT INTO remote_pages (subscription_id, url, title, note) VALUES (?, ?, ?, ?)");
    for (int e = 0; e < FRIEND_ENTRIES; ++e) {
      entry.bind_all(f, "https://friend" + std::to_string(f) + ".example/" + std::to_string(e),
                     words.text(random, random.between(3, 8)), words.text(random, 3))
          .run();
    }
    moorlet::merge_remote_index(*db);  // as the sync that stores a friend's list does
  }
  moorlet::merge_link_label_index(*db);  // as the job runner does after an import
  db->commit();
}

// The bare work: the BM25 ranking and the rows of the first result page.
size_t bare_search(const std::string& q) {
  moorlet::PooledConnection db = moorlet::get_db();
  Statement rank = db->prepare(
      "SELECT p.id FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid "
      "WHERE pages_fts MATCH ? ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT 100");
  rank.bind(1, moorlet::sanitize_fts_query(q));
  std::vector<int64_t> ids;
  while (rank.step()) ids.push_back(rank.integer(0));
  const size_t shown = std::min<size_t>(ids.size(), 10);
  if (shown == 0) return 0;
  std::string sql = "SELECT id, url, title, note, summary FROM pages WHERE id IN (?";
  for (size_t i = 1; i < shown; ++i) sql += ", ?";
  Statement rows = db->prepare(sql + ")");
  for (size_t i = 0; i < shown; ++i) rows.bind(static_cast<int>(i + 1), ids[i]);
  size_t bytes = 0;
  while (rows.step()) bytes += rows.text(1).size() + rows.text(2).size() + rows.text(3).size() + rows.text(4).size();
  return bytes;
}

size_t page_search(const std::string& q) {
  moorlet::Request request;
  request.query.add("q", q);
  request.cookies["_csrf"] = std::string(64, 'a');
  return moorlet::dispatch_request(bench_context(), request).body.size();
}

size_t suggestions_only(const std::string& q) {
  moorlet::PooledConnection db = moorlet::get_db();
  return moorlet::find_link_suggestions(q, {}, *db).size();
}

// This thread's CPU time in microseconds. Requests are timed by the CPU
// they use rather than by the clock on the wall: on a machine shared with
// other work the wall clock also counts the time this process waits for a
// core, which says nothing about the request. Everything here runs on the
// thread and reads the database from the page cache.
double thread_cpu_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double wall_microseconds(const std::function<size_t()>& work, size_t& sink) {
  const Clock::time_point start = Clock::now();
  sink += work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double microseconds(const std::function<size_t()>& work, size_t& sink) {
  const double start = thread_cpu_microseconds();
  sink += work();
  return thread_cpu_microseconds() - start;
}

size_t get(const std::string& path, const std::string& q) {
  moorlet::Request request;
  request.path = path;
  if (!q.empty()) request.query.add("q", q);
  request.cookies["_csrf"] = std::string(64, 'a');
  return moorlet::dispatch_request(bench_context(), request).body.size();
}

// Medians of `work` over every input, ROUNDS times, after one warming pass.
std::vector<double> timed(const std::vector<std::string>& inputs, const std::function<size_t(const std::string&)>& work,
                          size_t& sink) {
  for (const std::string& input : inputs) sink += work(input);
  std::vector<double> us;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const std::string& input : inputs) us.push_back(microseconds([&] { return work(input); }, sink));
  }
  return us;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(std::lround(p * static_cast<double>(values.size() - 1)))];
}

void report(const char* name, const std::vector<double>& us) {
  std::printf("%-34s p50 %8.0f us   p90 %8.0f us   max %8.0f us\n", name, percentile(us, 0.5), percentile(us, 0.9),
              percentile(us, 1.0));
}

void print_plan(const char* name, const std::string& sql) {
  moorlet::PooledConnection db = moorlet::get_db();
  Statement plan = db->prepare("EXPLAIN QUERY PLAN " + sql);
  if (sql.find('?') != std::string::npos) plan.bind(1, std::string("x"));
  std::printf("plan of %s:\n", name);
  while (plan.step()) std::printf("  %s\n", plan.text(3).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int links_per_page = argc > 2 ? std::atoi(argv[2]) : 10;
  const int queries = argc > 3 ? std::atoi(argv[3]) : 200;

  const bool keep = argc > 4;
  std::filesystem::path dir;
  if (keep) {
    dir = argv[4];
  } else {
    char dir_template[] = "/tmp/moorlet-search-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = dir_template;
  }
  const bool generated = std::filesystem::exists(dir / "index.db");
  moorlet::set_data_dir(dir.string());
  moorlet::init_db();

  Random random;
  const Words words(random);
  if (generated) {
    std::printf("using the index in %s\n", dir.c_str());
  } else {
    std::printf("generating %d pages with %d links each in %s\n", pages, links_per_page, dir.c_str());
    generate(pages, links_per_page, words, random);
    moorlet::PooledConnection db = moorlet::get_db();
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");  // as a running instance would have by now
  }

  print_plan("the BM25 ranking",
             "SELECT p.id FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid WHERE pages_fts MATCH ? "
             "ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT 100");
  print_plan("the label candidates",
             "SELECT l.url, l.label, l.page_id, l.id FROM links_label_trigrams f JOIN links l ON l.id = f.rowid "
             "WHERE links_label_trigrams MATCH ? AND f.rowid > 0 ORDER BY f.rowid");
  print_plan("the trigrams beginning with a short word",
             "SELECT term FROM links_label_vocab WHERE term >= ?1 AND term < ?1 || 'z'");
  print_plan("the snippets",
             "SELECT pages_fts.rowid, snippet(pages_fts, 1, 'a', 'b', 'c', 32) FROM pages_fts "
             "JOIN pages p ON p.id = pages_fts.rowid WHERE pages_fts MATCH ? "
             "AND pages_fts.rowid IN (SELECT value FROM json_each('[1,2]'))");
  print_plan("the titles beginning with a prefix",
             "SELECT title, summary, url FROM pages WHERE title COLLATE NOCASE >= ?1 AND title COLLATE NOCASE < ?1 || 'z' "
             "ORDER BY title COLLATE NOCASE LIMIT 8");

  // Two words each of rank 10 to 2000: from words on half the pages to words
  // on a few hundred, so some queries find many pages and some none.
  Random pick;
  pick.state ^= 0x5EA5C4;  // not the generator's sequence, so a kept index gets the same queries
  std::vector<std::string> typed;
  for (int i = 0; i < queries; ++i) {
    typed.push_back(words.ranked(pick.between(10, 2000)) + " " + words.ranked(pick.between(10, 2000)));
  }

  size_t sink = 0;
  for (const std::string& q : typed) sink += bare_search(q) + page_search(q);  // warm the caches
  std::vector<double> bare, page, suggest;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const std::string& q : typed) {
      bare.push_back(microseconds([&] { return bare_search(q); }, sink));
      page.push_back(microseconds([&] { return page_search(q); }, sink));
      suggest.push_back(microseconds([&] { return suggestions_only(q); }, sink));
    }
  }
  std::printf("\n%zu requests of %d two-word queries, %d pages, %d links:\n", page.size(), queries, pages,
              pages * links_per_page);
  report("bare BM25 query + row fetch", bare);
  report("GET /?q= via dispatch_request", page);
  report("link suggestions alone", suggest);
  std::printf("page p50 / bare p50: %.2f (goal: at most 2)\n", percentile(page, 0.5) / percentile(bare, 0.5));

  // The same page as a browser gets it: through the HTTP front end on
  // loopback, a new connection each, timed by the client's clock, beside the
  // bare query timed by the clock on the wall, query by query.
  {
    // As start-up makes it: the suggestions and friends' matches are read on
    // the side thread. The pages timed through dispatch_request (the
    // bench's own context) read everything on the calling thread, so their
    // CPU time is all the page's work.
    auto context = std::make_shared<moorlet::WebContext>();
    context->side_worker = std::make_shared<moorlet::SideWorker>();
    std::unique_ptr<moorlet::HttpServer> server = moorlet::start_browser_server("127.0.0.1", 0, context);
    const int port = server->port();
    auto over_http = [port](const std::string& q) {
      return moorlet::testing::loopback_http_exchange(
                 port, "GET /?q=" + moorlet::percent_encode(q) + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 60)
          .size();
    };
    for (const std::string& q : typed) sink += over_http(q);
    std::vector<double> bare_wall, http_page, dispatch_wall, http_empty, dispatch_empty;
    for (int round = 0; round < ROUNDS; ++round) {
      for (const std::string& q : typed) {
        bare_wall.push_back(wall_microseconds([&] { return bare_search(q); }, sink));
        http_page.push_back(wall_microseconds([&] { return over_http(q); }, sink));
        dispatch_wall.push_back(wall_microseconds([&] { return page_search(q); }, sink));
        http_empty.push_back(wall_microseconds([&] { return over_http(""); }, sink));
        dispatch_empty.push_back(wall_microseconds([&] { return page_search(""); }, sink));
      }
    }
    std::printf("\nend to end, wall clock:\n");
    report("bare BM25 query + row fetch", bare_wall);
    report("GET /?q= over HTTP (client)", http_page);
    report("GET /?q= via dispatch_request", dispatch_wall);
    report("GET /?q= (empty) over HTTP", http_empty);
    // The difference of the two empty pages is what the front end and the
    // connection cost a request, whatever the page.
    report("GET /?q= (empty) via dispatch", dispatch_empty);
    std::printf("page over HTTP p50 / bare p50: %.2f (goal: at most 1.5)\n\n",
                percentile(http_page, 0.5) / percentile(bare_wall, 0.5));
  }

  // Filters: the same words within one site or one tag, and the filters
  // alone (newest first).
  std::vector<std::string> filtered, filters_alone;
  for (int i = 0; i < queries; ++i) {
    const std::string site = "site:site" + std::to_string(pick.below(SITES)) + ".example";
    const std::string tag = "tag:\"topic " + std::to_string(pick.below(TAGS)) + "\"";
    filtered.push_back(typed[i] + " " + (i % 2 == 0 ? site : tag));
    filters_alone.push_back(i % 2 == 0 ? site : tag);
  }
  const auto search = [](const std::string& q) { return page_search(q); };
  report("GET /?q=<two words> site:/tag:", timed(filtered, search, sink));
  report("GET /?q=site:... or tag:... alone", timed(filters_alone, search, sink));

  // Link suggestions for a word of one or two characters: common letters,
  // rare pairs, and characters no label holds (which once meant reading
  // every link).
  std::vector<std::string> short_words;
  for (int i = 0; i < queries; ++i) {
    std::string word(1, static_cast<char>('a' + pick.below(26)));
    if (i % 4 != 0) word += static_cast<char>(i % 4 == 3 ? '0' + pick.below(10) : 'a' + pick.below(26));
    short_words.push_back(word);
  }
  const std::vector<double> short_us = timed(short_words, suggestions_only, sink);
  report("suggestions, 1-2 character words", short_us);
  const size_t slowest = static_cast<size_t>(std::max_element(short_us.begin(), short_us.end()) - short_us.begin());
  std::printf("  slowest: \"%s\"\n", short_words[slowest % short_words.size()].c_str());
  std::vector<std::string> short_queries;
  for (int i = 0; i < queries; ++i) short_queries.push_back(words.ranked(pick.between(10, 2000)) + " " + short_words[i]);
  // The keyword ranking of such a query reads every word that begins with
  // the short one (its prefix term), so it is shown against its own bare
  // query.
  report("bare query, <word> <1-2 characters>", timed(short_queries, bare_search, sink));
  report("GET /?q=<word> <1-2 characters>", timed(short_queries, search, sink));

  // The search bar's suggestions for the first letters of title words.
  std::vector<std::string> prefixes;
  for (int i = 0; i < queries; ++i) {
    const std::string& word = words.ranked(pick.between(0, 5000));
    prefixes.push_back(word.substr(0, static_cast<size_t>(pick.between(1, 4))));
  }
  report("GET /suggest?q=<prefix>", timed(prefixes, [](const std::string& q) { return get("/suggest", q); }, sink));

  // Cached copies with their similar pages (semantic search off: by the
  // pages' distinctive words).
  std::vector<std::string> page_paths;
  for (int i = 0; i < queries; ++i) page_paths.push_back("/page/" + std::to_string(pick.between(1, pages)));
  report("GET /page/<id> with similar pages", timed(page_paths, [](const std::string& path) { return get(path, ""); }, sink));

  std::printf("(checksum %zu)\n", sink);
  moorlet::clear_pool();
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
