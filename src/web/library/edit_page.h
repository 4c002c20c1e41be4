// Editing one saved page (GET and POST "/edit/{id}"): its title, summary,
// note and tags. The URL, the body, last_modified and the chunks stay as they
// are, so a subscriber's delta sync does not see the change.
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include <cstdint>

#include "records/records.h"
#include "web/kit/csrf.h"

namespace moorlet {

// The edit form for `page_id`, or the 404 page when there is no such page.
Response handle_edit_form(const CsrfToken& csrf, int64_t page_id);

// Stores the first `title`, `summary`, `note` and `tags` values, each trimmed
// (an empty or absent tags field removes every tag), removes tags no page
// carries any more, commits, and redirects to "/pages". The page is not
// looked up first: a non-empty tags field for a page that no longer exists
// makes the foreign key refuse the assignment, and that DatabaseError leaves
// the handler with nothing committed.
Response handle_edit_submit(int64_t page_id, const FormValues& body);

}  // namespace moorlet
