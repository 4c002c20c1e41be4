// OPML import and export of the feed list (see feed_opml.h).
#include "web/feeds/feed_opml.h"

#include <string>
#include <vector>

#include "acquire/opml.h"
#include "base/errors.h"
#include "base/escape.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/feeds.h"
#include "storage/tags.h"
#include "web/feeds/feed_check_job.h"
#include "web/feeds/feeds_page.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"

namespace moorlet {

std::string opml_section(const CsrfToken& csrf) {
  return "<h2>OPML</h2><p>Move your subscriptions from or to another feed reader: "
         "<a href=\"/feeds/export.opml\">export the feed list</a>, or import an OPML file (its folders "
         "become tags).</p><form method=\"post\" action=\"/feeds/import\" enctype=\"multipart/form-data\">" +
         csrf_field(csrf) +
         "<input type=\"file\" name=\"opml_file\" aria-label=\"OPML file\" accept=\".opml,.xml,text/xml\"><br>"
         "<textarea name=\"opml_text\" rows=\"4\" cols=\"60\" aria-label=\"OPML text\" "
         "placeholder=\"&lt;opml version=&quot;2.0&quot;&gt; ...\"></textarea><br>"
         "<button type=\"submit\">import feeds</button></form>";
}

Response handle_feeds_opml_export() {
  std::vector<OpmlFeed> out;
  {
    PooledConnection db = get_db();
    for (const FeedSubscription& f : list_feeds(*db)) out.push_back({f.url, f.title, f.site, f.tags});
  }
  Headers headers;
  headers.set("Content-Disposition", "attachment; filename=\"moorlet-feeds.opml\"");
  Response response = text_response(write_opml("Moorlet feeds", out), 200, std::move(headers));
  response.content_type = "text/x-opml; charset=utf-8";
  return response;
}

Response handle_feeds_opml_import(const WebContext& context, const CsrfToken& csrf, const FormValues& body) {
  const std::string* file = body.first("opml_file");
  if (file == nullptr) file = body.first("opml_text");
  if (file == nullptr) return handle_feeds(csrf, "Choose an OPML file or paste one.");
  OpmlList list;
  try {
    list = parse_opml(*file);
  } catch (const InvalidValue& e) {
    return handle_feeds(csrf, "Error: " + esc(e.what()));
  }
  std::vector<int64_t> added;
  std::size_t known = 0;
  {
    PooledConnection db = get_db();
    const std::string now = local_timestamp();
    for (const OpmlFeed& f : list.feeds) {
      FeedSubscription feed;
      feed.url = f.url;
      feed.title = f.title;
      feed.site = f.site;
      feed.tags = join_tag_names(parse_tag_string(f.category));
      feed.created = now;
      feed.next_check = now;
      std::pair<int64_t, bool> result = add_feed(*db, feed);
      if (result.second) {
        added.push_back(result.first);
      } else {
        ++known;
      }
    }
    db->commit();
  }
  std::string msg = "Imported " + std::to_string(added.size()) + " feeds";
  if (known > 0) msg += ", " + std::to_string(known) + " already subscribed";
  if (list.unusable > 0) msg += ", " + std::to_string(list.unusable) + " passed over (not an http or https address)";
  if (list.repeated > 0) msg += ", " + std::to_string(list.repeated) + " listed twice";
  if (list.beyond_limit > 0) {
    msg += ", " + std::to_string(list.beyond_limit) + " passed over (more than " + std::to_string(MAX_OPML_FEEDS) +
           " in one file)";
  }
  msg += ".";
  if (added.empty()) return handle_feeds(csrf, esc(msg));
  JobStart start = start_feed_check(context, added);
  if (!start.started) return handle_feeds(csrf, esc(msg) + " Another job is running; the first checks follow when it is done.");
  const std::string job = "/jobs/" + std::to_string(start.job_id);
  // What was passed over is said here: the job's page tells only of the
  // feeds it checks.
  if (known > 0 || list.unusable > 0 || list.repeated > 0 || list.beyond_limit > 0) {
    return handle_feeds(csrf, esc(msg) + " Their first checks run in the background: <a href=\"" + job + "\">follow them</a>.");
  }
  return redirect(job);
}

}  // namespace moorlet
