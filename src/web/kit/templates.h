// Page layout: the plain page a custom template starts from, the built-in
// layout with the navigation bar, and wrap_page, which puts a page body into
// whichever of them applies.
//
// Thread-safe: the site name and the custom template are read from the
// settings store (through the connection pool) every time a page is built,
// so a change on the settings page shows on the very next page.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

class Connection;

// The marker a template holds where the page body goes.
inline constexpr std::string_view CONTENT_MARKER = "{{content}}";

// The plain page: nine lines joined by "\n", no line feed after the last.
// The settings page offers it as the starting text of a custom template; no
// page is wrapped in it directly.
inline constexpr std::string_view DEFAULT_TEMPLATE =
    "<html>\n"
    "<head>\n"
    "<meta name=\"referrer\" content=\"no-referrer\">\n"
    "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">\n"
    "</head>\n"
    "<body>\n"
    "{{content}}\n"
    "</body>\n"
    "</html>";

// Joins the parts of a page's title, most specific first: "json · search".
inline constexpr std::string_view TITLE_SEPARATOR = " \u00B7 ";

// `specific` and `general` joined by TITLE_SEPARATOR; `general` alone when
// `specific` is empty.
std::string join_title(std::string_view specific, std::string_view general);

// The built-in layout: DEFAULT_TEMPLATE with three more head lines before
// "</head>" (Moorlet's icon as a data: address, the viewport meta line, and
// the link to the OpenSearch description, titled with the site name) and,
// between "<body>" and the marker, the navigation bar (headed by the escaped
// `site_name` setting, default "moorlet") and a rule. Reads the settings
// store. The page's own head lines are added by wrap_page.
std::string default_template();
// The same, reading the site name on `db`, a connection the caller holds.
std::string default_template(Connection& db);

// The full page for `body_html`, titled `title`. With `use_default` the
// built-in layout is used; otherwise the `custom_template` setting when it is
// non-empty and holds the marker, else the built-in layout. Every marker in
// the template is replaced by `body_html` in one pass, so a marker inside
// `body_html` itself stays as it is.
//
// Whichever layout it is, the page gets, before the layout's "</head>" (or,
// in a template without one, at its start, after a leading doctype): the
// title line, "<title>" with `title`, TITLE_SEPARATOR and the site name
// (the site name alone when `title` is empty), escaped as a whole, unless
// the template holds a <title> of its own; then page_head_lines()
// (page_head.h). The first <html> start tag, when it has
// no lang attribute, gets lang="{page_language setting}" (default "en",
// escaped). Nothing else of a custom template is changed: it gets no
// navigation bar or site name.
//
// `title` is the page's own part of the title as plain text, most specific
// part first, parts joined by TITLE_SEPARATOR.
std::string wrap_page(std::string_view title, std::string_view body_html, bool use_default = false);
// The same, reading the settings on `db` inside the caller's transaction.
// `own_head` (lines of HTML, each ending in "\n") goes into the head after
// page_head_lines(): a page's own links, such as the search page's feed.
std::string wrap_page(std::string_view title, std::string_view body_html, bool use_default, Connection& db,
                      std::string_view own_head = {});

}  // namespace moorlet
