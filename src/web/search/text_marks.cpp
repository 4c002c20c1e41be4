// Marking a search's words in stored text (see text_marks.h).

#include "web/search/text_marks.h"

#include <algorithm>
#include <set>

#include "base/escape.h"
#include "base/search_text.h"
#include "base/utf8.h"
#include "storage/fts_tokens.h"
#include "web/search/fts_query.h"
#include "web/search/words_match.h"

namespace moorlet {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

// A match: the tokens [first, last) of the text, of term `term`.
struct Match {
  // The range is never empty, because find_matches skips terms without tokens; marks_of relies on
  // that when it reads the token at last - 1.
  size_t first = 0, last = 0;
  size_t term = 0;
};

bool token_matches(const std::string& token, const std::string& wanted, bool prefix) {
  return prefix ? token.starts_with(wanted) : token == wanted;
}

// Each position is tried against each term, so matches may overlap or share tokens. They come out
// ordered by first token, which the binary search in best_start needs.
std::vector<Match> find_matches(const std::vector<FtsToken>& tokens, const std::vector<SearchTerm>& terms) {
  std::vector<Match> matches;
  for (size_t i = 0; i < tokens.size(); ++i) {
    for (size_t t = 0; t < terms.size(); ++t) {
      const std::vector<std::string>& wanted = terms[t].tokens;
      // A term without tokens would match everywhere with an empty range. The second test keeps
      // tokens[i + k] inside the text when a term is longer than what is left.
      if (wanted.empty() || i + wanted.size() > tokens.size()) continue;
      bool all = true;
      for (size_t k = 0; k < wanted.size() && all; ++k) {
        // Only a term's last token may match as a prefix: "new yo" finds "new york" but not "newer
        // york".
        all = token_matches(tokens[i + k].text, wanted[k], terms[t].prefix && k + 1 == wanted.size());
      }
      if (all) matches.push_back({i, i + wanted.size(), t});
    }
  }
  return matches;
}

std::vector<Mark> marks_of(const std::vector<FtsToken>& tokens, const std::vector<Match>& matches) {
  std::vector<Mark> marks;
  for (const Match& match : matches) marks.push_back({tokens[match.first].begin, tokens[match.last - 1].end});
  std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.begin < b.begin; });
  std::vector<Mark> merged;
  for (const Mark& mark : marks) {
    // Marks that overlap or touch become one, so the result is sorted and disjoint. The later end
    // is kept because a mark can lie inside the one before: 0-10 and 2-4 give 0-10.
    if (!merged.empty() && mark.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, mark.end);
    } else {
      merged.push_back(mark);
    }
  }
  return merged;
}

// The first token of the best stretch (see snippet_html). `matches` are in
// the order of their first tokens. Only the first MAX_CANDIDATES matches are
// tried as the stretch's anchor: a word found thousands of times in a long
// text would otherwise cost as many passes.
constexpr size_t MAX_CANDIDATES = 256;

// Without matches the loop does not run and the result is 0, the opening of the text.
size_t best_start(const std::vector<FtsToken>& tokens, const std::vector<Match>& matches) {
  // Starting no later than this keeps the stretch full near the end of the text: with 100 tokens
  // and a stretch of 30, a match at token 95 starts it at 70 at the latest.
  const size_t latest = tokens.size() > SNIPPET_TOKENS ? tokens.size() - SNIPPET_TOKENS : 0;
  size_t best = 0, best_terms = 0, best_matches = 0;
  for (size_t c = 0; c < matches.size() && c < MAX_CANDIDATES; ++c) {
    // The comparison comes before the subtraction because these are unsigned: a match closer to
    // the opening than SNIPPET_LEAD would wrap around to a huge start.
    const size_t start = std::min(matches[c].first > SNIPPET_LEAD ? matches[c].first - SNIPPET_LEAD : 0, latest);
    const auto from = std::lower_bound(matches.begin(), matches.end(), start,
                                       [](const Match& m, size_t first) { return m.first < first; });
    std::set<size_t> terms;
    size_t count = 0;
    for (auto match = from; match != matches.end() && match->first < start + SNIPPET_TOKENS; ++match) {
      // A match reaching past the stretch is not counted, since make_snippet would not mark it
      // either. The scan goes on because a shorter match starting later may still fit.
      if (match->last > start + SNIPPET_TOKENS) continue;
      terms.insert(match->term);
      ++count;
    }
    // Candidates come in order, so an equal stretch found later starts later.
    if (c == 0 || terms.size() > best_terms || (terms.size() == best_terms && count > best_matches)) {
      best = start;
      best_terms = terms.size();
      best_matches = count;
    }
  }
  return best;
}

// A search-form token as the tokenizer reads it (case and diacritics
// folded, cut at marks), so that it compares with the words of a query.
// Tokens of ASCII or of a segmented script come out of the tokenizer as
// they went in.
std::string token_key(std::string_view token, const FtsTokenizer& tokenizer) {
  const bool ascii = std::all_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || has_unspaced_script(token)) return std::string(token);
  std::string key;
  // The pieces are joined again so that one search token stays one token, with one pair of
  // positions in the text.
  for (const std::string& piece : tokenizer.tokens(token)) key += piece;
  return key;
}

std::vector<std::string> form_keys(std::string_view text, SearchSide side, const FtsTokenizer& tokenizer) {
  std::vector<std::string> keys;
  for (const SearchToken& token : search_tokens(text, side)) {
    if (keys.size() == MAX_QUERY_TOKENS) break;
    keys.push_back(token_key(token.text, tokenizer));
  }
  return keys;
}

