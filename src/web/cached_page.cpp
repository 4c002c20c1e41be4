// The cached copy (see cached_page.h). The page is built in the order it
// reads: heading, address and time, tags, note, summary, text, similar
// pages, links.

#include "web/cached_page.h"

#include <algorithm>
#include <optional>

#include "storage/database.h"
#include "storage/tags.h"
#include "web/escape.h"
#include "web/library_rows.h"
#include "web/marked_text.h"
#include "web/responses.h"
#include "web/search_query.h"
#include "web/similar_pages.h"
#include "web/unicode_text.h"

namespace moorlet {

namespace {

struct StoredPage {
  int64_t id = 0;
  std::string url, title, body, note, summary, last_modified;
};

// The second highlight is made only when the text holds one of the first
// pair of marks itself (see marked_text.h).
constexpr const char* HIGHLIGHTED_TEXT =
    "SELECT highlight(pages_fts, 1, ?2, ?3), "
    "CASE WHEN instr(p.body, ?2) > 0 OR instr(p.body, ?3) > 0 THEN highlight(pages_fts, 1, ?4, ?5) END "
    "FROM pages_fts JOIN pages p ON p.id = pages_fts.rowid WHERE pages_fts MATCH ?1 AND pages_fts.rowid = ?6";

std::optional<StoredPage> read_page(int64_t page_id, Connection& db) {
  Statement select =
      db.prepare("SELECT id, url, title, body, note, summary, last_modified FROM pages WHERE id = ?");
  select.bind(1, page_id);
  if (!select.step()) return std::nullopt;
  return StoredPage{select.integer(0), select.text(1), select.text(2), select.text(3),
                    select.text(4),    select.text(5), select.text(6)};
}

// The stored text with the words of `q` marked (marked_text.h). Unmarked
// when there is no search, it holds no words to look for, or this page does
// not match it; a search the engine refuses marks nothing either.
std::string marked_text(const StoredPage& page, const std::string& q, Connection& db) {
  if (q.empty()) return without_marks(page.body);
  const std::optional<std::string> match = required_match(parse_search_query(q));
  if (!match) return without_marks(page.body);
  try {
    Statement select = db.prepare(HIGHLIGHTED_TEXT);
    select.bind(1, *match)
        .bind(2, MARK_OPEN)
        .bind(3, MARK_CLOSE)
        .bind(4, SECOND_MARK_OPEN)
        .bind(5, SECOND_MARK_CLOSE)
        .bind(6, page.id);
    if (select.step()) {
      std::optional<std::string> second;
      if (!select.is_null(1)) second = select.text(1);
      return own_marks(select.text(0), second);
    }
  } catch (const DatabaseError&) {
    // Refused queries find nothing on the search page either.
  }
  return without_marks(page.body);
}

bool ends_sentence(std::string_view word) {
  while (!word.empty()) {
    if (word.ends_with(MARK_CLOSE)) {
      word.remove_suffix(MARK_CLOSE.size());
    } else if (word.ends_with('"') || word.ends_with('\'') || word.ends_with(')') || word.ends_with(']')) {
      word.remove_suffix(1);
    } else {
      break;
    }
  }
  return word.ends_with('.') || word.ends_with('!') || word.ends_with('?');
}

std::string text_html(std::string_view marked) {
  std::string html;
  bool carried = false;  // a marked span running on into the next paragraph
  for (std::string_view paragraph : text_paragraphs(marked)) {
    html += "<p>" + marked_html(paragraph, &carried) + "</p>";
  }
  if (html.empty()) html = "<p><em>No text was saved for this page.</em></p>";
  return html;
}

std::string similar_html(const std::vector<SimilarPage>& pages) {
  if (pages.empty()) return "";
  std::string html = "<h2>similar pages</h2><ul>";
  for (const SimilarPage& page : pages) {
    html += "<li><a href=\"/page/" + esc(page.id) + "\">" + esc(page.title.empty() ? page.url : page.title) +
            "</a> <small>(" + esc(page.url) + ")</small></li>";
  }
  return html + "</ul>";
}

}  // namespace

std::vector<std::string_view> text_paragraphs(std::string_view text) {
  std::vector<std::string_view> paragraphs;
  const auto add = [&](std::string_view piece) {
    const size_t begin = piece.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string_view::npos) return;
    piece = piece.substr(begin, piece.find_last_not_of(" \t\r\n\f\v") - begin + 1);
    paragraphs.push_back(piece);
  };
  if (text.find('\n') != std::string_view::npos) {
    for (size_t start = 0; start <= text.size();) {
      const size_t end = std::min(text.find('\n', start), text.size());
      add(text.substr(start, end - start));
      start = end + 1;
    }
    return paragraphs;
  }
  size_t start = 0, word_start = 0;
  for (size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ', space + 1)) {
    const std::string_view word = text.substr(word_start, space - word_start);
    const size_t length = space - start;
    if ((length >= PARAGRAPH_BYTES && ends_sentence(word)) || length >= LONGEST_PARAGRAPH_BYTES) {
      add(text.substr(start, length));
      start = space + 1;
    }
    word_start = space + 1;
  }
  add(text.substr(start));
  return paragraphs;
}

Response handle_cached_page(int64_t page_id, const FormValues& query) {
  const std::string q = trim_white_space(query.first_or("q"));
  std::string html;
  {
    PooledConnection db = get_db();
    const std::optional<StoredPage> page = read_page(page_id, *db);
    if (!page) return error_page(404);
    const std::vector<std::string> tags = get_page_tags(page->id, *db);
    const std::string text = marked_text(*page, q, *db);
    const std::vector<SimilarPage> similar = find_similar_pages(page->id, page->title, page->body, *db);

    html = "<h1>" + esc(page->title.empty() ? page->url : page->title) + "</h1>";
    html += "<p><small>cached copy of <a href=\"" + esc(page->url) + "\" rel=\"noreferrer noopener\">" +
            esc(page->url) + "</a>";
    if (!page->last_modified.empty()) html += ", saved " + esc(page->last_modified);
    html += "</small></p>";
    if (!tags.empty()) html += "<div class=\"tags\">" + tag_links(tags) + "</div>";
    if (!page->note.empty()) html += "<div class=\"note\"><em>" + esc(page->note) + "</em></div>";
    if (!page->summary.empty()) html += "<p class=\"summary\">" + esc(page->summary) + "</p>";
    html += "<div class=\"cached\">" + text_html(text) + "</div>";
    html += similar_html(similar);
    html += "<p><a href=\"/edit/" + esc(page->id) + "\">edit</a> | <a href=\"/\">back</a></p>";
  }  // the connection goes back before the page is wrapped
  return respond(html);
}

}  // namespace moorlet
