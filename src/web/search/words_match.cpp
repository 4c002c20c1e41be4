// The side index's queries (see words_match.h). A search form holds only
// folded tokens joined by spaces, so inside an FTS5 string it is read as the
// phrase of those tokens; the default tokenizer cuts each token again
// exactly as it cut the indexed search form.

#include "web/search/words_match.h"

#include <algorithm>
#include <vector>

#include "base/search_text.h"
#include "base/utf8.h"
#include "web/search/fts_query.h"

namespace moorlet {

namespace {

struct Form {
  std::string text;           // the tokens joined by spaces, at most MAX_QUERY_PIECES
  bool ends_alone = false;    // the last token is one Han, kana or Hangul character
};

Form form_of(std::string_view typed) {
  Form form;
  std::size_t count = 0;
  std::string last;
  for_each_search_token(typed, SearchSide::query, CjkCut::pieces,
                        [&](std::string_view token, std::size_t, std::size_t) {
                          if (count++ >= MAX_QUERY_PIECES) return;
                          if (!form.text.empty()) form.text += ' ';
                          form.text += token;
                          last = token;
                        });
  form.ends_alone = count <= MAX_QUERY_PIECES && count_chars(last) == 1 && has_unspaced_script(last);
  return form;
}

std::string quoted(const std::string& form) { return '"' + form + '"'; }

std::string joined(const std::vector<std::string>& terms, std::string_view separator) {
  std::string text;
  for (const std::string& term : terms) {
    if (!text.empty()) text += separator;
    text += term;
  }
  return text;
}

std::vector<std::string> phrase_terms(const std::vector<std::string>& phrases) {
  std::vector<std::string> terms;
  for (const std::string& phrase : phrases) {
    const Form form = form_of(phrase);
    terms.push_back(form.text.empty() ? std::string(EMPTY_PHRASE) : quoted(form.text));
  }
  return terms;
}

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
  for (const WordTerm& word : kept_words(query.words, query.last_word_is_prefix)) {
    const Form form = form_of(word.word);
    if (form.text.empty()) {
      required.emplace_back(EMPTY_PHRASE);  // only separators: as the plain index, nothing
      continue;
    }
    required.push_back(quoted(form.text) + (word.prefix || form.ends_alone ? "*" : ""));
  }
  const std::vector<std::string> phrases = phrase_terms(query.phrases);
  if (!phrases.empty()) match.phrases = joined(phrases, " ");
  required.insert(required.end(), phrases.begin(), phrases.end());
  if (!required.empty()) {
    match.required = joined(required, " ");
  } else if (!query.filters_only()) {
    match.required = std::string(EMPTY_PHRASE);
  }
  if (!query.excluded.empty()) match.excluded = joined(phrase_terms(query.excluded), " OR ");
  match.ranking = match.required;
  if (match.required && match.excluded) match.ranking = "(" + *match.required + ") NOT (" + *match.excluded + ")";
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
