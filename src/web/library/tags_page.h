// The tags page (GET "/tags"), every tag in use with its number of pages,
// and the page of one tag (GET "/tags/{name}"), the pages that carry it,
// newest first, BROWSE_PER_PAGE to a page.
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include <string>

#include "records/records.h"

namespace moorlet {

// Every tag that at least one page carries, by name, with its page count; a
// short hint instead when there are none.
Response handle_tags();

// The pages that carry the tag named exactly `tag_name` (names are stored in
// lower case, so "News" finds nothing). Reads `p` from `query`. A name that
// no page carries is no error: the page lists nothing.
Response handle_tag_browse(const std::string& tag_name, const FormValues& query);

}  // namespace moorlet
