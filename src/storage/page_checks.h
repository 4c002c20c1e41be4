// The last link check of each saved page: when the page's address was last
// requested, how that went, and where it leads now when it has moved. One
// row per page in `page_checks`, keyed by page id and removed with the page
// (foreign key, ON DELETE CASCADE); a page never checked has no row.
//
// The results live beside `pages` rather than in it on purpose: every update
// of a `pages` row rewrites the page's full-text entry (trigger pages_au),
// and a check must touch neither that nor `last_modified`, which subscribers
// read to find what changed (a weekly check would otherwise make them fetch
// every page again each week). The export and the shared site list read
// `pages` only and so stay as they were.
//
// Functions work on the caller's connection and leave committing to it. A
// Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/database.h"

namespace moorlet {

// The outcomes of a check.
inline constexpr std::string_view CHECK_FINE = "fine";
inline constexpr std::string_view CHECK_MOVED = "moved";          // leads to another canonical URL
inline constexpr std::string_view CHECK_GONE = "gone";            // 404 or 410
inline constexpr std::string_view CHECK_FAILING = "failing";      // another 4xx or 5xx, too many redirects
inline constexpr std::string_view CHECK_UNREACHABLE = "unreachable";  // DNS, connection, time-out, guard

struct PageCheck {
  std::string checked;   // local timestamp of the check
  std::string outcome;   // one of the words above
  int status = 0;        // the final HTTP status, 0 when no answer came
  std::string moved_to;  // canonical URL the page moved to, for CHECK_MOVED
  std::string reason;    // a short explanation for the person

  // gone, failing or unreachable: what the library's "broken" filter lists.
  bool broken() const;
};

// Replaces the page's check with `check`. A page that no longer exists gets
// nothing (the foreign key would refuse the row; the page was removed while
// it was being checked).
void record_page_check(Connection& db, int64_t page_id, const PageCheck& check);

// Removes the page's check (its address changed, so the old result says
// nothing about it).
void forget_page_check(Connection& db, int64_t page_id);

std::optional<PageCheck> load_page_check(Connection& db, int64_t page_id);

// The checks of those of `ids` that have one.
std::unordered_map<int64_t, PageCheck> load_page_checks(Connection& db, std::span<const int64_t> ids);

}  // namespace moorlet
