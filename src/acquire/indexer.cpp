// The indexer (see indexer.h). It sits between the fetcher, which knows
// nothing of the database, and the storage layer: the fetch happens before a
// connection is taken, so a slow site never holds one, and a failed fetch
// leaves the database untouched because nothing is written before it ends.
#include "acquire/indexer.h"

#include "acquire/clean_url.h"
#include "acquire/http_client.h"
#include "acquire/page_keys.h"
#include "acquire/url.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "semantic/vector_store.h"
#include "storage/database.h"
#include "storage/saved_pages.h"

namespace moorlet {

namespace {

// A description this short ("Home", "Welcome!") says nothing a search result
// could use, so such pages get no summary.
constexpr std::size_t MIN_SUMMARY_CHARS = 21;

std::string summary_of(const FetchedPage& page) {
  return count_chars(page.description) >= MIN_SUMMARY_CHARS ? page.description : "";
}

// The rest of a fetch's store, once the page's row holds its text: its links
// are replaced, and its duplicate keys made, in the same transaction as the
// text, so the duplicates view never sees the text of one fetch with the
// hash of another.
void store_links_and_keys(int64_t page_id, std::string_view url, const FetchedPage& page, Connection& db) {
  store_page_keys(page_id, url, page.body, db);
  db.prepare("DELETE FROM links WHERE page_id = ?").bind(1, page_id).run();
  Statement insert = db.prepare("INSERT INTO links (page_id, url, label) VALUES (?, ?, ?)");
  for (const PageLink& link : page.links) insert.bind_all(page_id, link.url, link.label).run();
}

}  // namespace

GivenFetch fetch_as_given(const PageFetch& fetch, std::string_view url, std::string_view given) {
  const bool may_use_http = split_url(given).scheme == "http" && url.starts_with("https://");
  try {
    return {fetch(url), false};
  } catch (const HttpsUnavailable&) {
    if (!may_use_http) throw;
  }
  return {fetch("http" + std::string(url.substr(5))), true};
}

std::string index_url(const PageFetch& fetch, std::string_view raw_url, std::string_view note,
                      std::string_view reticulum_dest) {
  return index_given_url(fetch, raw_url, raw_url, note, reticulum_dest).title;
}

IndexedPage index_given_url(const PageFetch& fetch, std::string_view raw_url, std::string_view given,
                            std::string_view note, std::string_view reticulum_dest) {
  const std::string url = clean_url(raw_url);
  GivenFetch fetched = fetch_as_given(fetch, url, given);
  return {store_fetched_page(url, fetched.page, note, reticulum_dest), fetched.plain_http,
          fetched.page.without_text};
}

std::string store_fetched_page(std::string_view url, const FetchedPage& page,
                               std::string_view note, std::string_view reticulum_dest) {
  // From here on an error rolls the open transaction back when the pooled
  // connection goes home, so the page row and its links change together or
  // not at all.
  PooledConnection db = get_db();
  db->prepare(
        "INSERT INTO pages (url, title, body, note, last_modified, summary, reticulum_dest, doc_type) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(url) DO UPDATE SET title = excluded.title, body = excluded.body, "
        "note = excluded.note, last_modified = excluded.last_modified, "
        "summary = excluded.summary, reticulum_dest = excluded.reticulum_dest, doc_type = excluded.doc_type")
      .bind_all(url, page.title, page.body, note, local_timestamp(), summary_of(page), reticulum_dest,
                doc_type_name(page.kind))
      .run();
  const int64_t page_id = page_id_of(url, *db).value();  // just stored
  store_links_and_keys(page_id, url, page, *db);
  db->commit();

  embed_indexed_page(page_id, page.title, page.body, *db);
  return page.title;
}

bool store_fetch_of_saved_page(int64_t page_id, std::string_view url, const FetchedPage& page,
                               Connection& db) {
  db.prepare(
        "UPDATE pages SET title = ?, body = ?, last_modified = ?, summary = ?, doc_type = ? "
        "WHERE id = ? AND url = ?")
      .bind_all(page.title, page.body, local_timestamp(), summary_of(page), doc_type_name(page.kind), page_id, url)
      .run();
  if (db.changes() == 0) return false;
  store_links_and_keys(page_id, url, page, db);
  return true;
}

}  // namespace moorlet
