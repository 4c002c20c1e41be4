// Rows of the library page and the tag page (see library_rows.h).
#include "web/library_rows.h"

#include <unordered_map>

#include "acquire/url_codec.h"
#include "storage/database.h"
#include "web/escape.h"

namespace moorlet {

std::vector<PageRow> load_page_rows(Statement& query, Connection& db) {
  std::vector<PageRow> rows;
  while (query.step()) {
    rows.push_back(PageRow{query.integer(0), query.text(1), query.text(2), query.text(3), {}});
  }
  if (rows.empty()) return rows;

  // One query for the tags of every row: the ids go in as a JSON array so the
  // statement text is the same whatever the number of rows. Ordering by name
  // within each page keeps the order get_page_tags gives.
  std::string ids = "[";
  std::unordered_map<int64_t, PageRow*> by_id;
  for (PageRow& row : rows) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(row.id);
    by_id.emplace(row.id, &row);
  }
  ids += ']';
  Statement tags = db.prepare(
      "SELECT pt.page_id, t.name FROM page_tags pt JOIN tags t ON t.id = pt.tag_id "
      "WHERE pt.page_id IN (SELECT value FROM json_each(?)) ORDER BY pt.page_id, t.name");
  tags.bind(1, ids);
  while (tags.step()) by_id.at(tags.integer(0))->tags.push_back(tags.text(1));
  return rows;
}

std::string note_part(std::string_view note) {
  if (note.empty()) return "";
  return " \u2014 <em>" + esc(note) + "</em>";
}

std::string tag_links(const std::vector<std::string>& tags) {
  std::string links;
  for (const std::string& tag : tags) {
    if (!links.empty()) links += ' ';
    links += "<a href=\"" + tag_path(tag) + "\">[" + esc(tag) + "]</a>";
  }
  return links;
}

std::string url_part(std::string_view url) {
  const std::string shown = esc(url);
  return " <small>(<a href=\"" + shown + "\" rel=\"noreferrer noopener\">" + shown +
         "</a>)</small>";
}

std::string tag_path(std::string_view name) { return "/tags/" + esc(percent_encode(name)); }

}  // namespace moorlet
