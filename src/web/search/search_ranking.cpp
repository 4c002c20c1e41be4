// The searches of the search page (see search_ranking.h).
//
// Every statement is put together from fixed fragments; what was typed only
// ever reaches it as a bound parameter, either a tag name or an FTS5 query
// built by search_query.cpp.

#include "web/search/search_ranking.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>

#include "storage/database.h"
#include "storage/search_words.h"
#include "storage/tags.h"
#include "web/search/words_match.h"

namespace moorlet {

namespace {

// The statement of a search without operators, as it has always been.
// Rankings read page ids only: the join to `pages` then stays inside
// idx_pages_id, while reading a column of the row for every match would read
// the table itself. A page's address is read only for a page that has to
// pass a site check (ADDRESS).
constexpr const char* PLAIN_RANKING =
    "SELECT p.id FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid "
    "WHERE pages_fts MATCH ? ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT ?";

constexpr const char* RANKING =
    "SELECT p.id FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid WHERE pages_fts MATCH ?";
constexpr const char* BM25_ORDER = " ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0)";
constexpr const char* NEWEST_PAGES = "SELECT p.id FROM pages p WHERE 1";
constexpr const char* ADDRESS = "SELECT url FROM pages WHERE id = ?";
constexpr const char* NEWEST_ORDER = " ORDER BY p.id DESC";
constexpr const char* HAS_TAG =
    " AND p.id IN (SELECT pt.page_id FROM page_tags pt JOIN tags t ON t.id = pt.tag_id WHERE t.name = ?)";
constexpr const char* IN_PAGES_MATCHING = " AND p.id IN (SELECT rowid FROM pages_fts WHERE pages_fts MATCH ?)";
constexpr const char* NOT_IN_PAGES_MATCHING =
    " AND p.id NOT IN (SELECT rowid FROM pages_fts WHERE pages_fts MATCH ?)";
constexpr const char* CHOSEN_PAGES = "SELECT p.id, p.url FROM pages p WHERE p.id IN (SELECT value FROM json_each(?))";
constexpr const char* PAGE_MATCHES =
    " AND EXISTS (SELECT 1 FROM pages_fts WHERE pages_fts MATCH ? AND pages_fts.rowid = p.id)";
constexpr const char* PAGE_DOES_NOT_MATCH =
    " AND NOT EXISTS (SELECT 1 FROM pages_fts WHERE pages_fts MATCH ? AND pages_fts.rowid = p.id)";

// Friends' entries are ordered by bm25() itself, the value of the rank
// column (no rank is configured for these indexes): ORDER BY rank makes
// FTS5 prepare a statement of its own for every search.
constexpr const char* PLAIN_REMOTE =
    "SELECT rp.url, rp.title, rp.note, s.name, rp.tags FROM remote_pages_fts "
    "JOIN remote_pages rp ON rp.id = remote_pages_fts.rowid "
    "JOIN subscriptions s ON s.id = rp.subscription_id "
    "WHERE remote_pages_fts MATCH ? ORDER BY bm25(remote_pages_fts) LIMIT ?";
constexpr const char* REMOTE_RANKING =
    "SELECT rp.url, rp.title, rp.note, s.name, rp.tags FROM remote_pages_fts "
    "JOIN remote_pages rp ON rp.id = remote_pages_fts.rowid "
    "JOIN subscriptions s ON s.id = rp.subscription_id WHERE remote_pages_fts MATCH ?";
constexpr const char* REMOTE_RANK_ORDER = " ORDER BY bm25(remote_pages_fts)";
constexpr const char* NEWEST_REMOTE =
    "SELECT rp.url, rp.title, rp.note, s.name, rp.tags FROM remote_pages rp "
    "JOIN subscriptions s ON s.id = rp.subscription_id WHERE 1";
constexpr const char* NEWEST_REMOTE_ORDER = " ORDER BY rp.id DESC";
constexpr const char* IN_REMOTE_MATCHING =
    " AND rp.id IN (SELECT rowid FROM remote_pages_fts WHERE remote_pages_fts MATCH ?)";
constexpr const char* NOT_IN_REMOTE_MATCHING =
    " AND rp.id NOT IN (SELECT rowid FROM remote_pages_fts WHERE remote_pages_fts MATCH ?)";
// A friend's tag string that may hold a tag: one that holds the name in
// SQLite's lower case (ASCII letters only), or any character outside
// printable ASCII, whose lower case only the exact check knows. The name is
// bound as it is; it never becomes a pattern.
constexpr const char* MAY_CARRY_TAG = " AND (instr(lower(rp.tags), ?) > 0 OR rp.tags GLOB '*[^ -~]*')";

// The statements above name the default indexes; the same statement over
// the side index names pages_words and remote_pages_words instead.
std::string on_index(std::string sql, bool words_index) {
  if (!words_index) return sql;
  for (size_t at = sql.find("_fts"); at != std::string::npos; at = sql.find("_fts", at)) {
    sql.replace(at, 4, "_words");
  }
  return sql;
}

// A statement being put together: its text and the values of its
// parameters, in order.
class Query {
 public:
  explicit Query(std::string sql, bool words_index = false) : sql_(std::move(sql)), words_index_(words_index) {}

