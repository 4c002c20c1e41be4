// The query sanitiser: turns the words a user typed into an FTS5 query that
// the engine reads as plain words, whatever characters they hold. Every
// word must match (FTS5 reads juxtaposed terms as AND); the last typed word
// also matches as a prefix, so results appear while a word is half typed.
//
// Pure functions; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// The query that matches nothing: an empty phrase (two double quotes).
inline constexpr std::string_view EMPTY_PHRASE = "\"\"";

// True when `word`, already lower-cased, is one of the 56 common English
// words that are never sent to the full-text engine.
bool is_stopword(std::string_view lower_word);

// The FTS5 query for `text`. Words are split at white space; each loses the
// characters '"', '\'', '(', ')', '*', '+', '-', '^', '~' (and NUL, which no
// FTS5 query can carry); words left empty and stopwords (compared in lower
// case, kept in their own case) are dropped. Every remaining word becomes a
// quoted phrase, except the last word of the typed text, which becomes a
// prefix term: bare (`word*`) when it is made only of ASCII letters, digits,
// "_" and non-ASCII characters, else quoted (`"example.com"*`), since FTS5
// refuses other characters in a bare term. No term is a prefix when the last
// typed word was dropped. With no term left the result is EMPTY_PHRASE.
// Never fails; the result is valid UTF-8 whatever `text` holds.
std::string sanitize_fts_query(std::string_view text);

// `word` without the characters that carry meaning in FTS5 syntax (the nine
// listed above, and NUL); "" when nothing is left.
std::string strip_query_syntax(std::string_view word);

// A word sanitize_fts_query keeps: stripped of query syntax, and whether it
// matches as a prefix.
struct WordTerm {
  std::string word;
  bool prefix = false;
};

// The words of `words` that sanitize_fts_query keeps, in order; the last
// word of the list is a prefix when `last_is_prefix`.
std::vector<WordTerm> kept_words(std::span<const std::string> words, bool last_is_prefix);

// The terms sanitize_fts_query makes of `words`, one per word that is kept,
// in order. The last word of the list becomes a prefix term only when
// `last_is_prefix` (the search box passes false when the last thing typed
// was not a plain word but an operator).
std::vector<std::string> fts_word_terms(std::span<const std::string> words, bool last_is_prefix);

}  // namespace moorlet
