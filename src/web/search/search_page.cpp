// The search page (see search_page.h). The page is built in the order it
// reads: form, help line, meta line, results, navigation, suggestions,
// friends' matches. Ranking works on page ids only (search_ranking.h); full
// rows, snippets and tags are read for the ten ids of the page being shown.

#include "web/search/search_page.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "acquire/clean_url.h"
#include "base/errors.h"
#include "base/escape.h"
#include "base/side_work.h"
#include "base/text.h"
#include "semantic/search_integration.h"
#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "storage/page_checks.h"
#include "storage/tags.h"
#include "web/kit/address_link.h"
#include "web/kit/library_rows.h"
#include "web/kit/responses.h"
#include "web/kit/templates.h"
#include "web/kit/web_context.h"
#include "web/search/link_suggestions.h"
#include "web/search/opening_words.h"
#include "web/search/search_query.h"
#include "web/search/search_ranking.h"
#include "web/search/text_marks.h"

namespace moorlet {

namespace {

constexpr const char* UNKNOWN_SOURCE = "unknown";

struct ResultRow {
  int64_t id = 0;
  std::string url, title, note, summary;
  std::string text;  // the opening of the stored text, as far as a snippet looks
  std::string doc_type;  // pages.doc_type: "pdf" for a PDF
  bool gone = false;  // the last link check found the address gone (404, 410)
};

struct RemoteMatch {
  std::string url;  // as linked: the canonical form
  std::string title, note;
};

// Friends' entries by source name.
using RemoteGroups = std::vector<std::pair<std::string, std::vector<RemoteMatch>>>;

// ---- reading ---------------------------------------------------------------

// The number of saved pages, private ones included, as the triggers keep it
// in page_count.
int64_t count_pages(Connection& db) {
  CachedStatement count = db.cached("SELECT n FROM page_count");
  if (count->step()) return count->integer(0);
  Statement rows = db.prepare("SELECT count(*) FROM pages");  // init_db always writes the row
  rows.step();
  return rows.integer(0);
}

// The rows of `ids` in the order of `ids`, with the opening of their text. An id whose page is gone (deleted
// since it was ranked) is left out, not replaced.
std::vector<ResultRow> fetch_rows(std::span<const int64_t> ids, Connection& db) {
  if (ids.empty()) return {};
  // The last link check's outcome in the same statement: page_checks holds
  // at most one row a page.
  std::string sql =
      "SELECT id, url, title, note, summary, substr(body, 1, ?), doc_type, "
      "(SELECT outcome FROM page_checks c WHERE c.page_id = pages.id) FROM pages WHERE id IN (?";
  for (size_t i = 1; i < ids.size(); ++i) sql += ", ?";
  sql += ")";
  // Kept prepared: a page shows ten rows but for the last, so there are few
  // forms of it.
  CachedStatement select = db.cached(sql);
  // substr counts characters; as many characters as bytes are at least as
  // many bytes, and one more lets the snippet see that more text follows.
  select->bind(1, static_cast<int64_t>(SNIPPET_TEXT_BYTES + 1));
  for (size_t i = 0; i < ids.size(); ++i) select->bind(static_cast<int>(i + 2), ids[i]);

  std::unordered_map<int64_t, ResultRow> found;
  while (select->step()) {
    const int64_t id = select->integer(0);
    found.emplace(id, ResultRow{id, select->text(1), select->text(2), select->text(3), select->text(4),
                                select->text(5), select->text(6), select->text(7) == CHECK_GONE});
  }
  std::vector<ResultRow> rows;
  for (int64_t id : ids) {
    auto row = found.find(id);
    if (row == found.end()) continue;
    rows.push_back(std::move(row->second));
    found.erase(row);  // one row per page, even if an id were listed twice
  }
  return rows;
}

// The address under which a friend's entry may be linked: its canonical
// form, when that is a web or mesh address. Entries come from other
// instances unchecked; a "javascript:" or "data:" address would run in this
// page's origin when clicked, and an address clean_url cannot read would
// otherwise fail the whole search page.
std::optional<std::string> linkable_url(const std::string& url) {
  std::string clean;
  try {
    clean = clean_url(url);
  } catch (const InvalidValue&) {
    return std::nullopt;
  }
  if (clean.starts_with("https://") || clean.starts_with("http://") || clean.starts_with("reticulum:")) {
    return clean;
  }
  return std::nullopt;
}

// Friends' entries for `query`, grouped by source name in the order each
// source first appears in the ranking; ranking order within a group.
RemoteGroups subscription_matches(const SearchQuery& query, Connection& db) {
  RemoteGroups groups;
  for (RemoteMatchRow& row : subscription_ranking(query, db)) {
    std::optional<std::string> url = linkable_url(row.url);
    if (!url) continue;
    std::string source = row.source.empty() ? UNKNOWN_SOURCE : std::move(row.source);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == source; });
    if (group == groups.end()) group = groups.insert(groups.end(), {std::move(source), {}});
    group->second.push_back({std::move(*url), std::move(row.title), std::move(row.note)});
  }
  return groups;
}

