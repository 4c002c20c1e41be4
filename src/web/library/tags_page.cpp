// The tags page and the page of one tag. Both only read; tags are created and
// removed by the pages that set them (edit, bulk retag, adding pages).
#include "web/library/tags_page.h"

#include <vector>

#include "base/escape.h"
#include "storage/database.h"
#include "web/kit/library_rows.h"
#include "web/kit/responses.h"
#include "web/kit/templates.h"

namespace moorlet {

namespace {

// Two ways to find the ids of one page of a tag's list, newest first. A tag
// on few pages has its assignments fetched through idx_page_tags_tag and
// sorted: the cost grows with the tag's size. A tag on many pages walks the
// (page_id, tag_id) key of page_tags from the newest page down, where the
// "+" keeps the planner off idx_page_tags_tag: the first page is found at
// once, and the cost grows only with how far down the list the page lies.
// Either way only the rows shown are read from pages.
constexpr const char* SORTED_TAG_PAGE =
    "SELECT id, url, title, note FROM pages WHERE id IN ("
    "SELECT page_id FROM page_tags WHERE tag_id = (SELECT id FROM tags WHERE name = ?) "
    "ORDER BY page_id DESC LIMIT ? OFFSET ?) "
    "ORDER BY id DESC";
constexpr const char* WALKED_TAG_PAGE =
    "SELECT id, url, title, note FROM pages WHERE id IN ("
    "SELECT page_id FROM page_tags WHERE +tag_id = (SELECT id FROM tags WHERE name = ?) "
    "ORDER BY page_id DESC LIMIT ? OFFSET ?) "
    "ORDER BY id DESC";

// Up to this many pages a tag's assignments are sorted: a sort this small
// costs well under a millisecond, and a walk for a tag this rare would read
// most of the key.
constexpr int64_t SORTED_TAG_LIMIT = 2000;

}  // namespace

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
        "tags", "<p>No tags yet. Add tags when saving or editing pages.</p><a href=\"/\">back</a>");
  }
  return respond("tags", "<h1>tags</h1><ul>" + items + "</ul>");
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
    if (offset < total) {
      Statement select =
          db->prepare(total <= SORTED_TAG_LIMIT ? SORTED_TAG_PAGE : WALKED_TAG_PAGE);
      select.bind_all(tag_name, BROWSE_PER_PAGE, offset);
      rows = load_page_rows(select, *db);
    }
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
  return respond(join_title(tag_name, "tags"), html);
}

}  // namespace moorlet