// The tokens of `text` as the terms are to be compared with.
std::vector<FtsToken> cut_text(std::string_view text, const std::vector<SearchTerm>& terms,
                               const FtsTokenizer& tokenizer) {
  // All terms are compared with the same list of tokens, so a single search-form term decides how
  // the whole text is cut.
  const bool form = std::any_of(terms.begin(), terms.end(), [](const SearchTerm& t) { return t.search_form; });
  if (!form && !needs_search_form(text)) return tokenizer.spans(text);
  std::vector<FtsToken> tokens;
  tokens.reserve(text.size() / 6 + 1);  // as FtsTokenizer::spans
  // The key may be folded, but begin and end are kept as positions in the text, from which the
  // marks are cut.
  for_each_search_token(text, SearchSide::document, SEARCH_CUT, [&](std::string_view token, size_t begin, size_t end) {
    tokens.push_back({token_key(token, tokenizer), begin, end});
  });
  return tokens;
}

// The terms of a query that folding or segmentation changes: as
// words_match.cpp matches them.
std::vector<SearchTerm> search_form_terms(const SearchQuery& query, const FtsTokenizer& tokenizer) {
  std::vector<SearchTerm> terms;
  for (const WordTerm& word : search_form_words(query)) {
    std::vector<std::string> keys = form_keys(word.word, SearchSide::query, tokenizer);
    if (keys.empty()) continue;
    // Worked out before the keys are moved into the term. Such a word matches as a prefix even if
    // the query did not ask for it, so its last key may be just the beginning of a token in the
    // text.
    const bool alone = ends_with_lone_piece(keys.back());
    terms.push_back({std::move(keys), word.prefix || alone, true});
  }
  for (const std::string& phrase : query.phrases) {
    std::vector<std::string> keys = form_keys(phrase, SearchSide::query, tokenizer);
    if (!keys.empty()) terms.push_back({std::move(keys), false, true});
  }
  return terms;
}

}  // namespace

std::vector<SearchTerm> search_terms(const SearchQuery& query, const FtsTokenizer& tokenizer) {
  if (folding_changes(query)) return search_form_terms(query, tokenizer);
  std::vector<SearchTerm> terms;
  // A word the tokenizer cuts into several tokens becomes one term, whose tokens must then stand
  // side by side in the text.
  for (const WordTerm& word : kept_words(query.words, query.last_word_is_prefix)) {
    std::vector<std::string> tokens = tokenizer.tokens(word.word);
    if (!tokens.empty()) terms.push_back({std::move(tokens), word.prefix});
  }
  for (const std::string& phrase : query.phrases) {
    std::vector<std::string> tokens = tokenizer.tokens(phrase);
    if (!tokens.empty()) terms.push_back({std::move(tokens), false});
  }
  return terms;
}

std::vector<Mark> find_marks(std::string_view text, const std::vector<SearchTerm>& terms,
                             const FtsTokenizer& tokenizer) {
  if (terms.empty()) return {};
  const std::vector<FtsToken> tokens = cut_text(text, terms, tokenizer);
  return marks_of(tokens, find_matches(tokens, terms));
}

// The marks have to be in ascending order, since the output only moves forward. Each piece is
// escaped after it is cut out; escaping the text first would shift the positions the marks refer
// to.
std::string marked_html(std::string_view text, size_t begin, size_t end, std::span<const Mark> marks) {
  std::string html;
  size_t at = begin;
  for (const Mark& mark : marks) {
    // A mark is clipped to the part shown: for bytes 10 to 50, a mark 5-15 becomes 10-15, and one
    // at 60 is skipped below.
    const size_t from = std::max(mark.begin, begin), to = std::min(mark.end, end);
    if (from >= to || from < at) continue;
    html += esc(text.substr(at, from - at));
    html += "<mark>" + esc(text.substr(from, to - from)) + "</mark>";
    at = to;
  }
  if (at < end) html += esc(text.substr(at, end - at));
  return html;
}

std::string snippet_html(std::string_view text, const std::vector<SearchTerm>& terms, const FtsTokenizer& tokenizer) {
  return make_snippet(text, terms, tokenizer).html;
}

Snippet make_snippet(std::string_view text, const std::vector<SearchTerm>& terms, const FtsTokenizer& tokenizer) {
  const std::string_view searched = first_bytes(text, SNIPPET_TEXT_BYTES);
  const std::vector<FtsToken> tokens = cut_text(searched, terms, tokenizer);
  // Without tokens the snippet is empty; going on would read tokens[stop - 1] with stop at 0.
  if (tokens.empty()) return {};
  const std::vector<Match> matches = terms.empty() ? std::vector<Match>{} : find_matches(tokens, terms);

  const size_t start = best_start(tokens, matches);
  const size_t stop = std::min(tokens.size(), start + SNIPPET_TOKENS);
  const bool cut_before = start > 0;
  // The text also counts as cut when only its opening was searched, even if the stretch reaches
  // the last token found there.
  const bool cut_after = stop < tokens.size() || searched.size() < text.size();
  const size_t begin = cut_before ? tokens[start].begin : 0;
  // An uncut side runs to the edge of the text rather than to a token, which keeps punctuation
  // before the first or after the last word.
  const size_t end = cut_after ? tokens[stop - 1].end : text.size();
  std::vector<Match> shown;
  for (const Match& match : matches) {
    if (match.first >= start && match.last <= stop) shown.push_back(match);
  }
  const std::vector<Mark> marks = marks_of(tokens, shown);
  std::string html = cut_before ? std::string(ELLIPSIS) : "";
  html += marked_html(text, begin, end, marks);
  if (cut_after) html += ELLIPSIS;
  // The position returned is that of the first mark, or where the snippet begins when nothing is
  // marked.
  return {std::move(html), marks.empty() ? begin : marks.front().begin};
}

}  // namespace moorlet
