// Refresh and follow-the-move (see link_health.h).
#include "web/link_health/link_health.h"

#include <utility>
#include <vector>

#include "acquire/indexer.h"
#include "acquire/link_check.h"
#include "acquire/page_store.h"
#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/page_ids.h"

namespace moorlet {

namespace {

// What a refresh or a move keeps of a page.
struct KeptFields {
  int64_t id = 0;
  std::string url, note, reticulum_dest;
};

std::optional<KeptFields> load_kept(Connection& db, std::string_view where, auto key) {
  Statement select = db.prepare("SELECT id, url, note, reticulum_dest FROM pages WHERE " +
                                std::string(where) + " = ?");
  select.bind(1, key);
  if (!select.step()) return std::nullopt;
  return KeptFields{select.integer(0), select.text(1), select.text(2), select.text(3)};
}

// The note of a page two are united into: the kept page's own, then the
// other's unless it is there already.
std::string united_note(const std::string& kept, const std::string& other) {
  if (other.empty() || kept.find(other) != std::string::npos) return kept;
  if (kept.empty()) return other;
  return kept + "; " + other;
}

// A fresh fetch of a saved page, stored into the row `page_id` as long as it
// is still saved under `url`: it takes the fetched title, text, summary and
// links and a new last_modified; its URL, note, mesh destination and tags
// stay.
PageToStore fetch_of_saved_page(int64_t page_id, std::string_view url, const FetchedPage& page) {
  PageToStore fresh = page_to_store(url, page);
  fresh.when_saved = WhenSaved::UPDATE_ONLY;
  fresh.page_id = page_id;
  return fresh;
}

}  // namespace

std::optional<RefreshTarget> load_refresh_target(int64_t page_id) {
  PooledConnection db = get_db();
  std::optional<KeptFields> page = load_kept(*db, "id", page_id);
  if (!page) return std::nullopt;
  return RefreshTarget{page->id, page->url};
}

RefreshResult settle_refresh(const RefreshTarget& target, const FetchedPage* page,
                             const std::exception_ptr& error) {
  RefreshResult result;
  if (error || page == nullptr) {
    result.end = RefreshEnd::FAILED;
    result.check = check_from_failure(error);
    result.check.checked = local_timestamp();
    PooledConnection db = get_db();
    record_page_check(*db, target.id, result.check);
    db->commit();
    return result;
  }
  // The store and the check are one write transaction, begun before
  // anything is read: a page removed or moved while it was being fetched
  // stays as it is (the fetch belongs to no saved page now), and nobody
  // changes it between the reading and the writing.
  const PageToStore fresh = fetch_of_saved_page(target.id, target.url, *page);
  PooledConnection db = get_db();
  db->exec("BEGIN IMMEDIATE");
  const std::optional<StoredRow> stored = write_page(fresh, *db);
  if (!stored) {
    db->rollback();
    result.end = RefreshEnd::REMOVED;
    return result;
  }
  result.end = RefreshEnd::STORED;
  const std::optional<PageCheck> previous = load_page_check(*db, target.id);
  // The fetch followed any redirects without telling where they led, so a
  // move found by a check stands until the next check.
  if (previous && previous->outcome == CHECK_MOVED) {
    result.check = *previous;
  } else {
    result.check.checked = local_timestamp();
    result.check.outcome = CHECK_FINE;
    result.check.reason = "Fetched and stored again.";
    record_page_check(*db, target.id, result.check);
  }
  db->commit();
  embed_stored_page(fresh, *stored, *db);
  return result;
}

RefreshResult refresh_page(const PageFetch& fetch, const RefreshTarget& target) {
  std::optional<FetchedPage> page;
  std::exception_ptr error;
  try {
    page = fetch(target.url);
  } catch (...) {
    error = std::current_exception();
  }
  return settle_refresh(target, page ? &*page : nullptr, error);
}

int64_t follow_move(const PageFetch& fetch, int64_t page_id) {
  std::optional<KeptFields> old_page;
  std::optional<PageCheck> check;
  {
    PooledConnection db = get_db();
    old_page = load_kept(*db, "id", page_id);
    if (old_page) check = load_page_check(*db, page_id);
  }
  if (!old_page) throw InvalidValue("No such page: " + std::to_string(page_id));
  if (!check || check->outcome != CHECK_MOVED || check->moved_to.empty()) {
    throw InvalidValue("The last check found no move for this page.");
  }
  const std::string new_url = check->moved_to;
  // Nothing is written before the new address has been fetched.
  const FetchedPage page = fetch(new_url);

  // Everything from here is one write transaction, begun before anything is
  // read again: the page as it stands now (a note edited during the fetch is
  // kept), and whether the new address was saved meanwhile.
  PooledConnection db = get_db();
  db->exec("BEGIN IMMEDIATE");
  old_page = load_kept(*db, "id", page_id);
  if (!old_page) throw InvalidValue("No such page: " + std::to_string(page_id));
  const std::optional<KeptFields> present = load_kept(*db, "url", new_url);
  int64_t kept_id = page_id;
  if (!present || present->id == page_id) {  // the latter: moved by a request just before this one
    // The row takes the new address and keeps its id, tags, note and
    // destination. The old check is about the old address, so it goes.
    db->prepare("UPDATE pages SET url = ? WHERE id = ?").bind_all(new_url, page_id).run();
    forget_page_check(*db, page_id);
  } else {
    // The new address is saved already: the two are united in that row.
    kept_id = present->id;
    db->prepare("UPDATE pages SET note = ?, reticulum_dest = ? WHERE id = ?")
        .bind_all(united_note(present->note, old_page->note),
                  present->reticulum_dest.empty() ? old_page->reticulum_dest : present->reticulum_dest,
                  kept_id)
        .run();
    const std::vector<std::string> tags = get_page_tags(page_id, *db);
    if (!tags.empty()) add_page_tags(kept_id, tags, *db);
    delete_page_rows(page_id, *db);
    cleanup_orphaned_tags(*db);
  }
  const PageToStore fresh = fetch_of_saved_page(kept_id, new_url, page);
  const std::optional<StoredRow> stored = write_page(fresh, *db);  // the row is there: this transaction holds it
  db->commit();
  if (stored) embed_stored_page(fresh, *stored, *db);
  return kept_id;
}

}  // namespace moorlet
