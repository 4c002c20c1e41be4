// Bulk delete and bulk retag of the library page. Every id is checked before
// anything changes, and all the work is one transaction, committed once at
// the end: a failure half-way (a page removed meanwhile by another tab, whose
// new tag assignment the foreign key refuses) leaves every page as it was.
#include "web/library/bulk_action.h"

#include <string>
#include <vector>

#include "base/errors.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/form_text.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"
#include "web/link_health/link_check_job.h"
#include "web/link_health/link_health_pages.h"

namespace moorlet {

Response handle_bulk_action(const WebContext& context, const FormValues& body) {
  const std::vector<std::string>& id_values = body.all("ids");
  const std::string action = body.first_or("action");
  if (id_values.empty()) return redirect("/pages");

  std::vector<int64_t> ids;
  ids.reserve(id_values.size());
  for (const std::string& value : id_values) {
    std::optional<int64_t> id = parse_integer(value);
    if (!id) return error_page(400);
    ids.push_back(*id);
  }

  if (action == "delete") {
    PooledConnection db = get_db();
    for (int64_t id : ids) delete_page_rows(id, *db);
    cleanup_orphaned_tags(*db);
    db->commit();
  } else if (action == "retag") {
    const std::string tag_text = clean_form_text(body.first_or("bulk_tags"));
    const std::string mode = body.first_or("tag_mode", "add");
    if (!tag_text.empty()) {
      const std::vector<std::string> new_names = parse_tag_string(tag_text);
      PooledConnection db = get_db();
      // Adding reads each page's tags before writing them: the write lock is
      // taken first, so that no edit lands between the two and is undone.
      db->exec("BEGIN IMMEDIATE");
      for (int64_t id : ids) {
        if (mode == "add") {
          add_page_tags(id, new_names, *db);
        } else {
          set_page_tags(id, tag_text, *db);
        }
      }
      cleanup_orphaned_tags(*db);
      db->commit();
    }
  } else if (action == "refresh") {
    // Fetching takes long: the pages are refreshed by a background job.
    try {
      return redirect_to_job(start_refresh(context, ids));
    } catch (const InvalidValue&) {
      // None of them is saved any more: nothing to do.
    }
  }
  return redirect("/pages");
}

}  // namespace moorlet
