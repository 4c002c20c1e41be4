// Snippets of search results (see result_snippets.h). FTS5's snippet()
// chooses the part of the body (column 1 of pages_fts) with the most matched
// words and marks them; marked_text.h makes the marks safe.

#include "web/result_snippets.h"

#include "storage/database.h"
#include "web/escape.h"
#include "web/marked_text.h"
#include "web/unicode_text.h"

namespace moorlet {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

// The second snippet is made only for a page whose text holds one of the
// first pair of marks itself (see marked_text.h).
constexpr const char* SNIPPETS =
    "SELECT pages_fts.rowid, snippet(pages_fts, 1, ?2, ?3, ?4, ?5), "
    "CASE WHEN instr(p.body, ?2) > 0 OR instr(p.body, ?3) > 0 "
    "THEN snippet(pages_fts, 1, ?6, ?7, ?4, ?5) END "
    "FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid "
    "WHERE pages_fts MATCH ?1 AND pages_fts.rowid IN (SELECT value FROM json_each(?8))";

}  // namespace

std::unordered_map<int64_t, std::string> keyword_snippets(const std::string& match, std::span<const int64_t> ids,
                                                          Connection& db) {
  std::unordered_map<int64_t, std::string> snippets;
  if (ids.empty()) return snippets;
  Statement select = db.prepare(SNIPPETS);
  select.bind(1, match)
      .bind(2, MARK_OPEN)
      .bind(3, MARK_CLOSE)
      .bind(4, ELLIPSIS)
      .bind(5, SNIPPET_TOKENS)
      .bind(6, SECOND_MARK_OPEN)
      .bind(7, SECOND_MARK_CLOSE)
      .bind(8, json_id_array(ids));
  try {
    while (select.step()) {
      std::optional<std::string> second;
      if (!select.is_null(2)) second = select.text(2);
      std::string html = marked_html(own_marks(select.text(1), second));
      if (!html.empty()) snippets.emplace(select.integer(0), std::move(html));
    }
  } catch (const DatabaseError&) {
    // The ranking ran the same query; a refusal here can only come from
    // something that changed since, and costs the snippets alone.
    snippets.clear();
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