// ---- HTML --------------------------------------------------------------------

std::string search_form(const std::string& q) {
  return "<form method=\"get\" action=\"/\"><input name=\"q\" value=\"" + esc(q) +
         "\" placeholder=\"search your index\" size=\"40\"> <button type=\"submit\">search</button></form>";
}

// The operators of the search box, under it.
constexpr std::string_view HELP_LINE =
    "<p class=\"help\"><small><code>site:example.org</code> only that site \u00B7 <code>tag:name</code> only "
    "that tag \u00B7 <code>&quot;two words&quot;</code> as a phrase \u00B7 <code>-word</code> without that "
    "word</small></p>";

std::string meta_line(int64_t count) {
  return "<p class=\"meta\">" + esc(count) + " pages indexed \u00B7 <a href=\"/add\">+ add url</a></p>";
}

// One result. `shown_text` is the HTML of what the page shows of its text
// (a snippet or a chunk's opening words), "" for none; `query_link` the
// escaped query for the link to the cached copy.
std::string result_html(const ResultRow& row, const std::vector<std::string>& tags, const std::string& shown_text,
                        const std::string& query_link) {
  std::string html = "<div class=\"result\">" + address_link(row.url, row.title);
  // The title links the document itself, "cached" the text read from it.
  if (row.doc_type == "pdf") html += " <small class=\"doc-type\">PDF</small>";
  html += "<br><small>" + esc(row.url) +
                     "</small> <small><a href=\"/page/" +
                     esc(row.id) + "?q=" + query_link + "\" class=\"cached\">cached</a>";
  // The site no longer has the page; the saved copy is what is left of it.
  if (row.gone) html += " <span class=\"gone\" title=\"the address answers 404 or 410\">gone</span>";
  html += "</small>";
  if (!row.summary.empty()) html += "<br>" + esc(row.summary);
  if (!shown_text.empty()) html += "<div class=\"snippet\">" + shown_text + "</div>";
  if (!row.note.empty()) html += "<div class=\"note\"><em>" + esc(row.note) + "</em></div>";
  if (!tags.empty()) {
    html += "<div class=\"tags\">";
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) html += ' ';
      html += "<a href=\"" + tag_path(tags[i]) + "\" class=\"tag\">[" + esc(tags[i]) + "]</a>";
    }
    html += "</div>";
  }
  return html + "</div>";
}

std::string suggestions_html(const std::vector<LinkSuggestion>& suggestions) {
  if (suggestions.empty()) return "";
  std::string html = "<details class=\"trusted\"><summary>from your trusted sites (" +
                     esc(static_cast<int64_t>(suggestions.size())) + ")</summary><ul>";
  for (const LinkSuggestion& link : suggestions) {
    html += "<li>" + address_link(clean_url(link.url), link.label) + " <small>\u2014 from " +
            esc(link.source_title) + "</small></li>";
  }
  return html + "</ul></details>";
}

std::string subscription_html(const RemoteGroups& groups) {
  std::string html;
  for (const auto& [source, matches] : groups) {
    html += "<details class=\"remote\" open><summary>from " + esc(source) + " (" +
            esc(static_cast<int64_t>(matches.size())) + ")</summary><ul>";
    for (const RemoteMatch& match : matches) {
      html += "<li>" + address_link(match.url, match.title, Linked::WEB_AND_MESH);
      if (!match.note.empty()) html += " \u2014 <em>" + esc(match.note) + "</em>";
      html += " <small>(" + esc(match.url) + ")</small></li>";
    }
    html += "</ul></details>";
  }
  return html;
}

