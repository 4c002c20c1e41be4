// The side index's queries (see words_match.h). A search form holds only
// folded tokens joined by spaces, so inside an FTS5 string it is read as the
// phrase of those tokens; the default tokenizer cuts each token again
// exactly as it cut the indexed search form.

#include "web/search/words_match.h"

#include <algorithm>
#include <vector>

#include "base/search_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "web/search/fts_query.h"

namespace moorlet {

namespace {

struct Form {
  std::string text;           // the tokens joined by spaces, at most MAX_QUERY_TOKENS
  bool ends_alone = false;    // the last token is one Han, kana or Hangul character
};

Form form_of(std::string_view typed) {
  Form form;
  std::size_t count = 0;
  std::string last;
  for_each_search_token(typed, SearchSide::query, SEARCH_CUT,
                        [&](std::string_view token, std::size_t, std::size_t) {
                          if (count++ >= MAX_QUERY_TOKENS) return;
                          if (!form.text.empty()) form.text += ' ';
                          form.text += token;
                          last = token;
                        });
  form.ends_alone = count <= MAX_QUERY_TOKENS && ends_with_lone_piece(last);
  return form;
}

std::string quoted(const std::string& form) { return '"' + form + '"'; }

std::vector<std::string> phrase_terms(const std::vector<std::string>& phrases) {
  std::vector<std::string> terms;
  for (const std::string& phrase : phrases) {
    const Form form = form_of(phrase);
    terms.push_back(form.text.empty() ? std::string(EMPTY_PHRASE) : quoted(form.text));
  }
  return terms;
}

// True for a character of a script written without spaces between words
// (Hangul is written with them).
bool unspaced(std::string_view character) {
  const char32_t c = read_utf8(character, 0).code_point;
  const bool hangul = (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
  return !hangul && has_unspaced_script(character);
}

// The words typed apart as one text, as they would stand side by side in a
// run: joined without a space where both sides are of a script written
// without spaces, else with one.
std::string side_by_side(const std::vector<WordTerm>& words) {
  std::string text;
  for (const WordTerm& word : words) {
    if (!text.empty()) {
      size_t last = text.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
      if (!unspaced(std::string_view(text).substr(last)) || !unspaced(word.word)) text += ' ';
    }
    text += word.word;
  }
  return text;
}

}  // namespace

std::vector<WordTerm> search_form_words(const SearchQuery& query) {
  std::vector<WordTerm> words;
  for (size_t i = 0; i < query.words.size(); ++i) {
    const std::string stripped = strip_query_syntax(query.words[i]);
    if (stripped.empty() || is_stopword(lower_for_search(stripped))) continue;
    words.push_back({query.words[i], i + 1 == query.words.size() && query.last_word_is_prefix});
  }
  return words;
}

bool ends_with_lone_piece(std::string_view token, CjkCut cut) {
  return cut == CjkCut::pieces && count_chars(token) == 1 && has_unspaced_script(token);
}

namespace {

bool any_text(const SearchQuery& query, bool (*test)(std::string_view)) {
  const auto holds = [&](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return test(text); });
  };
  return holds(query.words) || holds(query.phrases) || holds(query.excluded);
}

}  // namespace

FullTextMatch plain_match(const SearchQuery& query) {
  FullTextMatch match;
  match.ranking = ranking_match(query);
  match.required = required_match(query);
  match.excluded = excluded_match(query);
  if (!query.phrases.empty()) {
    SearchQuery phrases_only;
    phrases_only.phrases = query.phrases;
    match.phrases = required_match(phrases_only);
  }
  return match;
}

FullTextMatch words_match(const SearchQuery& query) {
  FullTextMatch match;
  match.words_index = true;
  std::vector<std::string> required;
  const std::vector<WordTerm> kept = search_form_words(query);
  for (const WordTerm& word : kept) {
    const Form form = form_of(word.word);
    if (form.text.empty()) {
      required.emplace_back(EMPTY_PHRASE);  // only separators: as the plain index, nothing
      continue;
    }
    required.push_back(quoted(form.text) + (word.prefix || form.ends_alone ? "*" : ""));
  }
  const std::vector<std::string> phrases = phrase_terms(query.phrases);
  if (!phrases.empty()) match.phrases = join_strings(phrases, " ");
  required.insert(required.end(), phrases.begin(), phrases.end());
  if (!required.empty()) {
    match.required = join_strings(required, " ");
  } else if (!query.filters_only()) {
    match.required = std::string(EMPTY_PHRASE);
  }
  if (!query.excluded.empty()) match.excluded = join_strings(phrase_terms(query.excluded), " OR ");
  match.ranking = match.required;
  // Words typed apart that stand side by side in a page count for more: the
  // phrase of them all holds every word, so OR-ing it in finds no other
  // pages and only adds its weight to those that have it.
  if (kept.size() > 1 && kept.size() == required.size()) {
    const Form together = form_of(side_by_side(kept));
    if (!together.text.empty()) {
      match.ranking = "(" + *match.required + ") OR " + quoted(together.text) + (kept.back().prefix ? "*" : "");
    }
  }
  if (match.ranking && match.excluded) match.ranking = "(" + *match.ranking + ") NOT (" + *match.excluded + ")";
  return match;
}

bool needs_words_index(const SearchQuery& query) { return any_text(query, has_unspaced_script); }

bool folding_changes(const SearchQuery& query) { return any_text(query, needs_search_form); }

SearchQuery folded_query(const SearchQuery& query) {
  SearchQuery folded = query;
  const auto fold = [](std::vector<std::string>& texts) {
    for (std::string& text : texts) text = search_form(text, SearchSide::query);
  };
  fold(folded.words);
  fold(folded.phrases);
  fold(folded.excluded);
  return folded;
}

}  // namespace moorlet
