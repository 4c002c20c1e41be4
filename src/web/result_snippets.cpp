// Snippets of search results (see result_snippets.h).

#include "web/result_snippets.h"

#include "storage/database.h"
#include "web/escape.h"
#include "web/unicode_text.h"

namespace moorlet {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

// Only the opening of a long text is read (SNIPPET_TEXT_BYTES, and a little
// more, so that snippet_html sees there is more after it).
constexpr const char* TEXTS =
    "SELECT id, substr(body, 1, ?2) FROM pages WHERE id IN (SELECT value FROM json_each(?1))";

}  // namespace

std::unordered_map<int64_t, std::string> keyword_snippets(const std::vector<SearchTerm>& terms,
                                                          std::span<const int64_t> ids,
                                                          const FtsTokenizer& tokenizer, Connection& db) {
  std::unordered_map<int64_t, std::string> snippets;
  if (ids.empty()) return snippets;
  Statement select = db.prepare(TEXTS);
  // substr counts characters; as many characters as bytes are at least as
  // many bytes.
  select.bind(1, json_id_array(ids)).bind(2, static_cast<int64_t>(SNIPPET_TEXT_BYTES + 1));
  while (select.step()) {
    std::string html = snippet_html(select.text(1), terms, tokenizer);
    if (!html.empty()) snippets.emplace(select.integer(0), std::move(html));
  }
  return snippets;
}

std::string opening_words(std::string_view chunk, std::string_view title) {
  std::string_view text = chunk;
  if (!title.empty() && text.starts_with(title) && text.substr(title.size()).starts_with(": ")) {
    text.remove_prefix(title.size() + 2);
  }
  const std::vector<std::string> words = split_words(text);
  std::string shown;
  for (size_t i = 0; i < words.size() && i < OPENING_WORDS; ++i) {
    if (i > 0) shown += ' ';
    shown += words[i];
  }
  if (words.size() > OPENING_WORDS) shown += " " + std::string(ELLIPSIS);
  return esc(shown);
}

}  // namespace moorlet
