// Search quality in Japanese, Chinese and Korean, on real text from Debian
// packages (bench/quality/make_corpus.py makes the corpus: sections of
// manual pages and of the Debian FAQ, and for each query two content words
// of a section's heading, with that section as the expected hit).
//
// For each language, hit@10 (the share of queries whose section is among
// the first ten results) and MRR@10 (the mean of 1/rank, 0 past ten) of:
//   moorlet        the search page's ranking (keyword_ranking), with the
//                  index of every script built;
//   before         the same query on pages_fts alone, as Moorlet searched
//                  before that index existed;
//   substring      plain substring search over title and body, every word
//                  required, pages with more occurrences first (a title
//                  occurrence counts ten), as the simplest bookmark tools do;
//   pieces, words, characters
//                  the ways of cutting Han, kana and Hangul runs side by side
//                  on the same statement: overlapping two-character pieces,
//                  ICU's dictionary word breaks, and single characters (the
//                  cut Moorlet uses, without its weighing of words typed
//                  apart that stand side by side).
//
// usage: bench_search_quality CORPUS.json [--misses]
//        --misses lists each query Moorlet misses, with where its section
//        stands in the first hundred and the first three results.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/search_text.h"
#include "base/text.h"
#include "storage/database.h"
#include "storage/search_words.h"
#include "web/search/search_query.h"
#include "web/search/search_ranking.h"
#include "web/search/words_match.h"

