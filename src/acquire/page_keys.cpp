// The keys of the duplicates view (see page_keys.h).
#include "acquire/page_keys.h"

#include <string>
#include <vector>

#include "acquire/text_hash.h"
#include "acquire/url_key.h"
#include "storage/database.h"

namespace moorlet {

namespace {

struct Unkeyed {
  int64_t id;
  std::string url;
  std::string body;
};

// The next pages after `after` without keys. The inner query finds their ids
// in idx_pages_id, a few bytes an entry, and probes page_keys by its primary
// key; only the pages found are read whole, text and all.
std::vector<Unkeyed> next_unkeyed(Connection& db, int64_t after, std::size_t batch) {
  Statement select = db.prepare(
      "SELECT id, url, body FROM pages WHERE id IN ("
      "  SELECT id FROM pages WHERE id > ?1"
      "  AND NOT EXISTS (SELECT 1 FROM page_keys WHERE page_keys.page_id = pages.id)"
      "  ORDER BY id LIMIT ?2) "
      "ORDER BY id");
  select.bind_all(after, static_cast<int64_t>(batch));
  std::vector<Unkeyed> pages;
  while (select.step()) pages.push_back({select.integer(0), select.text(1), select.text(2)});
  return pages;
}

}  // namespace

void store_page_keys(int64_t page_id, std::string_view url, std::string_view body,
                     Connection& db) {
  Statement insert = db.prepare(
      "INSERT OR REPLACE INTO page_keys (page_id, url_key, content_hash) VALUES (?, ?, ?)");
  insert.bind(1, page_id).bind(2, url_key(url));
  if (std::optional<std::string> hash = text_hash(body)) {
    insert.bind(3, *hash);
  } else {
    insert.bind_null(3);
  }
  insert.run();
}

std::size_t fill_page_keys(Connection& db, std::size_t batch) {
  // A key row never outlives its page (page_keys_ad) and a page has at most
  // one, so equal counts mean every page has its keys. Counting both is a
  // walk over two small indexes; looking for pages without keys would probe
  // page_keys once per page.
  if (db.query_integer("SELECT count(*) FROM pages") ==
      db.query_integer("SELECT count(*) FROM page_keys")) {
    return 0;
  }
  std::size_t keyed = 0;
  int64_t after = 0;
  for (;;) {
    // The batch is read inside the write transaction that keys it, so no
    // other writer can change a page between reading its text and storing
    // its hash. It is read whole before the first write all the same: the
    // reading statement is done by then.
    db.exec("BEGIN IMMEDIATE");
    std::vector<Unkeyed> pages = next_unkeyed(db, after, batch);
    if (pages.empty()) {
      db.rollback();
      return keyed;
    }
    for (const Unkeyed& page : pages) store_page_keys(page.id, page.url, page.body, db);
    db.commit();
    keyed += pages.size();
    after = pages.back().id;
  }
}

std::size_t fill_page_keys() {
  PooledConnection db = get_db();
  return fill_page_keys(*db);
}

}  // namespace moorlet
