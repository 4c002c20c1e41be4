// Rows of the library page and the tag page (see library_rows.h).
#include "web/kit/library_rows.h"

#include <unordered_map>

#include "base/escape.h"
#include "base/url_codec.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/address_link.h"

namespace moorlet {

std::vector<PageRow> load_page_rows(Statement& query, Connection& db) {
  std::vector<PageRow> rows;
  while (query.step()) {
    rows.push_back(PageRow{query.integer(0), query.text(1), query.text(2), query.text(3), {}});
  }
  // No rows means no ids to look up, so the tag query is skipped.
  if (rows.empty()) return rows;

  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const PageRow& row : rows) ids.push_back(row.id);
  auto tags = get_tags_of_pages(ids, db);
  for (PageRow& row : rows) {
    auto found = tags.find(row.id);
    // Moving empties the map's entry, so each page id may occur in only one row; a page without an
    // entry keeps its empty list.
    if (found != tags.end()) row.tags = std::move(found->second);
  }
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
    // tag_path escapes its own result, so only the label needs esc here.
    links += "<a href=\"" + tag_path(tag) + "\">[" + esc(tag) + "]</a>";
  }
  return links;
}

std::string url_part(std::string_view url) { return " <small>(" + address_link(url, url) + ")</small>"; }

// Percent-encoding comes first; escaping first would encode the entity of an "&" as part of the
// name, and the route would decode another name.
std::string tag_path(std::string_view name) { return "/tags/" + esc(percent_encode(name)); }

}  // namespace moorlet