// `q` as it may stand in a link's query string. The front end decodes "%"
// escapes and reads "+" as a space, "&" ends the field, "#" ends the query,
// and browsers drop tabs and line breaks from addresses: each of those would
// make the next page search for something else, so they are escaped. All
// else is left as typed (browsers encode spaces and non-ASCII text).
std::string query_link_value(const std::string& q) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string value;
  for (char c : q) {
    if (c == '%' || c == '&' || c == '+' || c == '#' || c == '\t' || c == '\n' || c == '\r') {
      const auto byte = static_cast<unsigned char>(c);
      value += '%';
      value += HEX[byte >> 4];
      value += HEX[byte & 0x0F];
    } else {
      value += c;
    }
  }
  return value;
}

// The fused ranking of `query`: the keyword ranking, merged with the
// semantic ranking when semantic search is on. Pages only the semantic path
// found must pass the operators too.
std::vector<RankedPage> fused_ranking(const SearchQuery& query, const std::string& q,
                                      const std::vector<int64_t>& keyword_ids, Connection& db) {
  const std::string semantic = semantic_text(query, q);
  if (semantic.empty()) {
    std::vector<RankedPage> fused;
    for (int64_t id : keyword_ids) fused.push_back({id, {}});
    return fused;
  }
  std::vector<RankedPage> fused = semantic_fused_ranking(semantic, keyword_ids, db);
  if (!query.has_operators()) return fused;
  const std::unordered_set<int64_t> from_keywords(keyword_ids.begin(), keyword_ids.end());
  std::vector<int64_t> others;
  for (const RankedPage& page : fused) {
    if (!from_keywords.contains(page.page_id)) others.push_back(page.page_id);
  }
  if (others.empty()) return fused;
  const std::vector<int64_t> passing = passing_operators(others, query, db);
  const std::unordered_set<int64_t> passed(passing.begin(), passing.end());
  std::erase_if(fused, [&](const RankedPage& page) {
    return !from_keywords.contains(page.page_id) && !passed.contains(page.page_id);
  });
  return fused;
}

// What each shown page shows of its text: keyword results a snippet (pages
// listed for filters alone the opening of their text), pages only the
// semantic path found their best chunk's opening words.
std::unordered_map<int64_t, std::string> shown_texts(const SearchQuery& query, std::span<const RankedPage> shown,
                                                     const std::vector<ResultRow>& rows,
                                                     const std::vector<int64_t>& keyword_ids, Connection& db) {
  const std::unordered_set<int64_t> from_keywords(keyword_ids.begin(), keyword_ids.end());
  const FtsTokenizer tokenizer(db, PAGE_TOKENIZER);
  const std::vector<SearchTerm> terms = search_terms(query, tokenizer);
  std::unordered_map<int64_t, std::string> texts;
  for (const ResultRow& row : rows) {
    std::string html;
    if (from_keywords.contains(row.id) && row.doc_type == "pdf") {
      // A PDF's pages are separated by form feeds: the snippet says its page.
      const Snippet snippet = make_snippet(row.text, terms, tokenizer);
      const auto page = 1 + std::count(row.text.begin(), row.text.begin() + static_cast<std::ptrdiff_t>(snippet.at), '\f');
      if (!snippet.html.empty()) html = "<small class=\"page\">page " + esc(page) + ":</small> " + snippet.html;
    } else if (from_keywords.contains(row.id)) {
      html = snippet_html(row.text, terms, tokenizer);
    } else {
      const auto ranked =
          std::find_if(shown.begin(), shown.end(), [&](const RankedPage& page) { return page.page_id == row.id; });
      if (ranked != shown.end() && !ranked->chunk_text.empty()) html = opening_words(ranked->chunk_text, row.title);
    }
    if (!html.empty()) texts.emplace(row.id, std::move(html));
  }
  return texts;
}

// The parts of the page that need nothing of the ranking.
struct SideReads {
  std::vector<LinkSuggestion> suggestions;
  RemoteGroups remote;
};

