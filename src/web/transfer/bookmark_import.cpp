// The bookmarks file form and its submission (see bookmark_import.h).
#include "web/transfer/bookmark_import.h"

#include "base/errors.h"
#include "base/escape.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"
#include "web/transfer/bookmark_job.h"
#include "web/transfer/import_page.h"

namespace moorlet {

// Builds the upload-and-paste form and turns its submission into a background job. The submit
// handler looks up the field names written here, so both must change together. Unusable input
// brings the import page back with a message, anything else a redirect to a job page.
std::string bookmark_import_section(const CsrfToken& csrf, std::string_view msg) {
  std::string html =
      "<h2>bookmarks file</h2><p>Bring your bookmarks: upload the bookmarks file your browser or "
      "bookmark manager exports (bookmarks.html), or paste its contents. The pages are fetched in "
      "the background; bookmarks whose page cannot be fetched are saved all the same.</p>"
      "<form method=\"post\" action=\"/import/bookmarks\" enctype=\"multipart/form-data\">";
  html += csrf_field(csrf);
  html +=
      "<input type=\"file\" name=\"bookmarks_file\" aria-label=\"bookmarks file\" "
      "accept=\".html,.htm,text/html\"><br><br>"
      "<textarea name=\"bookmarks_text\" rows=\"6\" cols=\"60\" "
      "placeholder=\"&lt;!DOCTYPE NETSCAPE-Bookmark-file-1&gt; ...\"></textarea><br>"
      "<label><input type=\"checkbox\" name=\"folder_tags\" value=\"1\" checked> "
      "folder names as tags</label><br><br>"
      "<button type=\"submit\">import bookmarks</button></form>";
  html += "<p>";
  html += msg;
  html += "</p>";
  return html;
}

Response handle_bookmark_import_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& body) {
  const std::string* file = body.first("bookmarks_file");
  // The upload wins when both fields are present.
  if (file == nullptr) file = body.first("bookmarks_text");
  if (file == nullptr) return handle_import_form(csrf, "", "Choose a bookmarks file or paste one.");
  BookmarkReadOptions options;
  // Browsers send nothing for an unticked box, so presence alone decides, replacing the option's
  // default of true.
  options.folder_tags = body.contains("folder_tags");
  JobStart start;
  try {
    start = start_bookmark_import(context, *file, options);
  } catch (const InvalidValue& error) {
    // Messages are placed as HTML, hence the escaping; exceptions other than InvalidValue pass to
    // the caller.
    return handle_import_form(csrf, "", esc(error.what()));
  }
  // A new job 7 gives "/jobs/7"; if 7 was already running, "/jobs/7?busy=1".
  return redirect("/jobs/" + std::to_string(start.job_id) + (start.started ? "" : "?busy=1"));
}

}  // namespace moorlet
