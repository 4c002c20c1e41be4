#include "storage/saved_pages.h"

#include "storage/database.h"

namespace moorlet {

std::optional<int64_t> page_id_of(std::string_view url, Connection& db) {
  Statement select = db.prepare("SELECT id FROM pages WHERE url = ?");
  select.bind(1, url);
  if (!select.step()) return std::nullopt;
  return select.integer(0);
}

}  // namespace moorlet