SideReads side_reads(const SearchQuery& query, const std::string& q, const std::unordered_set<std::string>& shown_urls,
                     size_t limit, Connection& db) {
  return {find_link_suggestions(suggestion_text(query, q), shown_urls, db, limit), subscription_matches(query, db)};
}

// Everything below the meta line for the non-empty query `q`.
std::string search_results(const std::string& q, int64_t page, SideWorker* side_worker, Connection& db) {
  const SearchQuery query = parse_search_query(q);
  // With a side thread, the suggestions and the friends' matches are read
  // there while this thread ranks. Their reads (a few dozen links and the
  // pages they were found on, scattered over the file) then go to a
  // connection of their own, in a read transaction of their own, rather than
  // push the ranking's pages out of this connection's cache. The shown
  // results' addresses, which the suggestions leave out, are not known yet:
  // as many more suggestions are read as a page shows results, and the
  // shown ones dropped afterwards, which leaves the same first ones.
  SideReads side;
  std::optional<SideTask> beside;
  if (side_worker != nullptr) {
    beside.emplace(side_worker, [&] {
      PooledConnection own = get_db();
      own->cached("BEGIN")->run();
      side = side_reads(query, q, {}, SUGGESTION_LIMIT + PER_PAGE, *own);
      own->commit();
    });
  }
  const std::vector<int64_t> keyword_ids = keyword_ranking(query, db);
  const std::vector<RankedPage> fused = fused_ranking(query, q, keyword_ids, db);

  const auto total = static_cast<int64_t>(fused.size());
  const int64_t offset = (page - 1) * PER_PAGE;
  std::span<const RankedPage> shown;
  if (offset < total) shown = std::span<const RankedPage>(fused).subspan(offset, std::min(PER_PAGE, total - offset));
  std::vector<int64_t> shown_ids;
  for (const RankedPage& ranked : shown) shown_ids.push_back(ranked.page_id);
  const std::vector<ResultRow> rows = fetch_rows(shown_ids, db);

  std::vector<int64_t> row_ids;
  for (const ResultRow& row : rows) row_ids.push_back(row.id);
  const auto tags = get_tags_of_pages(row_ids, db);
  const auto texts = shown_texts(query, shown, rows, keyword_ids, db);
  static const std::vector<std::string> NO_TAGS;
  const std::string query_link = esc(query_link_value(q));
  std::string results;
  std::unordered_set<std::string> shown_urls;
  for (const ResultRow& row : rows) {
    const auto page_tags = tags.find(row.id);
    const auto text = texts.find(row.id);
    results += result_html(row, page_tags == tags.end() ? NO_TAGS : page_tags->second,
                           text == texts.end() ? std::string() : text->second, query_link);
    shown_urls.insert(row.url);
  }
  if (rows.empty()) results = "<p>No results in your index.</p>";

  if (beside) {
    beside->wait();
    std::erase_if(side.suggestions, [&](const LinkSuggestion& link) { return shown_urls.contains(link.url); });
    if (side.suggestions.size() > SUGGESTION_LIMIT) side.suggestions.resize(SUGGESTION_LIMIT);
  } else {
    side = side_reads(query, q, shown_urls, SUGGESTION_LIMIT, db);
  }
  const std::string nav = page_nav(page, total, "/?q=" + query_link);
  return results + nav + suggestions_html(side.suggestions) + subscription_html(side.remote);
}

}  // namespace

// The feed of saved pages (/feed.atom), announced in the head so that a feed
// reader given this page's address finds it.
constexpr std::string_view SAVED_FEED_LINK =
    "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Saved pages\" href=\"/feed.atom\">\n";

Response handle_search(const WebContext& context, const FormValues& query) {
  const std::string q(trim_white_space(query.first_or("q")));
  const int64_t page = paginate(query);
  PooledConnection db = get_db();
  // One read transaction for the whole page, layout settings included: every
  // read sees the same state of the file, and the dozen statements of a
  // search take the file's read lock once instead of once each.
  db->cached("BEGIN")->run();
  std::string body = search_form(q);
  body += HELP_LINE;
  body += meta_line(count_pages(*db));
  if (!q.empty()) body += search_results(q, page, context.side_worker.get(), *db);
  Response response = respond(join_title(q, "search"), body, *db, SAVED_FEED_LINK);
  db->commit();
  return response;
}

}  // namespace moorlet