  Query& add(const char* fragment) {
    sql_ += fragment;
    return *this;
  }
  template <typename T>
  Query& add(const char* fragment, T value) {
    sql_ += fragment;
    values_.emplace_back(std::move(value));
    return *this;
  }

  Statement prepare(Connection& db) const {
    Statement statement = db.prepare(on_index(sql_, words_index_));
    for (size_t i = 0; i < values_.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      std::visit([&](const auto& value) { statement.bind(index, value); }, values_[i]);
    }
    return statement;
  }

 private:
  std::string sql_;
  bool words_index_;
  std::vector<std::variant<std::string, int64_t>> values_;
};

// The conditions on saved pages that SQL decides: tags, the site's words in
// the address, exclusions (for a ranking they are in the MATCH already).
void add_page_filters(Query& sql, const SearchQuery& query, const FullTextMatch& match, bool with_exclusions) {
  for (const std::string& tag : query.tags) sql.add(HAS_TAG, tag);
  if (std::optional<std::string> sites = site_candidates_match(query)) sql.add(IN_PAGES_MATCHING, *sites);
  if (with_exclusions && match.excluded) sql.add(NOT_IN_PAGES_MATCHING, *match.excluded);
}

// Reads page ids from `rows` until `limit` have passed the site check.
std::vector<int64_t> read_passing(Statement& rows, const SearchQuery& query, size_t limit, Connection& db) {
  std::vector<int64_t> ids;
  std::optional<Statement> address;
  if (!query.sites.empty()) address.emplace(db.prepare(ADDRESS));
  while (ids.size() < limit && rows.step()) {
    const int64_t id = rows.integer(0);
    if (address) {
      address->bind(1, id);
      const bool on_site = address->step() && on_any_site(address->text(0), query.sites);
      address->reset();
      if (!on_site) continue;
    }
    ids.push_back(id);
  }
  return ids;
}

bool carries_tags(const std::string& tag_string, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  const std::vector<std::string> tags = parse_tag_string(tag_string);
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); });
}

// The ranking of `query` in one index, at most KEYWORD_LIMIT pages.
std::vector<int64_t> ranking_in(const SearchQuery& query, const FullTextMatch& full_text, Connection& db) {
  const std::optional<std::string>& match = full_text.ranking;
  try {
    if (match && !query.has_filters()) {
      CachedStatement ranking = db.cached(on_index(PLAIN_RANKING, full_text.words_index));
      ranking->bind(1, *match).bind(2, KEYWORD_LIMIT);
      return read_passing(*ranking, query, KEYWORD_LIMIT, db);
    }
    Query sql(match ? RANKING : NEWEST_PAGES, full_text.words_index);
    if (match) sql.add("", *match);
    add_page_filters(sql, query, full_text, !match);
    sql.add(match ? BM25_ORDER : NEWEST_ORDER);
    // Without a site to check on each row, SQL can stop at the limit itself.
    if (query.sites.empty()) sql.add(" LIMIT ?", KEYWORD_LIMIT);
    Statement rows = sql.prepare(db);
    return read_passing(rows, query, KEYWORD_LIMIT, db);
  } catch (const DatabaseError&) {
    return {};
  }
}

// `more` appended to `ids`, leaving out those already there, up to `limit`.
template <typename T, typename Key>
void append_new(std::vector<T>& ids, std::vector<T> more, int64_t limit, Key key) {
  std::unordered_set<std::string> seen;
  for (const T& id : ids) seen.insert(key(id));
  for (T& id : more) {
    if (static_cast<int64_t>(ids.size()) >= limit) break;
    if (seen.insert(key(id)).second) ids.push_back(std::move(id));
  }
}

std::string id_key(int64_t id) { return std::to_string(id); }

// Whether a search may use the side index: only once it holds every row.
bool words_index_ready(Connection& db) {
  try {
    CachedStatement ready = db.cached(SEARCH_WORDS_READY);
    return ready->step() && ready->integer(0) == 1;
  } catch (const DatabaseError&) {
    return false;
  }
}

}  // namespace

