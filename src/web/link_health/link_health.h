// Keeping saved pages true to their sites: refreshing a page (fetching it
// again and storing it through the indexer's store path) and following a
// move that a link check found. The link check and refresh jobs
// (link_check_job.h) and the pages' buttons (link_health_pages.h) use these.
//
// A refresh keeps the page's id, tags, note and mesh destination; the store
// path replaces title, text, summary and links, moves `last_modified` (so
// subscribers' delta sync carries the change) and re-embeds the page. A
// refresh whose fetch fails writes nothing to the page: its title, text,
// `last_modified` and embeddings stay exactly as they were, and only the
// outcome is recorded as the page's check.
//
// Thread-safe: every call works on pooled connections of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "acquire/fetched_page.h"
#include "acquire/indexer.h"
#include "storage/page_checks.h"

namespace moorlet {

// A saved page as a refresh needs it.
struct RefreshTarget {
  int64_t id = 0;
  std::string url;
};

// The saved page `page_id`, or nothing when there is none.
std::optional<RefreshTarget> load_refresh_target(int64_t page_id);

// How a refresh ended.
enum class RefreshEnd {
  STORED,   // stored again; the check says "fine" (or still "moved")
  FAILED,   // the fetch failed; the page is unchanged and the check says why
  REMOVED,  // the page was removed while it was being fetched; nothing stored
};

struct RefreshResult {
  RefreshEnd end = RefreshEnd::FAILED;
  PageCheck check;  // what was recorded (empty for REMOVED)
};

// The store half of a refresh: `page` is what the fetch gave for
// `target.url`, or `error` what it threw. Stores it into the page as it is
// now (write_page, WhenSaved::UPDATE_ONLY), unless the page was removed or moved
// meanwhile, and records the check, in one transaction.
// Throws DatabaseError when a write fails (the page is then as it was).
RefreshResult settle_refresh(const RefreshTarget& target, const FetchedPage* page,
                             const std::exception_ptr& error);

// Fetches one page with `fetch` and settles it, on this thread (the whole
// fetch).
RefreshResult refresh_page(const PageFetch& fetch, const RefreshTarget& target);

// Follows the move the last check of page `page_id` found: fetches the new
// address with `fetch` and saves the page there, keeping its id, note, tags
// and mesh destination as they are once the fetch is done. When the
// new address is saved already, the two are united in that row instead: it
// gets the old page's tags too, and the old note after its own ("; "
// between them) unless it holds it already. Returns the id of the page at the
// new address.
// Throws InvalidValue when the page does not exist (before the fetch or
// after it: a page removed meanwhile is not brought back at the new address)
// or its check found no move; what `fetch` throws when the new address cannot be fetched,
// having changed nothing; DatabaseError when a write fails.
int64_t follow_move(const PageFetch& fetch, int64_t page_id);

}  // namespace moorlet
