// Looked-up parts of search words for the link-label trigram index (see
// label_terms.h).
//
// Why a part of a word is safe to look up: take a label L whose lower-cased
// form holds the part w. Each character of w came from one character of L.
// If every character c that lower-cases to a character s of w also folds
// like s (fold(c) == fold(s), which the probe checks), the folded L holds
// the folded w at the same place, and the trigram index, which compares
// folded text, finds L. Characters that break this are left out of looked-up
// parts:
//  - the lower-case forms whose upper-case partners SQLite folds elsewhere
//    (scripts newer than its case table, such as Cherokee or Osage);
//  - every character after the first that a one-to-many lowering produces
//    (U+0307 of "i\u0307" from U+0130), since the folded label has nothing
//    in that place; the first such character may stand inside a part but
//    not end it unless its source folds like it (a part ending "...i" could
//    otherwise stop half-way through the lowering of U+0130);
//  - NUL, which ends a query text, and U+FFFD, U+FFFE and U+FFFF, which
//    SQLite reads alike (all as U+FFFD).

#include "web/search/label_terms.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "storage/database.h"

namespace moorlet {

namespace {

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;
constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

struct CharacterRules {
  std::unordered_set<char32_t> never;     // may not stand in a looked-up part
  std::unordered_set<char32_t> not_last;  // may not end a looked-up part
};

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A label character and a character its lower-case form puts in its place.
using Pair = std::pair<char32_t, char32_t>;

// Asks an in-memory trigram table which of `pairs` it folds alike: the
// label "q{from}q" must match the query "q{to}q".
std::vector<bool> folds_alike(const std::vector<Pair>& pairs) {
  Connection probe(":memory:", 0);
  probe.exec("CREATE VIRTUAL TABLE probe USING fts5(label, tokenize='trigram')");
  Statement insert = probe.prepare("INSERT INTO probe(rowid, label) VALUES (?, ?)");
  std::unordered_set<char32_t> inserted;  // a character may have two lower-case forms
  for (const auto& [from, to] : pairs) {
    if (!inserted.insert(from).second) continue;
    insert.bind(1, static_cast<int64_t>(from)).bind(2, "q" + code_points_to_utf8(std::u32string(1, from)) + "q").run();
  }
  probe.commit();
  Statement match = probe.prepare("SELECT count(*) FROM probe WHERE probe MATCH ? AND rowid = ?");
  std::vector<bool> alike;
  alike.reserve(pairs.size());
  for (const auto& [from, to] : pairs) {
    match.bind(1, "\"q" + code_points_to_utf8(std::u32string(1, to)) + "q\"").bind(2, static_cast<int64_t>(from));
    match.step();
    alike.push_back(match.integer(0) > 0);
    match.reset();
  }
  return alike;
}

CharacterRules build_rules() {
  CharacterRules rules;
  rules.never = {0x0000, 0xFFFD, 0xFFFE, 0xFFFF};

  std::vector<Pair> single;    // one-to-one lowerings
  std::vector<Pair> first_of;  // first character of one-to-many lowerings
  for (char32_t c = 0; c <= LAST_CODE_POINT; ++c) {
    if (is_surrogate(c)) continue;
    const std::u32string lower = lower_for_search(std::u32string(1, c));
    if (lower.size() == 1) {
      if (lower[0] != c) single.emplace_back(c, lower[0]);
      continue;
    }
    first_of.emplace_back(c, lower[0]);
    for (size_t i = 1; i < lower.size(); ++i) rules.never.insert(lower[i]);
  }
  // Alone, a capital sigma lower-cases to the medial form; at the end of a
  // word to the final form.
  single.emplace_back(CAPITAL_SIGMA, FINAL_SIGMA);

  const std::vector<bool> single_alike = folds_alike(single);
  for (size_t i = 0; i < single.size(); ++i) {
    if (!single_alike[i]) rules.never.insert(single[i].second);
  }
  const std::vector<bool> first_alike = folds_alike(first_of);
  for (size_t i = 0; i < first_of.size(); ++i) {
    if (!first_alike[i]) rules.not_last.insert(first_of[i].second);
  }
  return rules;
}

const CharacterRules& character_rules() {
  static const CharacterRules rules = build_rules();
  return rules;
}

}  // namespace

std::u32string label_lookup_part(std::u32string_view lower_word) {
  const CharacterRules& rules = character_rules();
  size_t best_begin = 0, best_length = 0;
  size_t begin = 0;
  while (begin < lower_word.size()) {
    if (rules.never.contains(lower_word[begin])) {
      ++begin;
      continue;
    }
    size_t end = begin;
    while (end < lower_word.size() && !rules.never.contains(lower_word[end])) ++end;
    size_t last = end;
    while (last > begin && rules.not_last.contains(lower_word[last - 1])) --last;
    if (last - begin > best_length) {
      best_begin = begin;
      best_length = last - begin;
    }
    begin = end;
  }
  return std::u32string(lower_word.substr(best_begin, best_length));
}

std::optional<std::string> label_index_term(std::u32string_view lower_word) {
  const std::u32string part = label_lookup_part(lower_word);
  const size_t best_length = part.size();
  if (best_length < TRIGRAM_LENGTH) return std::nullopt;

  // Trigram i of the part starts at position i; pick the first, the
  // middle and the last (all of them when there are no more).
  const size_t trigrams = best_length - TRIGRAM_LENGTH + 1;
  std::vector<size_t> picked;
  for (size_t k = 0; k < LOOKUP_TRIGRAMS; ++k) {
    const size_t i = LOOKUP_TRIGRAMS == 1 ? 0 : k * (trigrams - 1) / (LOOKUP_TRIGRAMS - 1);
    if (picked.empty() || picked.back() != i) picked.push_back(i);
  }
  std::string term;
  for (size_t i : picked) {
    if (!term.empty()) term += " AND ";
    term += fts5_string(code_points_to_utf8(std::u32string_view(part).substr(i, TRIGRAM_LENGTH)));
  }
  return picked.size() == 1 ? term : "(" + term + ")";
}

}  // namespace moorlet
