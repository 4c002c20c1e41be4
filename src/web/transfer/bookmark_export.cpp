// The bookmarks file export (see bookmark_export.h). The file is written in
// one pass over one query: the tags of each page come with its row (grouped
// in the query, in name order), so there is no query per page, and nothing per page is kept
// beyond the line written for it. The query reads the listing columns and
// the page's date but never its text.
#include "web/transfer/bookmark_export.h"

#include <string>

#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/heavy_work.h"
#include "web/kit/responses.h"
#include "web/transfer/bookmark_file.h"

namespace moorlet {

namespace {

// Bytes a typical page takes in the file, to size the text once.
constexpr size_t TYPICAL_LINE_BYTES = 160;

bool has_private_tag(std::string_view tags) {
  while (!tags.empty()) {
    const size_t comma = tags.find(',');
    if (tags.substr(0, comma) == PRIVATE_TAG) return true;
    if (comma == std::string_view::npos) break;
    tags.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Response handle_export_bookmarks() {
  std::string file;
  {
    const HeavyWorkTurn turn;
    PooledConnection db = get_db();
    file.reserve(static_cast<size_t>(db->query_integer("SELECT n FROM page_count")) *
                     TYPICAL_LINE_BYTES + 1024);
    file += bookmark_file_head();
    // The stored time is local; strftime's 'utc' turns it into the UTC
    // seconds the format wants. An empty or unreadable time gives NULL.
    Statement select = db->prepare(
        "SELECT p.url, p.title, p.note, "
        "ifnull(CAST(strftime('%s', p.last_modified, 'utc') AS INTEGER), 0), "
        "(SELECT group_concat(name, ',') FROM (SELECT t.name FROM page_tags pt "
        "JOIN tags t ON t.id = pt.tag_id WHERE pt.page_id = p.id ORDER BY t.name)) "
        "FROM pages p ORDER BY p.id");
    while (select.step()) {
      const std::string url = select.text(0);
      const std::string title = select.is_null(1) || select.text(1).empty() ? url : select.text(1);
      const std::string note = select.text(2);
      const std::string tags = select.text(4);
      append_bookmark(file, BookmarkOut{url, title, note, tags, select.integer(3), has_private_tag(tags)});
    }
  }
  file += bookmark_file_tail();

  Response response;
  response.content_type = std::string(HTML_CONTENT_TYPE);
  response.body = std::move(file);
  response.headers.set("Content-Disposition", "attachment; filename=moorlet-bookmarks.html");
  return response;
}

}  // namespace moorlet
