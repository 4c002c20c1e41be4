// Similar pages (see similar_pages.h).

#include "web/search/similar_pages.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/search_text.h"
#include "base/utf8.h"
#include "semantic/similar_by_embeddings.h"
#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "storage/search_words.h"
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

// The first `bytes` bytes of UTF-8 `text`, cut before a character that
// would not fit whole.
std::string_view opening(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// Pieces of Han, kana or Hangul are two characters long, and as telling as a
// word of three letters.
constexpr size_t SHORTEST_PIECE = 2;

bool may_be_chosen(const std::string& word) {
  const size_t shortest = has_unspaced_script(word) ? SHORTEST_PIECE : SHORTEST_WORD;
  if (utf8_to_code_points(word).size() < shortest) return false;
  if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return !is_stopword(word);
}

int64_t page_total(Connection& db) {
  Statement count = db.prepare("SELECT n FROM page_count");
  if (count.step()) return count.integer(0);
  return db.query_integer("SELECT count(*) FROM pages");
}

// A page whose text folding or segmentation changes is compared in the index
// of every script (storage/search_words.h), once that holds every page.
bool in_words_index(std::string_view title, std::string_view body, Connection& db) {
  return (needs_search_form(title) || needs_search_form(opening(body, READ_TEXT_BYTES))) && search_words_ready(db);
}

std::string on_index(const char* sql, bool words_index) {
  std::string text = sql;
  if (!words_index) return text;
  for (size_t at = text.find("pages_fts"); at != std::string::npos; at = text.find("pages_fts", at)) {
    text.replace(at, 9, "pages_words");
  }
  return text;
}

// The words of a text; in the side index, those of its search form, with
// runs of Han, kana and Hangul cut into two-character pieces: a character
// alone says too little of what a page is about.
std::vector<std::string> words_of(std::string_view text, bool words_index, const FtsTokenizer& tokenizer) {
  if (!words_index) return tokenizer.tokens(text);
  std::vector<std::string> words;
  for (SearchToken& token : search_tokens(text, SearchSide::document, CjkCut::pieces)) {
    words.push_back(std::move(token.text));
  }
  return words;
}

// The FTS5 string that finds `word` in its index.
std::string match_of(const std::string& word, bool words_index) {
  return fts_string(words_index ? search_form(word, SearchSide::query) : word);
}

std::vector<int64_t> pages_matching_words(int64_t page_id, const std::vector<std::string>& words, bool words_index,
                                          Connection& db) {
  std::string match;
  for (const std::string& word : words) {
    if (!match.empty()) match += " OR ";
    match += match_of(word, words_index);
  }
  std::vector<int64_t> ids;
  if (match.empty()) return ids;
  Statement select = db.prepare(on_index(PAGES_MATCHING, words_index));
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
  const bool words_index = in_words_index(title, body, db);
  for (std::string& word : words_of(title, words_index, tokenizer)) uses[std::move(word)] += TITLE_WEIGHT;
  for (std::string& word : words_of(opening(body, READ_TEXT_BYTES), words_index, tokenizer)) {
    uses[std::move(word)] += 1.0;
  }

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
  Statement holding = db.prepare(on_index(PAGES_HOLDING, words_index));
  for (auto& [word, weight] : weighed) {
    holding.bind(1, match_of(word, words_index)).bind(2, cap);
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
  if (!ids) ids = pages_matching_words(page_id, distinctive_words(title, body, db), in_words_index(title, body, db), db);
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
