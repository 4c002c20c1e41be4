// Page layout (see templates.h). The custom template is the user's own text:
// it gets no navigation bar or site name added, and it is taken only when it
// has somewhere to put the page, since a template without the marker would
// show every page blank. What every page needs whatever its layout (title,
// language, colour scheme, keys) is put in at known places of the layout,
// never by replacing text, so a title or body holding the marker cannot be
// expanded.
#include "web/kit/templates.h"

#include <algorithm>
#include <vector>

#include "base/escape.h"
#include "base/text.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/kit/favicon.h"
#include "web/kit/page_head.h"
#include "web/kit/page_language.h"

namespace moorlet {

namespace {

// The lines the built-in layout adds before "</head>": Moorlet's icon (inline,
// so no page load asks for /favicon.ico) and the viewport, without which a
// phone lays the pages out at desktop width and shrinks them.
const std::string& head_lines() {
  static const std::string lines =
      "<link rel=\"icon\" href=\"" + favicon_data_url() + "\">\n" +
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  return lines;
}

// The two lines the built-in layout adds after "<body>\n".
std::string navigation_lines(const std::string& site_name) {
  return "<p><b><a href=\"/\">" + esc(site_name) +
         "</a></b> | <a href=\"/\">search</a> | <a href=\"/pages\">browse</a>"
         " | <a href=\"/tags\">tags</a> | <a href=\"/subscriptions\">subscriptions</a>"
         " | <a href=\"/style\">customize</a> | <a href=\"/about\">about</a></p>\n"
         "<hr>\n";
}

// The line the built-in layout adds as the last line of the head, so that
// browsers offer to add this instance as a search engine (opensearch.h).
std::string search_link_line(const std::string& site_name) {
  return "<link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"" + esc(site_name) +
         "\" href=\"/opensearch.xml\">\n";
}

// Text put into a layout at byte `at`.
struct Insertion {
  size_t at;
  std::string text;
};

// `piece` of a layout with every marker replaced by `body_html`, appended
// to `page`.
void append_filled(std::string& page, std::string_view piece, std::string_view body_html) {
  size_t from = 0;
  for (size_t at; (at = piece.find(CONTENT_MARKER, from)) != std::string_view::npos;
       from = at + CONTENT_MARKER.size()) {
    page.append(piece, from, at - from);
    page += body_html;
  }
  page.append(piece, from);
}

std::string title_line(std::string_view title, const std::string& site_name) {
  return "<title>" + esc(join_title(title, site_name)) + "</title>\n";
}

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the page's head lines go in a layout (`lower`, lower-cased ASCII):
// before its "</head>"; in a template without one, at its start, or after
// a leading doctype, which must stay first or browsers fall back to quirks
// mode. Browsers put head elements found before the body into the head.
size_t head_lines_at(const std::string& lower) {
  if (const size_t at = lower.find("</head>"); at != std::string::npos) return at;
  const size_t start = lower.find_first_not_of(" \t\n\r\f");
  if (start != std::string::npos && lower.compare(start, 9, "<!doctype") == 0) {
    const size_t end = lower.find('>', start);
    if (end != std::string::npos) return end + 1;
  }
  return 0;
}

// Where ` lang="..."` goes in a layout (`lower`, lower-cased ASCII): just
// after "<html" of its first html start tag, when that tag names no
// language; npos when it does or there is none.
size_t lang_attribute_at(const std::string& lower) {
  constexpr std::string_view OPEN = "<html";
  for (size_t at = lower.find(OPEN); at != std::string::npos; at = lower.find(OPEN, at + 1)) {
    const size_t name_end = at + OPEN.size();
    if (name_end < lower.size() && !is_tag_space(lower[name_end]) && lower[name_end] != '>' &&
        lower[name_end] != '/') {
      continue;  // another element whose name starts with "html"
    }
    const std::string_view tag =
        std::string_view(lower).substr(name_end, lower.find('>', name_end) - name_end);
    for (size_t lang = tag.find("lang"); lang != std::string_view::npos; lang = tag.find("lang", lang + 1)) {
      const size_t after = lang + 4;
      if (lang > 0 && is_tag_space(tag[lang - 1]) &&
          (after == tag.size() || tag[after] == '=' || is_tag_space(tag[after]) || tag[after] == '/')) {
        return std::string::npos;
      }
    }
    return name_end;
  }
  return std::string::npos;
}

// The built-in layout for `site_name`.
std::string built_in_layout(const std::string& site_name) {
  constexpr std::string_view HEAD_CLOSE = "</head>\n";
  constexpr std::string_view BODY_OPEN = "<body>\n";
  const size_t head_end = DEFAULT_TEMPLATE.find(HEAD_CLOSE);
  const size_t split = DEFAULT_TEMPLATE.find(BODY_OPEN) + BODY_OPEN.size();
  std::string page;
  page.reserve(DEFAULT_TEMPLATE.size() + head_lines().size() + 1024);
  page += DEFAULT_TEMPLATE.substr(0, head_end);
  page += head_lines();
  page += search_link_line(site_name);
  page += DEFAULT_TEMPLATE.substr(head_end, split - head_end);
  page += navigation_lines(site_name);
  page += DEFAULT_TEMPLATE.substr(split);
  return page;
}

}  // namespace

std::string join_title(std::string_view specific, std::string_view general) {
  if (specific.empty()) return std::string(general);
  std::string title(specific);
  title += TITLE_SEPARATOR;
  title += general;
  return title;
}

std::string default_template() {
  PooledConnection db = get_db();
  return default_template(*db);
}

std::string default_template(Connection& db) {
  return built_in_layout(read_setting(db, "site_name", "moorlet"));
}

std::string wrap_page(std::string_view title, std::string_view body_html, bool use_default) {
  PooledConnection db = get_db();
  // The settings in one read transaction: the file's read lock is taken
  // once per page, not once per setting.
  db->cached("BEGIN")->run();
  std::string page = wrap_page(title, body_html, use_default, *db);
  db->commit();
  return page;
}

std::string wrap_page(std::string_view title, std::string_view body_html, bool use_default, Connection& db,
                      std::string_view own_head) {
  std::string layout;
  if (!use_default) {
    layout = read_setting(db, "custom_template", "");
    if (layout.find(CONTENT_MARKER) == std::string::npos) layout.clear();
  }
  const std::string site_name = read_setting(db, "site_name", "moorlet");
  if (layout.empty()) layout = built_in_layout(site_name);
  const std::string language = read_setting(db, PAGE_LANGUAGE_KEY, DEFAULT_PAGE_LANGUAGE);

  const std::string lower = lower_ascii(layout);
  std::vector<Insertion> insertions;
  if (const size_t at = lang_attribute_at(lower); at != std::string::npos) {
    insertions.push_back({at, " lang=\"" + esc(language) + "\""});
  }
  // A template with a title of its own keeps it, alone: a page has one.
  std::string head = lower.find("<title") == std::string::npos ? title_line(title, site_name) : "";
  head += page_head_lines();
  head += own_head;
  insertions.push_back({head_lines_at(lower), std::move(head)});
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion& a, const Insertion& b) { return a.at < b.at; });

  std::string page;
  page.reserve(layout.size() + body_html.size() + 4096);
  size_t from = 0;
  for (const Insertion& insertion : insertions) {
    append_filled(page, std::string_view(layout).substr(from, insertion.at - from), body_html);
    page += insertion.text;
    from = insertion.at;
  }
  append_filled(page, std::string_view(layout).substr(from), body_html);
  return page;
}

}  // namespace moorlet
