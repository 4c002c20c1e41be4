// Helpers the benchmarks of whole pages share: generated text, query plans,
// and timing a request through dispatch_request (layout and headers
// included), wall clock and the calling thread's CPU time.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "storage/database.h"
#include "web/kit/web_context.h"
#include "web/site/dispatcher.h"

namespace moorlet::bench {

// A default context: the pages timed here reach nothing outside the process.
inline const WebContext& bench_context() {
  static const WebContext context;
  return context;
}

// About `bytes` of text made of a few common words.
inline std::string words(std::mt19937_64& random, size_t bytes) {
  static const char* const WORDS[] = {"mesh",  "search", "garden", "solar", "river", "library",
                                      "notes", "radio",  "bread",  "city",  "paper", "engine",
                                      "field", "stone",  "window", "cloud", "music", "travel"};
  std::uniform_int_distribution<size_t> pick(0, std::size(WORDS) - 1);
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    text += WORDS[pick(random)];
    text += ' ';
  }
  return text;
}

// Prints `sql`'s query plan under `what`, so that a plan that stops using an
// index shows at once.
inline void print_plan(const char* what, const std::string& sql) {
  moorlet::PooledConnection db = moorlet::get_db();
  Statement plan = db->prepare("EXPLAIN QUERY PLAN " + sql);
  std::printf("%s\n  %s\n", what, sql.c_str());
  while (plan.step()) std::printf("    %s\n", plan.text(3).c_str());
}

inline double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
  double wall_ms;
  double cpu_ms;
};

inline Timing run_once(const std::string& path, const std::string& query) {
  moorlet::Request request;
  request.path = path;
  request.query = moorlet::decode_form(query);
  request.cookies["_csrf"] = std::string(64, 'a');
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  moorlet::Response response = moorlet::dispatch_request(bench_context(), request);
  const auto stop = std::chrono::steady_clock::now();
  const double cpu = thread_cpu_ms() - cpu_start;
  if (response.status != 200) {
    std::fprintf(stderr, "%s?%s answered %d\n", path.c_str(), query.c_str(), response.status);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(stop - start).count(), cpu};
}

// Times `runs` requests of `path`?`query` after one to warm the page cache,
// and prints the median, 90th percentile and worst.
inline void measure(const std::string& path, const std::string& query, int runs) {
  run_once(path, query);  // warm the page cache once, as a running server has
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    Timing t = run_once(path, query);
    wall.push_back(t.wall_ms);
    cpu.push_back(t.cpu_ms);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  const std::string name = path + (query.empty() ? "" : "?" + query);
  std::printf("  %-26s wall p50 %7.2f  p90 %7.2f  max %7.2f | cpu p50 %7.2f  p90 %7.2f ms\n",
              name.c_str(), wall[wall.size() / 2], wall[wall.size() * 9 / 10], wall.back(),
              cpu[cpu.size() / 2], cpu[cpu.size() * 9 / 10]);
}

}  // namespace moorlet::bench
