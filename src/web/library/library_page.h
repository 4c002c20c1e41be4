// The library page (GET "/pages"): every saved page, newest first,
// BROWSE_PER_PAGE to a page, with checkboxes and the bulk actions (delete
// selected, retag selected) that post to "/pages/bulk", and links to the
// export and the import.
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include "records/records.h"
#include "web/kit/csrf.h"

namespace moorlet {

// The library page. Reads `p` (page number, see paginate), `msg` (a
// message shown under the heading, escaped) and `filter` ("broken" or
// "moved": only the pages whose last link check found that; anything else
// shows every page) from `query`.
Response handle_pages(const CsrfToken& csrf, const FormValues& query);

}  // namespace moorlet
