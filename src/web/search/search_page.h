// The search page, the home page of the web interface (GET "/").
//
// Without a query it shows the search form, a line on the search box's
// operators (search_query.h) and how many pages are saved. With one it
// shows, in this order: the user's own pages ranked by BM25 over title,
// body, URL and note, ten to a page, each with a snippet of its text and a
// link to its cached copy, with page navigation; links found on saved pages
// whose label holds a word of the query (the trusted-site suggestions); and
// matching entries of subscribed friends' lists, grouped by friend.
//
// Thread-safe: runs on the HTTP thread and on mesh threads alike. One pooled
// connection serves every read of a search and goes back to the pool before
// the page is wrapped, but for the suggestions and friends' matches when the
// context has a side thread (they have one of their own there); the handler
// writes nothing.
#pragma once

#include "records/records.h"

namespace moorlet {

struct WebContext;

// The page for the query string's form values: `q` (trimmed; absent or blank
// means no query) and the page number `p`. Always status 200. A query the
// full-text engine refuses finds nothing rather than failing; errors of the
// other reads (page count, rows, tags, links) pass to the caller.
Response handle_search(const WebContext& context, const FormValues& query);

}  // namespace moorlet