std::vector<int64_t> keyword_ranking(const SearchQuery& query, Connection& db) {
  if (query.filters_only() || !words_index_ready(db)) return ranking_in(query, plain_match(query), db);
  if (needs_words_index(query)) return ranking_in(query, words_match(query), db);
  // Today's ranking first, then what only folding finds: the side index
  // holds every page whose text folds, and folded words may find more in
  // the default index. A full list has no room for more.
  std::vector<int64_t> ids = ranking_in(query, plain_match(query), db);
  if (static_cast<int64_t>(ids.size()) >= KEYWORD_LIMIT) return ids;
  append_new(ids, ranking_in(query, words_match(query), db), KEYWORD_LIMIT, id_key);
  if (folding_changes(query)) {
    const SearchQuery folded = folded_query(query);
    append_new(ids, ranking_in(folded, plain_match(folded), db), KEYWORD_LIMIT, id_key);
  }
  return ids;
}

std::vector<int64_t> passing_operators(std::span<const int64_t> ids, const SearchQuery& query, Connection& db) {
  if (!query.has_operators() || ids.empty()) return {ids.begin(), ids.end()};
  const bool words_index = needs_words_index(query) && words_index_ready(db);
  const FullTextMatch full_text = words_index ? words_match(query) : plain_match(query);
  Query sql(CHOSEN_PAGES, words_index);
  sql.add("", json_id_array(ids));
  for (const std::string& tag : query.tags) sql.add(HAS_TAG, tag);
  if (full_text.phrases) sql.add(PAGE_MATCHES, *full_text.phrases);
  if (full_text.excluded) sql.add(PAGE_DOES_NOT_MATCH, *full_text.excluded);
  Statement rows = sql.prepare(db);
  std::unordered_set<int64_t> passed;
  while (rows.step()) {
    if (query.sites.empty() || on_any_site(rows.text(1), query.sites)) passed.insert(rows.integer(0));
  }
  std::vector<int64_t> kept;
  for (int64_t id : ids) {
    if (passed.contains(id)) kept.push_back(id);
  }
  return kept;
}

namespace {

// Friends' entries for `query` in one index.
std::vector<RemoteMatchRow> remote_ranking_in(const SearchQuery& query, const FullTextMatch& full_text,
                                              Connection& db) {
  const std::optional<std::string>& match = full_text.ranking;
  std::vector<RemoteMatchRow> rows;
  try {
    auto read = [&](Statement& select) {
      while (rows.size() < static_cast<size_t>(SUBSCRIPTION_LIMIT) && select.step()) {
        const std::string url = select.text(0);
        if (!query.sites.empty() && !on_any_site(url, query.sites)) continue;
        if (!carries_tags(select.text(4), query.tags)) continue;
        rows.push_back({url, select.text(1), select.text(2), select.text(3)});
      }
    };
    if (match && !query.has_filters()) {
      CachedStatement select = db.cached(on_index(PLAIN_REMOTE, full_text.words_index));
      select->bind(1, *match).bind(2, SUBSCRIPTION_LIMIT);
      read(*select);
    } else {
      Query sql(match ? REMOTE_RANKING : NEWEST_REMOTE, full_text.words_index);
      if (match) sql.add("", *match);
      if (std::optional<std::string> sites = site_candidates_match(query)) sql.add(IN_REMOTE_MATCHING, *sites);
      for (const std::string& tag : query.tags) sql.add(MAY_CARRY_TAG, tag);
      if (!match && full_text.excluded) sql.add(NOT_IN_REMOTE_MATCHING, *full_text.excluded);
      sql.add(match ? REMOTE_RANK_ORDER : NEWEST_REMOTE_ORDER);
      Statement select = sql.prepare(db);
      read(select);
    }
  } catch (const DatabaseError&) {
    rows.clear();
  }
  return rows;
}

std::string entry_key(const RemoteMatchRow& row) { return row.source + '\n' + row.url; }

}  // namespace

// The same choice of index as keyword_ranking.
std::vector<RemoteMatchRow> subscription_ranking(const SearchQuery& query, Connection& db) {
  if (query.filters_only() || !words_index_ready(db)) return remote_ranking_in(query, plain_match(query), db);
  if (needs_words_index(query)) return remote_ranking_in(query, words_match(query), db);
  std::vector<RemoteMatchRow> rows = remote_ranking_in(query, plain_match(query), db);
  if (static_cast<int64_t>(rows.size()) >= SUBSCRIPTION_LIMIT) return rows;
  append_new(rows, remote_ranking_in(query, words_match(query), db), SUBSCRIPTION_LIMIT, entry_key);
  if (folding_changes(query)) {
    const SearchQuery folded = folded_query(query);
    append_new(rows, remote_ranking_in(folded, plain_match(folded), db), SUBSCRIPTION_LIMIT, entry_key);
  }
  return rows;
}

}  // namespace moorlet
