// Page layout (see templates.h). The custom template is the user's own text:
// it gets no navigation bar or site name added, and it is taken only when it
// has somewhere to put the page, since a template without the marker would
// show every page blank.
#include "web/templates.h"

#include "storage/settings.h"
#include "web/escape.h"

namespace moorlet {

namespace {

// The two lines the built-in layout adds after "<body>\n".
std::string navigation_lines() {
  return "<p><b><a href=\"/\">" + esc(get_setting("site_name", "moorlet")) +
         "</a></b> | <a href=\"/\">search</a> | <a href=\"/pages\">browse</a>"
         " | <a href=\"/tags\">tags</a> | <a href=\"/subscriptions\">subscriptions</a>"
         " | <a href=\"/style\">customize</a> | <a href=\"/about\">about</a></p>\n"
         "<hr>\n";
}

}  // namespace

std::string default_template() {
  constexpr std::string_view BODY_OPEN = "<body>\n";
  const size_t split = DEFAULT_TEMPLATE.find(BODY_OPEN) + BODY_OPEN.size();
  std::string page(DEFAULT_TEMPLATE.substr(0, split));
  page += navigation_lines();
  page += DEFAULT_TEMPLATE.substr(split);
  return page;
}

std::string wrap_page(std::string_view body_html, bool use_default) {
  std::string layout;
  if (!use_default) {
    layout = get_setting("custom_template", "");
    if (layout.find(CONTENT_MARKER) == std::string::npos) layout.clear();
  }
  if (layout.empty()) layout = default_template();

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
