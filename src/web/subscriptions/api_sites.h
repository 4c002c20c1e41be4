// The serving side of list sharing: GET "/api/sites" answers a friend's
// subscription (or anyone who asks, over HTTP or the mesh) with the
// shared-list document, when the user has switched sharing on.
//
// Thread-safe: each call reads through a pooled connection of its own.
#pragma once

#include "records/records.h"

namespace moorlet {

// With the setting sharing_enabled "1": status 200 and the document
//   {"name": site name, "sites": [entries], "all_urls": [urls]}
// where each entry is {"url", "title" (text or null), "note" (text or null),
// "tags" (names ascending), "last_modified" ("" when the page has none)}.
// Without a `since` value (or one of white space only) it is the full
// listing of the newest MAX_API_SITES pages by id with `all_urls`; with one,
// the pages whose last_modified is later than it (text comparison), newest
// first, at most MAX_API_SITES, and no `all_urls`. Pages tagged "private" are
// left out after the cap is applied, so a listing may hold fewer entries.
// With sharing off: status 403 and {"error": "sharing disabled"}. Both carry
// Access-Control-Allow-Origin "*". Database errors propagate.
Response handle_api_sites(const FormValues& query);

}  // namespace moorlet
