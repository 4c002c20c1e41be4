// The semantic index page and the button that starts a reindex. The page
// learns about a running reindex from the `reindex_progress` setting, which
// the worker writes after each page, and from whether the worker is still
// alive (it runs a while before the first page is done).
#include "web/settings/reindex_page.h"

#include <cstdint>
#include <string>

#include "base/escape.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"

namespace moorlet {

namespace {

constexpr std::string_view TITLE = "semantic search index";

constexpr std::string_view DISABLED_BODY =
    "<h2>semantic search index</h2><p>Semantic search is disabled. Enable it in <a "
    "href=\"/style\">settings</a> to use embeddings.</p><p><a href=\"/\">back to search</a></p>";

}  // namespace

Response handle_reindex_form(const WebContext& context, const CsrfToken& csrf) {
  if (!semantic_search_enabled()) return respond(TITLE, DISABLED_BODY);

  int64_t total = 0, embedded = 0;
  {
    PooledConnection db = get_db();
    total = db->query_integer("SELECT COUNT(*) FROM pages");
    embedded = db->query_integer("SELECT COUNT(DISTINCT page_id) FROM chunks");
  }

  std::string status;
  const std::string progress = get_setting("reindex_progress", "");
  if (!progress.empty()) {
    status = "<p class=\"meta\">Reindex in progress: " + esc(progress) + "</p>";
  } else if (context.reindex_worker->running()) {
    status = "<p class=\"meta\">Reindex running...</p>";
  }

  std::string html = "<h2>semantic search index</h2><p>" + esc(embedded) + " of " + esc(total) +
                     " pages have embeddings.</p>";
  html += status;
  html += "<form method=\"post\" action=\"/reindex\">";
  html += csrf_field(csrf);
  html += "<button type=\"submit\">reindex all pages</button></form><p><a href=\"/\">back to "
          "search</a></p>";
  return respond(TITLE, html);
}

Response handle_reindex_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& /*body*/) {
  if (!context.reindex_worker->start()) return handle_reindex_form(context, csrf);
  return redirect("/reindex");
}

}  // namespace moorlet
