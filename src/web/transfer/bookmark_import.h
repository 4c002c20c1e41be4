// Importing a bookmarks file from the import page: the form (a file upload
// and a paste box, sent as multipart/form-data) and its submission
// (POST "/import/bookmarks"), which reads the file into a background job and
// sends the browser to the job's progress page at once (bookmark_job.h).
//
// Thread-safe: see bookmark_job.h.
#pragma once

#include <string>
#include <string_view>

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The bookmarks part of the import page, with `msg` (HTML, placed as it
// is) under its form.
std::string bookmark_import_section(const CsrfToken& csrf, std::string_view msg = "");

// POST "/import/bookmarks". Reads the file from `bookmarks_file` (an upload)
// or, when none was chosen, `bookmarks_text` (pasted), with folder names as
// tags when `folder_tags` is present. Redirects to the new job's page; when
// another job is running, to that job's page, which says so. A file that
// cannot be read answers the import page with the reason under the
// bookmarks form.
Response handle_bookmark_import_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& body);

}  // namespace moorlet
