// The cached copy (see cached_page.h). The page is built in the order it
// reads: heading, address and time, the address's last check with the
// refresh (and follow-the-move) buttons, tags, note, summary, text, similar
// pages, links.

#include "web/search/cached_page.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/escape.h"
#include "base/text.h"
#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "storage/page_checks.h"
#include "storage/tags.h"
#include "web/kit/address_link.h"
#include "web/kit/library_rows.h"
#include "web/kit/responses.h"
#include "web/kit/templates.h"
#include "web/link_health/link_health_pages.h"
#include "web/search/search_query.h"
#include "web/search/similar_pages.h"
#include "web/search/text_marks.h"

namespace moorlet {

namespace {

struct StoredPage {
  int64_t id = 0;
  std::string url, title, body, note, summary, last_modified, doc_type;
};

std::optional<StoredPage> read_page(int64_t page_id, Connection& db) {
  Statement select = db.prepare(
      "SELECT id, url, title, body, note, summary, last_modified, doc_type FROM pages WHERE id = ?");
  select.bind(1, page_id);
  if (!select.step()) return std::nullopt;
  return StoredPage{select.integer(0), select.text(1), select.text(2), select.text(3),
                    select.text(4),    select.text(5), select.text(6), select.text(7)};
}


// Where the words of `q` stand in the page's text; none when there is no
// search or it has no words to look for.
std::vector<Mark> search_marks(const StoredPage& page, const std::string& q, Connection& db) {
  if (q.empty()) return {};
  const FtsTokenizer tokenizer(db, PAGE_TOKENIZER);
  return find_marks(page.body, search_terms(parse_search_query(q), tokenizer), tokenizer);
}

// Full stops, question and exclamation marks of the scripts written without
// spaces (ideographic, full-width, half-width), and the closing quotes and
// brackets that may follow a sentence's end.
constexpr std::string_view WIDE_SENTENCE_ENDS[] = {"\u3002", "\uFF0E", "\uFF01", "\uFF1F", "\uFF61"};
constexpr std::string_view CLOSERS[] = {"\"", "'", ")", "]", "\u300D", "\u300F", "\uFF09", "\u3011",
                                        "\u3009", "\u300B", "\u201D", "\u2019", "\uFF63"};

std::string_view without_closers(std::string_view word) {
  for (bool found = true; found;) {
    found = false;
    for (std::string_view closer : CLOSERS) {
      if (word.ends_with(closer)) {
        word.remove_suffix(closer.size());
        found = true;
      }
    }
  }
  return word;
}

bool starts_with_closer(std::string_view text) {
  return std::any_of(std::begin(CLOSERS), std::end(CLOSERS), [&](std::string_view c) { return text.starts_with(c); });
}

// Whether `text` ends with a sentence end of a script written without
// spaces, after which a paragraph may end with no space following.
bool ends_wide_sentence(std::string_view text) {
  text = without_closers(text);
  return std::any_of(std::begin(WIDE_SENTENCE_ENDS), std::end(WIDE_SENTENCE_ENDS),
                     [&](std::string_view end) { return text.ends_with(end); });
}

bool ends_sentence(std::string_view word) {
  const std::string_view bare = without_closers(word);
  return bare.ends_with('.') || bare.ends_with('!') || bare.ends_with('?') || ends_wide_sentence(bare);
}

std::string paragraph_html(std::string_view text, std::string_view paragraph, const std::vector<Mark>& marks) {
  const auto begin = static_cast<size_t>(paragraph.data() - text.data());
  return "<p>" + marked_html(text, begin, begin + paragraph.size(), marks) + "</p>";
}

// The text in paragraphs, marks cut where a paragraph ends; a PDF's with a
// marker where each of its pages begins.
std::string text_html(std::string_view text, bool is_pdf, const std::vector<Mark>& marks) {
  std::string html;
  if (is_pdf) {
    for (const DocumentPage& page : document_pages(text)) {
      const std::string number = std::to_string(page.number);
      html += "<p class=\"page-marker\" id=\"page-" + number + "\"><small>page " + number + "</small></p>";
      for (std::string_view paragraph : page.paragraphs) html += paragraph_html(text, paragraph, marks);
    }
  } else {
    for (std::string_view paragraph : text_paragraphs(text)) html += paragraph_html(text, paragraph, marks);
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
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t length = at - start;
    if (text[at] == ' ') {
      const std::string_view word = text.substr(word_start, at - word_start);
      if ((length >= PARAGRAPH_BYTES && ends_sentence(word)) || length >= LONGEST_PARAGRAPH_BYTES) {
        add(text.substr(start, length));
        start = at + 1;
      }
      word_start = at + 1;
    } else if (length >= PARAGRAPH_BYTES && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 &&
               !starts_with_closer(text.substr(at)) && ends_wide_sentence(text.substr(word_start, at - word_start))) {
      // Chinese and Japanese put no space after a sentence.
      add(text.substr(start, length));
      start = word_start = at;
    }
  }
  add(text.substr(start));
  return paragraphs;
}

std::vector<DocumentPage> document_pages(std::string_view text) {
  std::vector<DocumentPage> pages;
  int number = 0;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\f', start), text.size());
    const std::string_view page_text = text.substr(start, end - start);
    start = end + 1;
    ++number;
    std::vector<std::string_view> lines;
    size_t longest = 0;
    for (size_t at = 0; at <= page_text.size();) {
      const size_t line_end = std::min(page_text.find('\n', at), page_text.size());
      lines.push_back(page_text.substr(at, line_end - at));
      longest = std::max(longest, trim_white_space(lines.back()).size());
      at = line_end + 1;
    }
    DocumentPage page{number, {}};
    const char* open = nullptr;  // where the paragraph being gathered begins
    const char* close = nullptr;
    const auto finish = [&] {
      if (open != nullptr) page.paragraphs.emplace_back(open, static_cast<size_t>(close - open));
      open = nullptr;
    };
    for (std::string_view line : lines) {
      const std::string_view words = trim_white_space(line);
      if (words.empty()) {
        finish();
        continue;
      }
      if (open == nullptr) open = words.data();
      close = words.data() + words.size();
      const size_t last_space = words.rfind(' ');
      const std::string_view last_word = last_space == std::string_view::npos ? words : words.substr(last_space + 1);
      if (ends_sentence(last_word) && words.size() * 4 < longest * 3) finish();
    }
    finish();
    if (!page.paragraphs.empty()) pages.push_back(std::move(page));
  }
  return pages;
}

Response handle_cached_page(const CsrfToken& csrf, int64_t page_id, const FormValues& query) {
  const std::string q(trim_white_space(query.first_or("q")));
  std::string html, title;
  {
    PooledConnection db = get_db();
    const std::optional<StoredPage> page = read_page(page_id, *db);
    if (!page) return error_page(404);
    const std::vector<std::string> tags = get_page_tags(page->id, *db);
    const std::vector<Mark> marks = search_marks(*page, q, *db);
    const std::vector<SimilarPage> similar = find_similar_pages(page->id, page->title, page->body, *db);

    title = page->title.empty() ? page->url : page->title;
    html = "<h1>" + esc(title) + "</h1>";
    html += "<p><small>cached copy of " + address_link(page->url, page->url);
    if (!page->last_modified.empty()) html += ", saved " + esc(page->last_modified);
    html += "</small></p>";
    html += page_health_section(csrf, page->id, load_page_check(*db, page->id));
    if (!tags.empty()) html += "<div class=\"tags\">" + tag_links(tags) + "</div>";
    if (!page->note.empty()) html += "<div class=\"note\"><em>" + esc(page->note) + "</em></div>";
    if (!page->summary.empty()) html += "<p class=\"summary\">" + esc(page->summary) + "</p>";
    if (page->doc_type == "pdf") {
      html += "<p><small>a PDF: " + address_link(page->url, "the document itself") + "</small></p>";
    }
    html += "<div class=\"cached\">" + text_html(page->body, page->doc_type == "pdf", marks) + "</div>";
    html += similar_html(similar);
    html += "<p><a href=\"/edit/" + esc(page->id) + "\">edit</a> | <a href=\"/\">back</a></p>";
  }  // the connection goes back before the page is wrapped
  return respond(join_title(title, "cached copy"), html);
}

}  // namespace moorlet
