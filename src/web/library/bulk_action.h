// The bulk form of the library page (POST "/pages/bulk"): delete the checked
// pages, or add tags to them, or replace their tags, in one transaction; or
// refresh them in a background job (link_check_job.h).
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Reads every `ids` value, the first `action` ("delete", "retag" or
// "refresh"; a refresh redirects to the job's progress page), and for
// a retag the first `bulk_tags` and `tag_mode` ("add" when absent, anything
// else replaces). Answers 400 before any change when an id is not an
// integer; otherwise redirects to "/pages". No ids, an unknown action, or a
// retag with an empty tag text change nothing.
Response handle_bulk_action(const WebContext& context, const FormValues& body);

}  // namespace moorlet
