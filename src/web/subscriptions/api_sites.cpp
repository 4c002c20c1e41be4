// The shared-list document. The newest pages are read in one query and
// their tags in a second one, so a listing of MAX_API_SITES pages costs two
// statements rather than one per page.
#include "web/subscriptions/api_sites.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "mesh/mesh_constants.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "web/kit/form_text.h"
#include "web/kit/responses.h"

namespace moorlet {

namespace {

struct ListedPage {
  int64_t id;
  ordered_json entry;  // the site entry, keys in document order
};

Headers open_to_all_origins() {
  Headers headers;
  headers.set("Access-Control-Allow-Origin", "*");
  return headers;
}

ordered_json text_or_null(const Statement& row, int column) {
  if (row.is_null(column)) return nullptr;
  return row.text(column);
}

std::vector<ListedPage> select_pages(const std::string& since, Connection& db) {
  Statement select = db.prepare(
      since.empty()
          ? "SELECT id, url, title, note, last_modified FROM pages ORDER BY id DESC LIMIT ?"
          : "SELECT id, url, title, note, last_modified FROM pages WHERE last_modified > ? "
            "ORDER BY id DESC LIMIT ?");
  if (since.empty()) {
    select.bind(1, static_cast<int64_t>(MAX_API_SITES));
  } else {
    select.bind_all(since, static_cast<int64_t>(MAX_API_SITES));
  }
  std::vector<ListedPage> pages;
  while (select.step()) {
    ordered_json entry = ordered_json::object();
    entry["url"] = select.text(1);
    entry["title"] = text_or_null(select, 2);
    entry["note"] = text_or_null(select, 3);
    entry["tags"] = ordered_json::array();        // filled in from the tag query
    entry["last_modified"] = select.text(4);      // NULL reads as ""
    pages.push_back({select.integer(0), std::move(entry)});
  }
  return pages;
}

}  // namespace

Response handle_api_sites(const FormValues& query) {
  if (get_setting("sharing_enabled", "0") != "1") {
    ordered_json refusal = ordered_json::object();
    refusal["error"] = "sharing disabled";
    return json_response(refusal, 403, open_to_all_origins());
  }
  const std::string since(trim_white_space(query.first_or("since")));

  ordered_json sites = ordered_json::array();
  ordered_json all_urls = ordered_json::array();
  {
    PooledConnection db = get_db();
    std::vector<ListedPage> pages = select_pages(since, *db);
    std::vector<int64_t> ids;
    ids.reserve(pages.size());
    for (const ListedPage& page : pages) ids.push_back(page.id);
    auto tags = get_tags_of_pages(ids, *db);

    for (ListedPage& page : pages) {
      auto found = tags.find(page.id);
      if (found != tags.end()) {
        bool is_private = false;
        for (const std::string& tag : found->second) is_private |= tag == PRIVATE_TAG;
        if (is_private) continue;
        page.entry["tags"] = found->second;
      }
      // A full listing's all_urls names the same pages as its sites, in the
      // same order: both come from this one selection.
      if (since.empty()) all_urls.push_back(page.entry["url"]);
      sites.push_back(std::move(page.entry));
    }
  }

  ordered_json document = ordered_json::object();
  document["name"] = get_site_name();
  document["sites"] = std::move(sites);
  if (since.empty()) document["all_urls"] = std::move(all_urls);
  return json_response(document, 200, open_to_all_origins());
}

}  // namespace moorlet
