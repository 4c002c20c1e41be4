// The feed of saved pages (see saved_feed.h). The private pages are left
// out in the query itself, so the feed still holds SAVED_FEED_SIZE pages
// when the newest ones are private.
#include "web/feeds/saved_feed.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "acquire/atom_writer.h"
#include "base/timestamp.h"
#include "base/url_codec.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"

namespace moorlet {

namespace {

// Selects the newest saved pages in SQL, adds their tags, and hands the entries and a feed head to
// write_atom_feed(). One transaction covers pages, tags and settings, so they describe the same
// moment. The subquery below takes one bound tag name and may appear twice, to exclude private
// pages and to keep one tag's pages.
constexpr const char* PAGES_OF_TAG =
    "SELECT pt.page_id FROM page_tags pt JOIN tags t ON t.id = pt.tag_id WHERE t.name = ?";

// An unreadable time becomes 0, which counts as oldest and does not fail the feed.
int64_t epoch_of(std::string_view local) {
  std::optional<std::chrono::system_clock::time_point> t = parse_local_timestamp(local);
  if (!t) return 0;
  return unix_seconds(*t);
}

}  // namespace

Response handle_saved_feed(const FormValues& query) {
  std::vector<std::string> wanted = parse_tag_string(query.first_or("tag"));
  // Only the first parsed tag counts; without one the feed covers all tags.
  const std::string tag = wanted.empty() ? "" : wanted.front();

  AtomHead head;
  std::vector<AtomEntry> entries;
  {
    PooledConnection db = get_db();
    db->cached("BEGIN")->run();
    std::string sql = std::string("SELECT id, url, title, note, summary, last_modified FROM pages WHERE id NOT IN (") +
                      PAGES_OF_TAG + ")";
    if (!tag.empty()) sql += std::string(" AND id IN (") + PAGES_OF_TAG + ")";
    sql += " ORDER BY id DESC LIMIT ?";
    Statement select = db->prepare(sql);
    // Binding follows the text: private tag, wanted tag if given, then limit. Asking for the
    // private tag itself matches nothing.
    select.bind(1, PRIVATE_TAG);
    if (!tag.empty()) {
      select.bind(2, tag).bind(3, SAVED_FEED_SIZE);
    } else {
      select.bind(2, SAVED_FEED_SIZE);
    }
    std::vector<int64_t> ids;
    while (select.step()) {
      ids.push_back(select.integer(0));
      AtomEntry e;
      e.id = select.text(1);
      e.link = select.text(1);
      e.title = select.text(2);
      e.content = select.text(3);
      e.summary = select.text(4);
      e.updated = epoch_of(select.text(5));
      entries.push_back(std::move(e));
    }
    auto tags = get_tags_of_pages(ids, *db);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Each row added one id and one entry, so index i means the same page in both.
      if (auto found = tags.find(ids[i]); found != tags.end()) entries[i].categories = found->second;
    }
    const std::string site = read_setting(*db, "site_name", "moorlet");
    const std::string node = read_setting(*db, "dest_hash", "");
    db->commit();
    head.title = tag.empty() ? site + ": saved pages" : site + ": saved pages tagged " + tag;
    head.author = site;
    // Each tag's feed needs its own id: without a "dest_hash", tag "news" gives
    // "urn:moorlet:local:saved:tag:news".
    head.id = "urn:moorlet:" + (node.empty() ? std::string("local") : node) + ":saved" +
              (tag.empty() ? "" : ":tag:" + tag);
  }
  // The feed changes whenever a page is saved; with no page, it is new now.
  head.updated = unix_seconds(std::chrono::system_clock::now());
  if (!entries.empty()) {
    // Rows are ordered by id, so an older page may have the latest time.
    head.updated = std::max_element(entries.begin(), entries.end(), [](const AtomEntry& a, const AtomEntry& b) {
                     return a.updated < b.updated;
                   })->updated;
  }
  head.self = tag.empty() ? "/feed.atom" : "/feed.atom?tag=" + percent_encode(tag);
  head.alternate = "/";
  Response response;
  response.content_type = "application/atom+xml; charset=utf-8";
  response.body = write_atom_feed(head, entries);
  return response;
}

}  // namespace moorlet
