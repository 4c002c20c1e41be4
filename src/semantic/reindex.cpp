// The full reindex (see reindex.h).
//
// Page ids are read first and each page's text fetched just before it is
// embedded, so memory holds one page at a time however large the library,
// and no read statement is open while the store functions commit.

#include "semantic/reindex.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "semantic/index_build.h"
#include "semantic/vector_store.h"
#include "storage/database.h"

namespace moorlet {

namespace {

std::vector<std::int64_t> all_ids(Connection& db, const char* sql) {
  std::vector<std::int64_t> ids;
  Statement query = db.prepare(sql);
  while (query.step()) ids.push_back(query.integer(0));
  return ids;
}

struct PageText {
  std::string title;
  std::string text;  // body of a saved page, note of a remote one
};

std::optional<PageText> read_page(Connection& db, const char* sql, std::int64_t id) {
  Statement query = db.prepare(sql);
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return PageText{query.text(0), query.text(1)};
}

void reindex_with(Connection& db, const ReindexProgress& progress) {
  db.exec("DELETE FROM chunks");
  db.commit();

  const std::vector<std::int64_t> pages = all_ids(db, "SELECT id FROM pages ORDER BY id");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (auto page = read_page(db, "SELECT title, body FROM pages WHERE id = ?", pages[i])) {
      store_embeddings(pages[i], page->title, page->text, db);
    }
    if (progress) progress(i + 1, pages.size());
  }

  const std::vector<std::int64_t> remote = all_ids(db, "SELECT id FROM remote_pages ORDER BY id");
  for (std::int64_t id : remote) {
    if (auto page = read_page(db, "SELECT title, note FROM remote_pages WHERE id = ?", id)) {
      store_remote_embeddings(id, page->title, page->text, db);
    }
  }
}

}  // namespace

void reindex_all(Connection* db, const ReindexProgress& progress) {
  if (db) {
    reindex_with(*db, progress);
    build_index(db);
    return;
  }
  {
    PooledConnection own = get_db();
    reindex_with(*own, progress);
  }
  build_index();
}

}  // namespace moorlet
