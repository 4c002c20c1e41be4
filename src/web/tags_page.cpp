// The tags page and the page of one tag. Both only read; tags are created and
// removed by the pages that set them (edit, bulk retag, adding pages).
#include "web/tags_page.h"

#include <vector>

#include "storage/database.h"
#include "web/escape.h"
#include "web/library_rows.h"
#include "web/responses.h"

namespace moorlet {

Response handle_tags() {
  std::string items;
  {
    PooledConnection db = get_db();
    Statement select = db->prepare(
        "SELECT t.name, COUNT(*) FROM tags t JOIN page_tags pt ON pt.tag_id = t.id "
        "GROUP BY t.id ORDER BY t.name");
    while (select.step()) {
      const std::string name = select.text(0);
      items += "<li><a href=\"" + tag_path(name) + "\">" + esc(name) + "</a> (" +
               esc(select.integer(1)) + ")</li>";
    }
  }
  if (items.empty()) {
    return respond(
        "<p>No tags yet. Add tags when saving or editing pages.</p><a href=\"/\">back</a>");
  }
  return respond("<h1>tags</h1><ul>" + items + "</ul>");
}

Response handle_tag_browse(const std::string& tag_name, const FormValues& query) {
  const int64_t page = paginate(query);
  const int64_t offset = (page - 1) * BROWSE_PER_PAGE;

  int64_t total = 0;
  std::vector<PageRow> rows;
  {
    PooledConnection db = get_db();
    Statement count = db->prepare(
        "SELECT COUNT(*) FROM page_tags WHERE tag_id = (SELECT id FROM tags WHERE name = ?)");
    count.bind(1, tag_name);
    count.step();
    total = count.integer(0);
    // The page's ids come from the (page_id, tag_id) key of page_tags, walked
    // from the newest page down: for a tag on many pages the first fifty are
    // found at once, for a rare one the walk stays inside that small index.
    // The "+" keeps the planner off idx_page_tags_tag, which would fetch and
    // sort every assignment of the tag first. Only the rows shown are read
    // from pages.
    Statement select = db->prepare(
        "SELECT id, url, title, note FROM pages WHERE id IN ("
        "SELECT page_id FROM page_tags WHERE +tag_id = (SELECT id FROM tags WHERE name = ?) "
        "ORDER BY page_id DESC LIMIT ? OFFSET ?) "
        "ORDER BY id DESC");
    select.bind_all(tag_name, BROWSE_PER_PAGE, offset);
    rows = load_page_rows(select, *db);
  }

  std::string html = "<h1>tag: " + esc(tag_name) + "</h1>";
  html += "<p>" + esc(total) + " page(s)</p>";
  html += "<ul>";
  for (const PageRow& row : rows) {
    html += "<li>" + esc(row.title) + note_part(row.note) + " " + tag_links(row.tags) +
            url_part(row.url) + "</li>";
  }
  html += "</ul>";
  html += page_nav(page, total, tag_path(tag_name), BROWSE_PER_PAGE);
  html += "<a href=\"/tags\">all tags</a> | <a href=\"/\">back</a>";
  return respond(html);
}

}  // namespace moorlet
