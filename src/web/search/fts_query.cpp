// The query sanitiser (see fts_query.h).
//
// Inside a quoted phrase FTS5 treats every character as text except the
// double quote (removed here) and NUL, which ends the query text early and
// leaves the string unterminated (removed too). A bare term is stricter: it
// may hold only ASCII letters, digits, "_" and non-ASCII characters, so a
// last word such as a domain name ("example.com") is quoted before the
// prefix asterisk; "word"* still matches as a prefix of the phrase's last
// token. The operators AND, OR and NOT cannot come out bare: lower-cased
// they are stopwords.

#include "web/search/fts_query.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace moorlet {

namespace {

constexpr std::array<std::string_view, 56> STOPWORDS = {
    "a",    "i",    "an",    "as",    "at",    "be",   "by",   "do",   "he",   "if",   "in",   "is",
    "it",   "me",   "my",    "no",    "of",    "on",   "or",   "so",   "to",   "we",   "and",  "are",
    "but",  "can",  "did",   "for",   "had",   "has",  "how",  "its",  "not",  "she",  "the",  "was",
    "who",  "you",  "been",  "does",  "from",  "have", "into", "that", "they", "this", "were", "what",
    "when", "will", "with",  "your",  "about", "being", "where", "which",
};

// The characters that carry meaning in FTS5 query syntax, plus NUL.
constexpr std::string_view REMOVED = std::string_view("\"'()*+-^~\0", 10);

bool is_bare_term(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
           (byte >= 'A' && byte <= 'Z') || byte == '_';
  });
}

}  // namespace

bool is_stopword(std::string_view lower_word) {
  return std::find(STOPWORDS.begin(), STOPWORDS.end(), lower_word) != STOPWORDS.end();
}

std::string strip_query_syntax(std::string_view word) {
  std::string kept;
  for (char c : word) {
    if (REMOVED.find(c) == std::string_view::npos) kept += c;
  }
  // The removed characters are all ASCII, so what is left is still whole
  // characters and holds no white space.
  return kept;
}

std::vector<WordTerm> kept_words(std::span<const std::string> words, bool last_is_prefix) {
  std::vector<WordTerm> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = strip_query_syntax(words[i]);
    if (word.empty() || is_stopword(lower_for_search(word))) continue;
    kept.push_back({std::move(word), i + 1 == words.size() && last_is_prefix});
  }
  return kept;
}

std::vector<std::string> fts_word_terms(std::span<const std::string> words, bool last_is_prefix) {
  std::vector<std::string> terms;
  for (const WordTerm& term : kept_words(words, last_is_prefix)) {
    if (!term.prefix) {
      terms.push_back('"' + term.word + '"');
    } else if (is_bare_term(term.word)) {
      terms.push_back(term.word + '*');
    } else {
      terms.push_back('"' + term.word + "\"*");
    }
  }
  return terms;
}

std::string sanitize_fts_query(std::string_view text) {
  const std::vector<std::string> words = split_words(text);
  const std::string query = join_text(fts_word_terms(words, true), " ");
  return query.empty() ? std::string(EMPTY_PHRASE) : query;
}

}  // namespace moorlet
