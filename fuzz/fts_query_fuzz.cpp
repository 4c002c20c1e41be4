// libFuzzer target for the search words.
//
// Input: a link label, the byte '|', then the typed query (without a '|' the
// whole input is the query and the label is empty).
// Checks, for every input:
//  - sanitize_fts_query gives well-formed UTF-8 that FTS5 MATCH accepts (the
//    empty phrase included);
//  - for every lower-cased word of the query, the label-index term (when the
//    word has one) is accepted by a trigram table and finds the label
//    whenever the lower-cased label holds the word, so looking labels up
//    through the index never misses one that the plain rule would take;
//  - the search box's reading of the query (operators and all) gives FTS5
//    queries that MATCH accepts, and, for words without operators, the
//    sanitiser's;
//  - the search form (base/search_text.h) of the label and of the query is
//    well-formed UTF-8 whose tokens point inside the text, in order; the
//    side index's queries for the query (words_match.h) are accepted by
//    FTS5, and a word made of Han, kana or Hangul that the label holds
//    finds the label's search form.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/search_text.h"
#include "base/text.h"
#include "storage/database.h"
#include "web/search/fts_query.h"
#include "web/search/label_terms.h"
#include "web/search/search_query.h"
#include "web/search/words_match.h"

namespace {

using namespace moorlet;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %s\n", what, static_cast<int>(input.size()), input.data(),
               detail.c_str());
  std::abort();
}

Connection& engine() {
  static Connection* db = [] {
    auto* connection = new Connection(":memory:", 0);
    connection->exec(
        "CREATE VIRTUAL TABLE pages_fts USING fts5(title, body, url, note);"
        "CREATE VIRTUAL TABLE labels USING fts5(label, tokenize='trigram', detail=none);"
        "CREATE VIRTUAL TABLE pages_words USING fts5(title, body, url, note);"
        "INSERT INTO pages_fts VALUES ('Slow web gardening', 'the art of war', "
        "'https://example.com/a?b=c', 'café crème 日本語');");
    connection->commit();
    return connection;
  }();
  return *db;
}

// count(*) of `sql` with `match` bound; fails the run when SQLite refuses.
int64_t count_matches(const char* sql, const std::string& match, std::string_view input, const char* what) {
  try {
    Statement select = engine().prepare(sql);
    select.bind(1, match);
    select.step();
    return select.integer(0);
  } catch (const DatabaseError& e) {
    fail(what, input, match + " -> " + e.what());
  }
}

// Han, kana and Hangul characters whose folding is themselves: a word of
// these inside a text is one of its substrings in the search form too.
bool is_piece_character(char32_t c) {
  return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

void check_search_form(std::string_view text, std::string_view input) {
  const std::string form = search_form(text);
  if (code_points_to_utf8(utf8_to_code_points(form)) != form) fail("search form is not UTF-8", input, form);
  size_t last_begin = 0;
  for (const SearchToken& token : search_tokens(text, SearchSide::document)) {
    if (token.text.empty() || token.begin >= token.end || token.end > text.size() || token.begin < last_begin) {
      fail("search token out of place", input, token.text);
    }
    last_begin = token.begin;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t bar = input.find('|');
  // Labels are link texts from the HTML parser: well-formed UTF-8 without
  // NUL. (FTS5 stops reading a text at NUL, and joins stray continuation
  // bytes to the character before them.)
  std::u32string label_code_points =
      utf8_to_code_points(bar == std::string_view::npos ? std::string_view() : input.substr(0, bar));
  std::erase(label_code_points, U'\0');
  const std::string label = code_points_to_utf8(label_code_points);
  const std::string_view typed = bar == std::string_view::npos ? input : input.substr(bar + 1);

  const std::string query = sanitize_fts_query(typed);
  if (code_points_to_utf8(utf8_to_code_points(query)) != query) fail("query is not UTF-8", input, query);
  count_matches("SELECT count(*) FROM pages_fts WHERE pages_fts MATCH ?", query, input, "FTS5 refused the query");

  const SearchQuery parsed = parse_search_query(typed);
  // (A text of white space alone is no search at all.)
  if (!parsed.has_operators() && !parsed.words.empty() && ranking_match(parsed) != query) {
    fail("plain words read differently", input, ranking_match(parsed).value_or("(none)"));
  }
  for (const std::optional<std::string>& match :
       {ranking_match(parsed), required_match(parsed), excluded_match(parsed), site_candidates_match(parsed)}) {
    if (match) count_matches("SELECT count(*) FROM pages_fts WHERE pages_fts MATCH ?", *match, input,
                             "FTS5 refused an operator query");
  }

  check_search_form(label, input);
  check_search_form(typed, input);
  const FullTextMatch words = words_match(parsed);
  for (const std::optional<std::string>& match : {words.ranking, words.required, words.excluded, words.phrases}) {
    if (match) count_matches("SELECT count(*) FROM pages_words WHERE pages_words MATCH ?", *match, input,
                             "FTS5 refused a side index query");
  }

  Connection& db = engine();
  db.exec("DELETE FROM pages_words");
  db.prepare("INSERT INTO pages_words(rowid, body) VALUES (1, ?)").bind(1, search_form(label)).run();
  db.commit();
  for (const std::string& word : split_words(typed)) {
    const std::u32string chars = utf8_to_code_points(word);
    if (chars.empty() || !std::all_of(chars.begin(), chars.end(), is_piece_character)) continue;
    if (label.find(word) == std::string::npos) continue;
    SearchQuery one;
    one.words = {word};
    const std::optional<std::string> match = words_match(one).required;
    if (!match || count_matches("SELECT count(*) FROM pages_words WHERE pages_words MATCH ?", *match, input,
                                "FTS5 refused a side index query") == 0) {
      fail("side index misses a word the label holds", input, match.value_or("(none)"));
    }
  }

  db.exec("DELETE FROM labels");
  db.prepare("INSERT INTO labels(rowid, label) VALUES (1, ?)").bind(1, label).run();
  db.commit();
  const std::string lower_label = lower_for_search(label);
  for (const std::string& word : split_words(lower_for_search(typed))) {
    const std::optional<std::string> term = label_index_term(utf8_to_code_points(word));
    if (!term) continue;
    const int64_t found = count_matches("SELECT count(*) FROM labels WHERE labels MATCH ?", *term, input,
                                        "trigram table refused the term");
    if (found == 0 && lower_label.find(word) != std::string::npos) {
      fail("label index misses a label holding the word", input, *term);
    }
  }
  return 0;
}
