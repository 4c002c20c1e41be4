// Trusted-site suggestions (see link_suggestions.h).

#include "web/link_suggestions.h"

#include <algorithm>
#include <optional>

#include "storage/database.h"
#include "web/label_terms.h"
#include "web/unicode_text.h"

namespace moorlet {

namespace {

// Both walks read the same columns in link id order; the candidate walk
// starts from the trigram index, which yields row ids in ascending order, so
// neither needs a sort and both can stop as soon as enough are taken. The
// page a link was found on is read only for a link that is taken: most
// candidates of a trigram lookup are not.
constexpr const char* CANDIDATE_LINKS =
    "SELECT l.url, l.label, l.page_id FROM links_label_fts f JOIN links l ON l.id = f.rowid "
    "WHERE links_label_fts MATCH ? ORDER BY f.rowid";
constexpr const char* ALL_LINKS = "SELECT url, label, page_id FROM links ORDER BY id";
constexpr const char* SOURCE_TITLE = "SELECT title FROM pages WHERE id = ?";

// The trigram query that finds every label holding any of `words`, or
// nothing when some word cannot be looked up.
std::optional<std::string> candidate_query(const std::vector<std::string>& words) {
  std::string query;
  for (const std::string& word : words) {
    std::optional<std::string> term = label_index_term(utf8_to_code_points(word));
    if (!term) return std::nullopt;
    if (!query.empty()) query += " OR ";
    query += *term;
  }
  return query;
}

bool holds_any(const std::string& lower_label, const std::vector<std::string>& words) {
  // In valid UTF-8 (which lower_text always gives) a byte substring is a
  // code point substring, so the words need not be decoded again.
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower_label.find(word) != std::string::npos; });
}

}  // namespace

std::vector<LinkSuggestion> find_link_suggestions(std::string_view query,
                                                  const std::unordered_set<std::string>& excluded_urls,
                                                  Connection& db) {
  const std::vector<std::string> words = split_words(lower_text(query));
  std::vector<LinkSuggestion> taken;
  if (words.empty()) return taken;

  const std::optional<std::string> candidates = candidate_query(words);
  Statement links = db.prepare(candidates ? CANDIDATE_LINKS : ALL_LINKS);
  if (candidates) links.bind(1, *candidates);

  Statement source = db.prepare(SOURCE_TITLE);
  std::unordered_set<std::string> taken_urls;
  while (taken.size() < SUGGESTION_LIMIT && links.step()) {
    std::string url = links.text(0);
    if (excluded_urls.contains(url) || taken_urls.contains(url)) continue;
    std::string label = links.text(1);
    if (!holds_any(lower_text(label), words)) continue;
    // A link counts only together with its page, as in a join of the two;
    // the schema's cascade means the page is always there.
    source.bind(1, links.integer(2));
    const bool has_page = source.step();
    std::string title = has_page ? source.text(0) : std::string();
    source.reset();
    if (!has_page) continue;
    taken_urls.insert(url);
    taken.push_back({std::move(url), std::move(label), std::move(title)});
  }
  return taken;
}

}  // namespace moorlet