namespace {

using namespace moorlet;

struct Doc {
  std::string lang, title, body;
};
struct Query {
  std::string lang, text;
  int64_t doc = 0;  // page id of the expected hit
};

struct Score {
  double hits = 0, reciprocal = 0;
  int queries = 0;
  void add(const std::vector<int64_t>& ranked, int64_t wanted) {
    ++queries;
    for (size_t i = 0; i < ranked.size() && i < 10; ++i) {
      if (ranked[i] == wanted) {
        hits += 1;
        reciprocal += 1.0 / static_cast<double>(i + 1);
        return;
      }
    }
  }
};

std::vector<int64_t> ids_of(Statement& select) {
  std::vector<int64_t> ids;
  while (select.step() && ids.size() < 10) ids.push_back(select.integer(0));
  return ids;
}

std::vector<int64_t> before(const std::string& typed, Connection& db) {
  const std::optional<std::string> match = ranking_match(parse_search_query(typed));
  if (!match) return {};
  try {
    Statement select = db.prepare(
        "SELECT rowid FROM pages_fts WHERE pages_fts MATCH ? ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT 10");
    select.bind(1, *match);
    return ids_of(select);
  } catch (const DatabaseError&) {
    return {};
  }
}

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

std::vector<int64_t> substring(const std::string& typed, const std::vector<Doc>& docs,
                               const std::vector<std::string>& lower_titles,
                               const std::vector<std::string>& lower_bodies) {
  const std::vector<std::string> words = split_words(lower_for_search(typed));
  std::vector<std::pair<size_t, int64_t>> found;  // (occurrences, id)
  for (size_t i = 0; i < docs.size(); ++i) {
    size_t total = 0;
    bool all = true;
    for (const std::string& word : words) {
      const size_t n = 10 * occurrences(lower_titles[i], word) + occurrences(lower_bodies[i], word);
      all = all && n > 0;
      total += n;
    }
    if (all) found.emplace_back(total, static_cast<int64_t>(i + 1));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int64_t> ids;
  for (size_t i = 0; i < found.size() && i < 10; ++i) ids.push_back(found[i].second);
  return ids;
}

// The ranking in a table holding the search forms cut by `cut`.
std::vector<int64_t> cut_ranking(const std::string& typed, const char* table, CjkCut cut, Connection& db) {
  std::string match;
  for (const std::string& word : split_words(typed)) {
    const std::vector<SearchToken> tokens = search_tokens(word, SearchSide::query, cut);
    if (tokens.empty()) continue;
    std::string phrase;
    for (const SearchToken& token : tokens) phrase += (phrase.empty() ? "" : " ") + token.text;
    const bool alone = ends_with_lone_piece(tokens.back().text, cut);
    match += (match.empty() ? "\"" : " \"") + phrase + "\"" + (alone ? "*" : "");
  }
  if (match.empty()) return {};
  Statement select = db.prepare(std::string("SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ? ORDER BY bm25(" +
                                table + ", 10.0, 1.0, 5.0, 3.0) LIMIT 10");
  select.bind(1, match);
  return ids_of(select);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_search_quality CORPUS.json\n");
    return 2;
  }
  const bool show_misses = argc > 2 && std::string(argv[2]) == "--misses";
  std::ifstream in(argv[1]);
  const nlohmann::json corpus = nlohmann::json::parse(in);
  std::vector<Doc> docs;
  for (const auto& d : corpus["docs"]) docs.push_back({d["lang"], d["title"], d["body"]});
  std::vector<Query> queries;
  for (const auto& q : corpus["queries"]) queries.push_back({q["lang"], q["q"], q["doc"].get<int64_t>() + 1});

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "moorlet_bench_quality";
  std::filesystem::remove_all(dir);
  set_data_dir(dir.string());
  init_db();
  PooledConnection db = get_db();
  db->exec(
      "CREATE VIRTUAL TABLE alt_pieces USING fts5(title, body, url, note);"
      "CREATE VIRTUAL TABLE alt_words USING fts5(title, body, url, note);"
      "CREATE VIRTUAL TABLE alt_chars USING fts5(title, body, url, note, content='');");
  Statement page = db->prepare("INSERT INTO pages (id, url, title, body) VALUES (?, ?, ?, ?)");
  Statement pieces = db->prepare("INSERT INTO alt_pieces (rowid, title, body, url, note) VALUES (?, ?, ?, ?, '')");
  Statement words = db->prepare("INSERT INTO alt_words (rowid, title, body, url, note) VALUES (?, ?, ?, ?, '')");
  Statement chars = db->prepare("INSERT INTO alt_chars (rowid, title, body, url, note) VALUES (?, ?, ?, ?, '')");
  std::vector<std::string> lower_titles, lower_bodies;
  for (size_t i = 0; i < docs.size(); ++i) {
    const auto id = static_cast<int64_t>(i + 1);
    const std::string url = "https://quality.example/" + std::to_string(id);
    page.bind_all(id, url, docs[i].title, docs[i].body).run();
    const CjkCut two = CjkCut::pieces;
    pieces.bind_all(id, search_form(docs[i].title, SearchSide::document, two),
                    search_form(docs[i].body, SearchSide::document, two), search_form(url, SearchSide::document, two))
        .run();
    const CjkCut dictionary = CjkCut::dictionary_words;
    words.bind_all(id, search_form(docs[i].title, SearchSide::document, dictionary),
                   search_form(docs[i].body, SearchSide::document, dictionary),
                   search_form(url, SearchSide::document, dictionary))
        .run();
    const CjkCut one = CjkCut::characters;
    chars.bind_all(id, search_form(docs[i].title, SearchSide::document, one),
                   search_form(docs[i].body, SearchSide::document, one), search_form(url, SearchSide::document, one))
        .run();
    lower_titles.push_back(lower_for_search(docs[i].title));
    lower_bodies.push_back(lower_for_search(docs[i].body));
  }
  db->commit();
  update_all_search_words(*db);

  const char* NAMES[] = {"moorlet", "before", "substring", "pieces", "words", "characters"};
  std::map<std::string, std::vector<Score>> scores;
  for (const Query& q : queries) {
    std::vector<Score>& s = scores.try_emplace(q.lang, std::vector<Score>(6)).first->second;
    std::vector<int64_t> ranked = keyword_ranking(parse_search_query(q.text), *db);
    s[0].add(ranked, q.doc);
    const auto at = std::find(ranked.begin(), ranked.end(), q.doc);
    if (show_misses && (at == ranked.end() || at - ranked.begin() >= 10)) {
      std::printf("miss %s [%s] %s: rank %ld of %zu;", q.lang.c_str(), q.text.c_str(), docs[q.doc - 1].title.c_str(),
                  at == ranked.end() ? -1L : static_cast<long>(at - ranked.begin() + 1), ranked.size());
      for (size_t i = 0; i < 3 && i < ranked.size(); ++i) std::printf(" | %s", docs[ranked[i] - 1].title.c_str());
      std::printf("\n");
    }
    s[1].add(before(q.text, *db), q.doc);
    s[2].add(substring(q.text, docs, lower_titles, lower_bodies), q.doc);
    s[3].add(cut_ranking(q.text, "alt_pieces", CjkCut::pieces, *db), q.doc);
    s[4].add(cut_ranking(q.text, "alt_words", CjkCut::dictionary_words, *db), q.doc);
    s[5].add(cut_ranking(q.text, "alt_chars", CjkCut::characters, *db), q.doc);
  }
  std::printf("%-4s %-6s %-10s %8s %8s\n", "lang", "pages", "method", "hit@10", "MRR@10");
  for (const auto& [lang, s] : scores) {
    const auto pages = std::count_if(docs.begin(), docs.end(), [&](const Doc& d) { return d.lang == lang; });
    for (size_t m = 0; m < s.size(); ++m) {
      std::printf("%-4s %-6ld %-10s %8.3f %8.3f   (%d queries)\n", lang.c_str(), static_cast<long>(pages), NAMES[m],
                  s[m].hits / s[m].queries, s[m].reciprocal / s[m].queries, s[m].queries);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
