// The duplicates view (see duplicates_page.h). Each group is a form of its
// own, so a merge names exactly the pages the person saw together: hidden
// `ids` fields for the group and one radio button `keep` per page, the
// oldest page chosen at first.
#include "web/library/duplicates_page.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquire/page_keys.h"
#include "base/escape.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/csrf.h"
#include "web/kit/library_rows.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"
#include "web/library/duplicate_groups.h"

namespace moorlet {

namespace {

struct ListedPage {
  std::string url;
  std::string title;
  std::string note;
  std::string saved;  // last_modified
  std::vector<std::string> tags;
};

std::unordered_map<int64_t, ListedPage> load_pages(const std::vector<int64_t>& ids, Connection& db) {
  std::unordered_map<int64_t, ListedPage> pages;
  if (ids.empty()) return pages;
  Statement select = db.prepare(
      "SELECT id, url, title, note, last_modified FROM pages "
      "WHERE id IN (SELECT value FROM json_each(?))");
  select.bind(1, json_id_array(ids));
  while (select.step()) {
    pages[select.integer(0)] =
        ListedPage{select.text(1), select.text(2), select.text(3), select.text(4), {}};
  }
  for (auto& [id, tags] : get_tags_of_pages(ids, db)) pages[id].tags = std::move(tags);
  return pages;
}

std::string reason(const DuplicateGroup& group) {
  if (group.same_address && group.same_text) return "same address and same text";
  return group.same_address ? "same address" : "same text";
}

std::string page_item(int64_t id, const ListedPage& page, bool chosen) {
  const std::string value = esc(id);
  std::string item = "<li><label><input type=\"radio\" name=\"keep\" value=\"" + value + "\"" +
                     (chosen ? " checked" : "") + "> " + esc(page.title) + "</label>" +
                     note_part(page.note);
  if (!page.tags.empty()) item += " " + tag_links(page.tags);
  item += url_part(page.url);
  // Files from before last_modified existed may hold '' there.
  if (!page.saved.empty()) item += " <small>saved " + esc(page.saved) + "</small>";
  item += "<input type=\"hidden\" name=\"ids\" value=\"" + value + "\"></li>";
  return item;
}

std::string group_form(const CsrfToken& csrf, const DuplicateGroup& group,
                       const std::unordered_map<int64_t, ListedPage>& pages) {
  std::string html = "<form method=\"post\" action=\"/duplicates/merge\">";
  html += csrf_field(csrf);
  html += "<fieldset><legend>" + reason(group) + "</legend><ul>";
  bool first = true;
  for (int64_t id : group.ids) {
    auto found = pages.find(id);
    if (found == pages.end()) continue;  // removed since the groups were read
    html += page_item(id, found->second, first);
    first = false;
  }
  html += "</ul><button type=\"submit\">merge</button></fieldset></form>";
  return html;
}

}  // namespace

Response handle_duplicates(const CsrfToken& csrf, const FormValues& query) {
  const int64_t page = paginate(query);
  const std::optional<int64_t> merged = parse_integer(query.first_or("merged"));

  std::unordered_map<int64_t, ListedPage> pages;
  int64_t total = 0;
  std::vector<DuplicateGroup> shown;
  {
    PooledConnection db = get_db();
    fill_page_keys(*db);
    std::vector<DuplicateGroup> groups = find_duplicate_groups(*db);
    total = static_cast<int64_t>(groups.size());
    const int64_t offset = (page - 1) * DUPLICATE_GROUPS_PER_PAGE;
    std::vector<int64_t> ids;
    for (int64_t i = offset; i < total && i < offset + DUPLICATE_GROUPS_PER_PAGE; ++i) {
      shown.push_back(std::move(groups[i]));
      ids.insert(ids.end(), shown.back().ids.begin(), shown.back().ids.end());
    }
    pages = load_pages(ids, *db);
  }

  std::string html = "<h1>duplicates (" + esc(total) + ")</h1>";
  if (merged && *merged > 0) {
    html += "<p class=\"success\">Merged " + esc(*merged) + " pages into one.</p>";
  }
  if (total == 0) {
    html += "<p>No duplicates found.</p>";
  } else {
    html +=
        "<p>Pages saved more than once: under addresses that differ only in tracking "
        "parameters, \"www.\" or \"index.html\", or with the same text. Merging keeps the "
        "chosen page, gives it the tags and notes of the others, and removes the others.</p>";
    for (const DuplicateGroup& group : shown) html += group_form(csrf, group, pages);
    html += page_nav(page, total, "/duplicates", DUPLICATE_GROUPS_PER_PAGE);
  }
  html += "<a href=\"/pages\">back</a>";
  return respond("duplicates", html);
}

}  // namespace moorlet
