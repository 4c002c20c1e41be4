// Snippets of long real texts: the search page cuts a snippet from up to
// SNIPPET_TEXT_BYTES of each shown result's text, and documentation pages
// run to hundreds of kilobytes. Each text is Debian's debmake-doc guide in
// one of its languages, as plain text; their typographic quotes, no-break
// spaces and CJK make them take the search-form path, as most pages saved
// from the web do. The same texts with every non-ASCII byte made a space
// take the full-text engine's own tokenizer.
//
// usage: bench_snippets [FILE.txt.gz ...]
//        default: /usr/share/doc/debmake-doc/debmake-doc.*.txt.gz
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gunzip.h"
#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "web/search/search_query.h"
#include "web/search/text_marks.h"

namespace {

constexpr int RUNS = 20;
constexpr const char* QUERY = "debian upstream";  // in every translation: a name and a command's word

double median_microseconds(const std::string& text, const std::vector<moorlet::SearchTerm>& terms,
                           const moorlet::FtsTokenizer& tokenizer, size_t& sink) {
  std::vector<double> us;
  for (int run = 0; run < RUNS; ++run) {
    const auto start = std::chrono::steady_clock::now();
    sink += moorlet::snippet_html(text, terms, tokenizer).size();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    const std::filesystem::path folder = "/usr/share/doc/debmake-doc";
    if (std::filesystem::is_directory(folder)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("debmake-doc.") && name.ends_with(".txt.gz")) paths.push_back(entry.path().string());
      }
    }
    std::sort(paths.begin(), paths.end());
  }
  if (paths.empty()) {
    std::fprintf(stderr, "no texts: install debmake-doc (scripts/setup.sh does) or name .txt.gz files\n");
    return 1;
  }

  moorlet::Connection db(":memory:", 0);
  const moorlet::FtsTokenizer tokenizer(db, moorlet::PAGE_TOKENIZER);
  const std::vector<moorlet::SearchTerm> terms =
      moorlet::search_terms(moorlet::parse_search_query(QUERY), tokenizer);
  size_t sink = 0;
  std::printf("snippet for \"%s\", median of %d, up to %zu KiB of each text:\n", QUERY, RUNS,
              moorlet::SNIPPET_TEXT_BYTES / 1024);
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const std::string text = moorlet::bench::gunzip(std::string(std::istreambuf_iterator<char>(in), {}));
    std::string ascii = text;
    std::replace_if(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, ' ');
    std::printf("  %-28s %4zu KiB  %7.0f us   as ASCII %7.0f us\n",
                std::filesystem::path(path).filename().c_str(), text.size() / 1024,
                median_microseconds(text, terms, tokenizer, sink), median_microseconds(ascii, terms, tokenizer, sink));
  }
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
