// Refresh and follow-the-move (see link_health.h).
#include "web/link_health.h"

#include <utility>
#include <vector>

#include "acquire/indexer.h"
#include "acquire/link_check.h"
#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/page_ids.h"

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
  std::optional<KeptFields> kept;
  std::optional<PageCheck> previous;
  {
    PooledConnection db = get_db();
    kept = load_kept(*db, "id", target.id);
    previous = load_page_check(*db, target.id);
  }
  // Removed, or moved to another address, while it was being fetched: what
  // was fetched belongs to no saved page now, and storing it would bring a
  // removed page back.
  if (!kept || kept->url != target.url) {
    result.end = RefreshEnd::REMOVED;
    return result;
  }
  store_fetched_page(target.url, *page, kept->note, kept->reticulum_dest);
  result.end = RefreshEnd::STORED;
  // The fetch followed any redirects without telling where they led, so a
  // move found by a check stands until the next check.
  if (previous && previous->outcome == CHECK_MOVED) {
    result.check = *previous;
    return result;
  }
  result.check.checked = local_timestamp();
  result.check.outcome = CHECK_FINE;
  result.check.reason = "Fetched and stored again.";
  PooledConnection db = get_db();
  record_page_check(*db, target.id, result.check);
  db->commit();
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

  std::optional<KeptFields> present;
  {
    PooledConnection db = get_db();
    present = load_kept(*db, "url", new_url);
    if (!present) {
      // The row takes the new address and keeps its id, tags and note; the
      // store path then gives it the new page. The old check is about the
      // old address, so it goes.
      db->prepare("UPDATE pages SET url = ? WHERE id = ?").bind_all(new_url, page_id).run();
      forget_page_check(*db, page_id);
      db->commit();
    }
  }
  if (!present) {
    store_fetched_page(new_url, page, old_page->note, old_page->reticulum_dest);
    return page_id;
  }

  // The new address is saved already: unite the two in that row.
  store_fetched_page(new_url, page, united_note(present->note, old_page->note),
                     present->reticulum_dest.empty() ? old_page->reticulum_dest : present->reticulum_dest);
  PooledConnection db = get_db();
  const std::vector<std::string> tags = get_page_tags(page_id, *db);
  if (!tags.empty()) add_page_tags(present->id, tags, *db);
  delete_page_rows(page_id, *db);
  cleanup_orphaned_tags(*db);
  db->commit();
  return present->id;
}

}  // namespace moorlet
