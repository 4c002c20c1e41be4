// Removing one saved page: the confirmation page (GET "/delete/{id}") and
// the removal itself (POST "/delete/{id}").
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include <cstdint>

#include "records/records.h"
#include "web/kit/csrf.h"

namespace moorlet {

// The confirmation page for `page_id`, or the 404 page when there is none.
Response handle_delete_confirm(const CsrfToken& csrf, int64_t page_id);

// Removes the page with its tag assignments and links (chunks and the
// full-text entry follow through the schema), removes tags no page carries
// any more, commits, and redirects to "/pages". An id with no page changes
// nothing and redirects all the same.
Response handle_delete(int64_t page_id);

}  // namespace moorlet
