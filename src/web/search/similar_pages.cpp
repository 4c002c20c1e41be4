// Similar pages (see similar_pages.h).

#include "web/search/similar_pages.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/text.h"
#include "base/utf8.h"
#include "semantic/similar_by_embeddings.h"
#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "storage/settings.h"
#include "web/search/fts_query.h"
#include "web/search/label_terms.h"
#include "web/search/text_marks.h"

namespace moorlet {

namespace {

constexpr size_t SHORTEST_WORD = 3;  // characters

// How many pages hold a word, counted up to a cap: a count costs one step per
// page, and past the cap the exact number no longer matters.
constexpr const char* PAGES_HOLDING = "SELECT count(*) FROM (SELECT 1 FROM pages_fts WHERE pages_fts MATCH ? LIMIT ?)";
constexpr const char* PAGES_MATCHING =
    "SELECT pages_fts.rowid FROM pages_fts WHERE pages_fts MATCH ? AND pages_fts.rowid != ? "
    "ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT ?";

bool may_be_chosen(const std::string& word) {
  if (utf8_to_code_points(word).size() < SHORTEST_WORD) return false;
  if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return !is_stopword(word);
}

int64_t page_total(Connection& db) {
  Statement count = db.prepare("SELECT n FROM page_count");
  if (count.step()) return count.integer(0);
  return db.query_integer("SELECT count(*) FROM pages");
}

std::vector<int64_t> pages_matching_words(int64_t page_id, const std::vector<std::string>& words, Connection& db) {
  std::string match;
  for (const std::string& word : words) {
    if (!match.empty()) match += " OR ";
    match += fts5_string(word);
  }
  std::vector<int64_t> ids;
  if (match.empty()) return ids;
  Statement select = db.prepare(PAGES_MATCHING);
  select.bind(1, match).bind(2, page_id).bind(3, static_cast<int64_t>(SIMILAR_LIMIT));
  while (select.step()) ids.push_back(select.integer(0));
  return ids;
}

// The semantic answer, when semantic search is on and can measure this
// page; nothing otherwise. Semantic search is an extra: when it fails the
// full-text answer stands in, with no message.
std::optional<std::vector<int64_t>> pages_near_in_meaning(int64_t page_id, Connection& db) {
  if (get_setting("semantic_search", "0") != "1") return std::nullopt;
  try {
    return similar_pages_by_embeddings(page_id, SIMILAR_LIMIT, db);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> distinctive_words(std::string_view title, std::string_view body, Connection& db) {
  std::unordered_map<std::string, double> uses;
  const FtsTokenizer tokenizer(db, PAGE_TOKENIZER);
  for (std::string& word : tokenizer.tokens(title)) uses[std::move(word)] += TITLE_WEIGHT;
  for (std::string& word : tokenizer.tokens(first_bytes(body, READ_TEXT_BYTES))) uses[std::move(word)] += 1.0;

  std::vector<std::pair<std::string, double>> weighed;
  for (auto& [word, count] : uses) {
    if (may_be_chosen(word)) weighed.emplace_back(word, count);
  }
  // Ties broken by the word, so the same page always gives the same words.
  const auto heavier = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  std::sort(weighed.begin(), weighed.end(), heavier);
  if (weighed.size() > WEIGHED_WORDS) weighed.resize(WEIGHED_WORDS);
  if (weighed.empty()) return {};

  const int64_t pages = page_total(db);
  const auto cap = std::max(SMALLEST_COUNT_CAP, static_cast<int64_t>(COMMON_SHARE * static_cast<double>(pages)));
  Statement holding = db.prepare(PAGES_HOLDING);
  for (auto& [word, weight] : weighed) {
    holding.bind(1, fts5_string(word)).bind(2, cap);
    holding.step();
    const int64_t count = holding.integer(0);
    holding.reset();
    // A word on this page alone leads nowhere; one on very many says little.
    weight = count < 2 || count >= cap ? 0.0 : weight * std::log((static_cast<double>(pages) + 1.0) / count);
  }
  std::sort(weighed.begin(), weighed.end(), heavier);
  std::vector<std::string> chosen;
  for (const auto& [word, weight] : weighed) {
    if (weight <= 0.0 || chosen.size() == DISTINCTIVE_WORDS) break;
    chosen.push_back(word);
  }
  return chosen;
}

std::vector<SimilarPage> find_similar_pages(int64_t page_id, std::string_view title, std::string_view body,
                                            Connection& db) {
  std::optional<std::vector<int64_t>> ids = pages_near_in_meaning(page_id, db);
  if (!ids) ids = pages_matching_words(page_id, distinctive_words(title, body, db), db);
  std::vector<SimilarPage> pages;
  if (ids->empty()) return pages;
  std::unordered_map<int64_t, SimilarPage> found;
  Statement select = db.prepare("SELECT id, url, title FROM pages WHERE id IN (SELECT value FROM json_each(?))");
  select.bind(1, json_id_array(*ids));
  while (select.step()) found.emplace(select.integer(0), SimilarPage{select.integer(0), select.text(1), select.text(2)});
  for (int64_t id : *ids) {
    auto page = found.find(id);
    if (page != found.end()) pages.push_back(std::move(page->second));
  }
  return pages;
}

}  // namespace moorlet
