// Page layout (see templates.h). The custom template is the user's own text:
// it gets no navigation bar or site name added, and it is taken only when it
// has somewhere to put the page, since a template without the marker would
// show every page blank.
#include "web/templates.h"

#include "storage/database.h"
#include "storage/settings.h"
#include "web/escape.h"
#include "web/favicon.h"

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

}  // namespace

std::string default_template() {
  PooledConnection db = get_db();
  return default_template(*db);
}

std::string default_template(Connection& db) {
  constexpr std::string_view HEAD_CLOSE = "</head>\n";
  constexpr std::string_view BODY_OPEN = "<body>\n";
  const size_t head_end = DEFAULT_TEMPLATE.find(HEAD_CLOSE);
  const size_t split = DEFAULT_TEMPLATE.find(BODY_OPEN) + BODY_OPEN.size();
  const std::string site_name = read_setting(db, "site_name", "moorlet");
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

std::string wrap_page(std::string_view body_html, bool use_default) {
  PooledConnection db = get_db();
  // Both settings in one read transaction: the file's read lock is taken
  // once per page, not once per setting.
  db->cached("BEGIN")->run();
  std::string page = wrap_page(body_html, use_default, *db);
  db->commit();
  return page;
}

std::string wrap_page(std::string_view body_html, bool use_default, Connection& db) {
  std::string layout;
  if (!use_default) {
    layout = read_setting(db, "custom_template", "");
    if (layout.find(CONTENT_MARKER) == std::string::npos) layout.clear();
  }
  if (layout.empty()) layout = default_template(db);

  std::string page;
  page.reserve(layout.size() + body_html.size());
  size_t from = 0;
  for (size_t at; (at = layout.find(CONTENT_MARKER, from)) != std::string::npos;
       from = at + CONTENT_MARKER.size()) {
    page.append(layout, from, at - from);
    page += body_html;
  }
  page.append(layout, from);
  return page;
}

}  // namespace moorlet
