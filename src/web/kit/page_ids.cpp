// Page ids from forms and page removal (see page_ids.h).
#include "web/kit/page_ids.h"

#include <string>

#include "base/integer_text.h"
#include "base/text.h"

#include "storage/database.h"

namespace moorlet {

// Only the ends are trimmed: " 42 " gives 42, "4 2" gives nothing.
std::optional<int64_t> parse_integer(std::string_view text) { return parse_int64(trim_ascii_space(text)); }

void delete_page_rows(int64_t page_id, Connection& db) {
  // Rows naming the page go first. Three separate statements remove all or nothing only inside a
  // caller's transaction.
  db.prepare("DELETE FROM page_tags WHERE page_id = ?").bind(1, page_id).run();
  db.prepare("DELETE FROM links WHERE page_id = ?").bind(1, page_id).run();
  db.prepare("DELETE FROM pages WHERE id = ?").bind(1, page_id).run();
}

}  // namespace moorlet
