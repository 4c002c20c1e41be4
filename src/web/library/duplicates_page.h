// The duplicates view (GET "/duplicates"), linked from the library page: the
// groups of saved pages that are the same page under different addresses or
// with the same text, each with a choice of the page to keep, and the merge
// of one group (POST "/duplicates/merge", in duplicates_merge.cpp).
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include <cstdint>

#include "records/records.h"
#include "web/kit/csrf.h"

namespace moorlet {

// How many groups the view lists on one page.
inline constexpr int64_t DUPLICATE_GROUPS_PER_PAGE = 50;

// The duplicates view. Keys missing for some pages are made first
// (fill_page_keys). Reads `p` (page number, see paginate) and `merged` (the
// number of pages the last merge joined, shown as a message) from `query`.
Response handle_duplicates(const CsrfToken& csrf, const FormValues& query);

// Merges one group: of the pages named by the `ids` values, the one named by
// `keep` stays, takes the union of all their tags and their notes joined
// (join_notes in duplicates_merge.h), and has its last_modified moved to now,
// so that subscribers fetch it again; the others are removed as the library
// removes a page. One transaction. Redirects to "/duplicates?merged={n}", or
// to "/duplicates" with nothing changed when fewer than two of the pages are
// left or the page to keep is gone. Answers the 400 page, changing nothing,
// when an id or `keep` is not an integer or `keep` is not among the ids.
Response handle_duplicates_merge(const FormValues& body);

}  // namespace moorlet
