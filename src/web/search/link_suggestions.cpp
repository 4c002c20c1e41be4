// Trusted-site suggestions (see link_suggestions.h).

#include "web/search/link_suggestions.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/text.h"
#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "web/search/label_terms.h"

namespace moorlet {

namespace {

// Every walk reads the same columns in link id order; the candidate walk
// starts from the trigram index, which yields row ids in ascending order, so
// no walk needs a sort and each can stop as soon as enough are taken. The
// page a link was found on is read only for a link that is taken: most
// candidates of a trigram lookup are not.
constexpr const char* CANDIDATE_LINKS =
    "SELECT l.url, l.label, l.page_id, l.id FROM links_label_trigrams f JOIN links l ON l.id = f.rowid "
    "WHERE links_label_trigrams MATCH ? AND f.rowid > ? ORDER BY f.rowid";
constexpr const char* FIRST_LINKS = "SELECT url, label, page_id, id FROM links ORDER BY id LIMIT ?";
constexpr const char* ALL_LINKS = "SELECT url, label, page_id, id FROM links ORDER BY id";
// The title from the narrow listing index (id, url, title, note) rather than
// from the row, which holds the whole text: some forty pages' entries share
// a page of the file there, against two or three rows, so the pages the
// titles come from stay in the connection's cache between searches instead
// of being read from the file again.
constexpr const char* SOURCE_TITLE = "SELECT title FROM pages INDEXED BY idx_pages_listing WHERE id = ?";
// The trigrams of the index that begin with a folded text: the range from the
// text itself up to the text followed by the byte 0xFF, which no UTF-8 text
// holds, so it sorts after every continuation.
constexpr const char* TRIGRAMS_BEGINNING = "SELECT term FROM links_label_vocab WHERE term >= ?1 AND term < ?1 || ?2";
constexpr std::string_view AFTER_EVERY_CONTINUATION = "\xFF";

// What the index text adds after each label (schema.cpp), so that every
// short piece of a label begins a trigram.
constexpr std::string_view LABEL_PADDING = "\x01\x01";

bool holds_any(const std::string& lower_label, const std::vector<std::string>& words) {
  // In valid UTF-8 (which lower_text always gives) a byte substring is a
  // code point substring, so the words need not be decoded again.
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lower_label.find(word) != std::string::npos; });
}

// `part` as the index folds it: the first trigram of the part followed by
// the padding begins with it.
std::string folded(const std::u32string& part, Connection& db) {
  const std::vector<std::string> trigrams = fts_tokens(db, "trigram", code_points_to_utf8(part) + std::string(LABEL_PADDING));
  if (trigrams.empty()) return code_points_to_utf8(part);
  return code_points_to_utf8(utf8_to_code_points(trigrams.front()).substr(0, part.size()));
}

// The FTS5 expression that finds every label holding a one- or two-character
// `part`: any trigram that begins with it. Nothing when no label holds it.
std::optional<std::string> short_part_term(const std::u32string& part, Connection& db) {
  CachedStatement trigrams = db.cached(TRIGRAMS_BEGINNING);
  trigrams->bind(1, folded(part, db)).bind(2, AFTER_EVERY_CONTINUATION);
  std::string term;
  while (trigrams->step()) {
    if (!term.empty()) term += " OR ";
    term += fts5_string(trigrams->text(0));
  }
  if (term.empty()) return std::nullopt;
  return "(" + term + ")";
}

// Takes suggestions from rows of (url, label, page id, link id) in link id
// order, as long as fewer than the limit are taken.
class Walk {
 public:
  Walk(const std::vector<std::string>& words, const std::unordered_set<std::string>& excluded, size_t limit,
       Connection& db)
      : words_(words), excluded_(excluded), limit_(limit), source_(db.cached(SOURCE_TITLE)) {}

  bool full() const { return taken_.size() >= limit_; }
  int64_t last_id() const { return last_id_; }
  int64_t rows_read() const { return rows_read_; }
  std::vector<LinkSuggestion> take() { return std::move(taken_); }

  void read(Statement& links) {
    while (!full() && links.step()) {
      ++rows_read_;
      last_id_ = links.integer(3);
      std::string url = links.text(0);
      if (excluded_.contains(url) || taken_urls_.contains(url)) continue;
      std::string label = links.text(1);
      if (!holds_any(lower_for_search(label), words_)) continue;
      // A link counts only together with its page, as in a join of the two;
      // the schema's cascade means the page is always there.
      source_->bind(1, links.integer(2));
      const bool has_page = source_->step();
      std::string title = has_page ? source_->text(0) : std::string();
      source_->reset();
      if (!has_page) continue;
      taken_urls_.insert(url);
      taken_.push_back({std::move(url), std::move(label), std::move(title)});
    }
  }

 private:
  const std::vector<std::string>& words_;
  const std::unordered_set<std::string>& excluded_;
  size_t limit_;
  CachedStatement source_;
  std::vector<LinkSuggestion> taken_;
  std::unordered_set<std::string> taken_urls_;
  int64_t last_id_ = std::numeric_limits<int64_t>::min();  // of the last row read
  int64_t rows_read_ = 0;
};

}  // namespace

std::vector<LinkSuggestion> find_link_suggestions(std::string_view query,
                                                  const std::unordered_set<std::string>& excluded_urls,
                                                  Connection& db, size_t limit) {
  const std::vector<std::string> words = split_words(lower_for_search(query));
  if (words.empty()) return {};
  Walk walk(words, excluded_urls, limit, db);

  bool has_short_part = false;
  std::vector<std::u32string> parts;
  for (const std::string& word : words) {
    parts.push_back(label_lookup_part(utf8_to_code_points(word)));
    if (parts.back().empty()) {
      // Nothing of this word can be looked up: only reading the labels finds it.
      Statement links = db.prepare(ALL_LINKS);
      walk.read(links);
      return walk.take();
    }
    has_short_part = has_short_part || parts.back().size() < TRIGRAM_LENGTH;
  }

  if (has_short_part) {
    CachedStatement first = db.cached(FIRST_LINKS);
    first->bind(1, SHORT_WORD_PRESCAN);
    walk.read(*first);
    if (walk.full() || walk.rows_read() < SHORT_WORD_PRESCAN) return walk.take();
  }

  std::string candidates;
  for (const std::u32string& part : parts) {
    std::optional<std::string> term =
        part.size() >= TRIGRAM_LENGTH ? label_index_term(part) : short_part_term(part, db);
    if (!term) continue;  // no label holds this word
    if (!candidates.empty()) candidates += " OR ";
    candidates += *term;
  }
  if (candidates.empty()) return walk.take();
  CachedStatement links = db.cached(CANDIDATE_LINKS);
  links->bind(1, candidates).bind(2, walk.last_id());
  walk.read(*links);
  return walk.take();
}

}  // namespace moorlet
