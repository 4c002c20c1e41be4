// The confirmation page and the removal of one saved page. The in-memory
// nearest-neighbour index is not touched: entries of removed chunks are
// skipped when it is searched.
#include "web/library/delete_page.h"

#include <string>

#include "base/escape.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/csrf.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"

namespace moorlet {

Response handle_delete_confirm(const CsrfToken& csrf, int64_t page_id) {
  std::string url, title;
  bool found = false;
  {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT url, title FROM pages WHERE id = ?");
    select.bind(1, page_id);
    found = select.step();
    if (found) {
      url = select.text(0);
      title = select.text(1);
    }
  }
  if (!found) return error_page(404);

  std::string html = "<h1>confirm delete</h1>";
  html += "<p>Remove <b>" + esc(title) + "</b><br><small>" + esc(url) + "</small></p>";
  html += "<form method=\"post\" action=\"/delete/" + esc(page_id) + "\">";
  html += csrf_field(csrf);
  html += "<button type=\"submit\">yes, delete</button></form>";
  html += " <a href=\"/pages\">cancel</a>";
  return respond("delete: " + title, html);
}

Response handle_delete(int64_t page_id) {
  PooledConnection db = get_db();
  delete_page_rows(page_id, *db);
  cleanup_orphaned_tags(*db);
  db->commit();
  return redirect("/pages");
}

}  // namespace moorlet
