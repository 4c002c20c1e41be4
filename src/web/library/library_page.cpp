// The library page: the user's view of the saved pages as a collection.
// Rows come newest first (by id, which grows with every first save); each has
// a checkbox named "ids" that the bulk form (bulk_action.cpp) reads, the
// edit and remove links of edit_page.cpp and delete_page.cpp, and the link
// to the page's cached copy (cached_page.cpp), and, when the last link
// check found the page moved or broken, a marker saying so
// (link_health_pages.h). Below the list: the link check and refresh forms.
//
// The inline script only adds conveniences: "select all", and a confirmation
// before a bulk delete. Without it the form still works, it just asks nothing.
#include "web/library/library_page.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/escape.h"
#include "storage/database.h"
#include "storage/page_checks.h"
#include "web/kit/csrf.h"
#include "web/kit/library_rows.h"
#include "web/kit/responses.h"
#include "web/link_health/link_health_pages.h"

namespace moorlet {

namespace {

// Runs after the form, so both elements it looks up already exist. The
// retag button is left alone: it always submits.
constexpr std::string_view SCRIPT =
    "<script>\n"
    "document.getElementById('select-all').addEventListener('change', function () {\n"
    "  var boxes = document.querySelectorAll('input[name=\"ids\"]');\n"
    "  for (var i = 0; i < boxes.length; i++) boxes[i].checked = this.checked;\n"
    "});\n"
    "document.getElementById('bulk-delete').addEventListener('click', function (event) {\n"
    "  var count = document.querySelectorAll('input[name=\"ids\"]:checked').length;\n"
    "  if (count === 0) { event.preventDefault(); return; }\n"
    "  var question = 'Delete ' + count + ' selected page' + (count !== 1 ? 's' : '') + '?';\n"
    "  if (!confirm(question)) event.preventDefault();\n"
    "});\n"
    "</script>";

constexpr std::string_view BULK_ACTIONS =
    "<details><summary>bulk actions</summary>"
    "<p><button type=\"submit\" name=\"action\" value=\"delete\" id=\"bulk-delete\">"
    "delete selected</button></p>"
    "<p><input type=\"text\" name=\"bulk_tags\" placeholder=\"tags (comma-separated)\" size=\"40\">"
    " <select name=\"tag_mode\"><option value=\"add\">add tags</option>"
    "<option value=\"replace\">replace tags</option></select>"
    " <button type=\"submit\" name=\"action\" value=\"retag\">retag selected</button></p>"
    "<p><button type=\"submit\" name=\"action\" value=\"refresh\">refresh selected</button></p>"
    "</details>";

// The filters of the library: the pages whose last link check found them
// broken (gone, failing, unreachable) or moved. Each names the condition on
// page_checks that selects its pages.
struct Filter {
  std::string_view name;     // the query value `filter`
  std::string_view heading;  // "broken pages"
  std::string_view outcomes;  // SQL list of outcomes
};

constexpr Filter FILTERS[] = {
    {"broken", "broken pages", "('gone', 'failing', 'unreachable')"},
    {"moved", "moved pages", "('moved')"},
};

const Filter* find_filter(std::string_view name) {
  for (const Filter& filter : FILTERS) {
    if (filter.name == name) return &filter;
  }
  return nullptr;
}

std::string filter_condition(const Filter& filter) {
  return "id IN (SELECT page_id FROM page_checks WHERE outcome IN " + std::string(filter.outcomes) + ")";
}

// "show: all | broken (3) | moved (1)", when a check has found something or a
// filter is on; "" otherwise, so a library never checked looks as before.
std::string filter_line(const Filter* active, Connection& db) {
  std::string links;
  bool any = active != nullptr;
  for (const Filter& filter : FILTERS) {
    const int64_t n = db.query_integer("SELECT count(*) FROM page_checks WHERE outcome IN " +
                                       std::string(filter.outcomes));
    any = any || n > 0;
    links += " | <a href=\"/pages?filter=" + std::string(filter.name) + "\">" + std::string(filter.name) + " (" +
             esc(n) + ")</a>";
  }
  if (!any) return "";
  return "<p class=\"filters\">show: <a href=\"/pages\">all</a>" + links + "</p>";
}

std::string list_item(const PageRow& row, const std::optional<PageCheck>& check) {
  const std::string id = esc(row.id);
  std::string item = "<li><label><input type=\"checkbox\" name=\"ids\" value=\"" + id + "\"> " +
                     esc(row.title) + "</label>" + note_part(row.note);
  if (!row.tags.empty()) item += " " + tag_links(row.tags);
  item += url_part(row.url);
  item += check_marker(row.id, check);
  item += " <a href=\"/edit/" + id + "\">edit</a> <a href=\"/delete/" + id + "\">remove</a> <a href=\"/page/" +
          id + "\">cached</a></li>";
  return item;
}

}  // namespace

Response handle_pages(const CsrfToken& csrf, const FormValues& query) {
  const std::string message = query.first_or("msg");
  const int64_t page = paginate(query);
  const int64_t offset = (page - 1) * BROWSE_PER_PAGE;

  const Filter* filter = find_filter(query.first_or("filter"));
  int64_t total = 0;
  std::vector<PageRow> rows;
  std::unordered_map<int64_t, PageCheck> checks;
  std::string filters;
  {
    PooledConnection db = get_db();
    if (filter == nullptr) {
      total = db->query_integer("SELECT COUNT(*) FROM pages");
      // The offset is counted off in idx_pages_id, whose entries are a few
      // bytes each, rather than in the table, where skipping a row means
      // reading it; only the rows shown are read. Past the end the inner
      // query finds nothing and so does the outer one.
      Statement select = db->prepare(
          "SELECT id, url, title, note FROM pages "
          "WHERE id <= (SELECT id FROM pages ORDER BY id DESC LIMIT 1 OFFSET ?) "
          "ORDER BY id DESC LIMIT ?");
      select.bind_all(offset, BROWSE_PER_PAGE);
      rows = load_page_rows(select, *db);
    } else {
      total = db->query_integer("SELECT COUNT(*) FROM pages WHERE " + filter_condition(*filter));
      Statement select = db->prepare("SELECT id, url, title, note FROM pages WHERE " + filter_condition(*filter) +
                                     " ORDER BY id DESC LIMIT ? OFFSET ?");
      select.bind_all(BROWSE_PER_PAGE, offset);
      rows = load_page_rows(select, *db);
    }
    std::vector<int64_t> ids;
    for (const PageRow& row : rows) ids.push_back(row.id);
    checks = load_page_checks(*db, ids);
    filters = filter_line(filter, *db);
  }

  std::string html = filter == nullptr ? "<h1>indexed pages (" + esc(total) + ")</h1>"
                                       : "<h1>" + std::string(filter->heading) + " (" + esc(total) + ")</h1>";
  if (!message.empty()) html += "<p class=\"success\">" + esc(message) + "</p>";
  html += filters;
  html += "<form method=\"post\" action=\"/pages/bulk\">";
  html += csrf_field(csrf);
  html += "<p><label><input type=\"checkbox\" id=\"select-all\"> select all</label></p>";
  html += "<ul>";
  for (const PageRow& row : rows) {
    const auto check = checks.find(row.id);
    html += list_item(row, check == checks.end() ? std::nullopt : std::optional<PageCheck>(check->second));
  }
  html += "</ul>";
  html += page_nav(page, total, filter == nullptr ? "/pages" : "/pages?filter=" + std::string(filter->name),
                   BROWSE_PER_PAGE);
  html += BULK_ACTIONS;
  html += "</form>";
  html += SCRIPT;
  html +=
      "<p><a href=\"/export\">export</a> | <a href=\"/export/bookmarks\">export as bookmarks "
      "file</a> | <a href=\"/import\">import</a> | <a href=\"/duplicates\">duplicates</a></p>";
  html += library_health_section(csrf);
  html += "<a href=\"/\">back</a>";
  return respond(filter == nullptr ? "indexed pages" : filter->heading, html);
}

}  // namespace moorlet
