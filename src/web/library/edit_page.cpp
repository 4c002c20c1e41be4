// The edit page of one saved page and its submission.
#include "web/library/edit_page.h"

#include <string>

#include "base/escape.h"
#include "base/text.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/csrf.h"
#include "web/kit/form_text.h"
#include "web/kit/responses.h"

namespace moorlet {

namespace {

struct EditedPage {
  std::string url, title, note, summary, tag_text;
};

}  // namespace

Response handle_edit_form(const CsrfToken& csrf, int64_t page_id) {
  EditedPage page;
  bool found = false;
  {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT url, title, note, summary FROM pages WHERE id = ?");
    select.bind(1, page_id);
    found = select.step();
    if (found) {
      page = {select.text(0), select.text(1), select.text(2), select.text(3), {}};
      page.tag_text = join_text(get_page_tags(page_id, *db), ", ");
    }
  }
  if (!found) return error_page(404);

  const std::string id = esc(page_id);
  std::string html = "<h1>edit page</h1>";
  html += "<p><b>" + esc(page.title) + "</b><br><small>" + esc(page.url) + "</small></p>";
  html += "<form method=\"post\" action=\"/edit/" + id + "\">";
  html += csrf_field(csrf);
  html += "<label for=\"edit-title\">Title:</label><br>"
          "<input type=\"text\" id=\"edit-title\" name=\"title\" value=\"" +
          esc(page.title) + "\" size=\"60\"><br><br>";
  html += "<label for=\"edit-summary\">Summary (shown in search results):</label><br>"
          "<textarea id=\"edit-summary\" name=\"summary\" rows=\"3\" cols=\"60\">" +
          esc(page.summary) + "</textarea><br><br>";
  html += "<label for=\"edit-note\">Note (why you saved this):</label><br>"
          "<input type=\"text\" id=\"edit-note\" name=\"note\" value=\"" +
          esc(page.note) + "\" size=\"50\"><br><br>";
  html += "<label for=\"edit-tags\">Tags (comma-separated):</label><br>"
          "<input type=\"text\" id=\"edit-tags\" name=\"tags\" value=\"" +
          esc(page.tag_text) + "\" size=\"50\"><br><br>";
  html += "<button type=\"submit\">save</button></form>";
  html += "<p></p><a href=\"/pages\">back</a>";
  return respond("edit: " + page.title, html);
}

Response handle_edit_submit(int64_t page_id, const FormValues& body) {
  const std::string title = clean_form_text(body.first_or("title"));
  const std::string summary = clean_form_text(body.first_or("summary"));
  const std::string note = clean_form_text(body.first_or("note"));
  const std::string tags = clean_form_text(body.first_or("tags"));

  PooledConnection db = get_db();
  db->prepare("UPDATE pages SET title = ?, summary = ?, note = ? WHERE id = ?")
      .bind_all(title, summary, note, page_id)
      .run();
  set_page_tags(page_id, tags, *db);
  cleanup_orphaned_tags(*db);
  db->commit();
  return redirect("/pages");
}

}  // namespace moorlet
