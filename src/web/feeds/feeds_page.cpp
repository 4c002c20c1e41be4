// The feeds pages (see feeds_page.h). HTML is built in the order the page
// reads, every outside value through esc().
#include "web/feeds/feeds_page.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "acquire/feed_check.h"
#include "acquire/http_client.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/escape.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/feeds.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "web/feeds/feed_check_job.h"
#include "web/feeds/feed_opml.h"
#include "web/kit/csrf.h"
#include "web/kit/form_text.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"

namespace moorlet {

namespace {

// Shows the subscribed feeds with their forms and turns each posted form into a stored change, a
// background check or both. Adding takes the longest path: the typed address is cleaned, given a
// scheme and probed, then goes to subscribe() or to pick_page(), whose form posts back to the same
// handler. The database row is what the steps share: a change is committed before a job is started
// or the list is shown again, because both look at the feeds afresh. Checks run as jobs, so their
// handlers answer with the job's page and do not wait for the result.
std::string interval_select(std::string_view chosen) {
  std::string html = "<select name=\"interval\" aria-label=\"check interval\">";
  for (std::string_view interval : FEED_INTERVALS) {
    html += "<option value=\"" + esc(interval) + "\"" + (interval == chosen ? " selected" : "") + ">" +
            esc(interval) + "</option>";
  }
  return html + "</select>";
}

// Accepts only a value found in FEED_INTERVALS. A missing or altered field becomes FEED_DAILY, so
// no unknown interval reaches the database through these forms.
std::string chosen_interval(const FormValues& body) {
  std::string interval(trim_white_space(body.first_or("interval")));
  bool known = std::find(FEED_INTERVALS.begin(), FEED_INTERVALS.end(), interval) != FEED_INTERVALS.end();
  return known ? interval : std::string(FEED_DAILY);
}

// The tag string of a form, as the pages store tags: parsed and joined.
std::string tag_string(std::string_view text) {
  // Cleaning comes first so that control characters cannot end up inside a parsed tag name.
  return join_tag_names(parse_tag_string(clean_form_text(text)));
}

std::string add_form(const CsrfToken& csrf, std::string_view address = "", std::string_view tags = "") {
  return "<form method=\"post\" action=\"/feeds/add\">" + csrf_field(csrf) +
         "<input name=\"address\" size=\"50\" aria-label=\"feed or site address\" "
         "placeholder=\"https://blog.example/ or its feed\" value=\"" + esc(address) + "\"> "
         "<input name=\"tags\" aria-label=\"tags\" placeholder=\"tags, comma-separated\" value=\"" +
         esc(tags) + "\"> " + interval_select(FEED_DAILY) +
         " <button type=\"submit\">subscribe</button></form>";
}

// Actions that change something are small POST forms with the CSRF token, not links, so following
// or prefetching an address cannot trigger them. The action and label are escaped here, so callers
// pass plain text. The inline style lets the buttons stand side by side or within a sentence.
std::string post_button(const CsrfToken& csrf, const std::string& action, std::string_view label) {
  return "<form method=\"post\" action=\"" + esc(action) + "\" style=\"display:inline\">" + csrf_field(csrf) +
         "<button type=\"submit\">" + esc(label) + "</button></form>";
}

// The seven cells must keep the order of the header row in handle_feeds(): feed, tags, items,
// checked, last check, saved, and the buttons, which have an empty heading.
std::string feed_row(const CsrfToken& csrf, const FeedSubscription& f) {
  const std::string id = std::to_string(f.id);
  std::string html = "<tr><td><a href=\"/feeds/edit/" + id + "\">" + esc(f.title.empty() ? f.url : f.title) +
                     "</a><br><small>" + esc(f.url) + "</small></td>";
  html += "<td>" + esc(f.tags) + "</td>";
  html += "<td>" + std::string(f.save_items ? "saved" : "not saved") + "</td>";
  html += "<td>" + esc(f.check_interval) + "</td>";
  // An empty `checked` marks a feed that was never checked; its result is then left out as well.
  html += "<td>" + (f.checked.empty() ? std::string("not yet") : esc(f.checked) + ": " + esc(f.result)) + "</td>";
  html += "<td>" + std::to_string(f.items_saved) + "</td>";
  html += "<td>" + post_button(csrf, "/feeds/check/" + id, "check now") + " " +
          post_button(csrf, "/feeds/delete/" + id, "unsubscribe") + "</td></tr>";
  return html;
}

// Subscribes to `url` and starts its first check; answers the job page, or
// the feeds page when another job holds the runner (the check then runs at
// the next look of the schedule, since it is due at once).
Response subscribe(const WebContext& context, const CsrfToken& csrf, const std::string& url, const std::string& title,
                   const std::string& tags, const std::string& interval) {
  FeedSubscription feed;
  feed.url = url;
  feed.title = title;
  feed.tags = tags;
  feed.check_interval = interval;
  feed.created = local_timestamp();
  // With FEED_OFF no next check is stored, which keeps the feed off the schedule. The first check
  // below is still requested, whatever the interval.
  feed.next_check = interval == FEED_OFF ? "" : feed.created;
  std::pair<int64_t, bool> added;
  {
    // The block commits and gives the connection back before the job starts. The job is told only
    // the feed's id, so the row must already be visible to other connections.
    PooledConnection db = get_db();
    added = add_feed(*db, feed);
    db->commit();
  }
  // add_feed() reports in `second` whether the feed is new. For a known one no check is started.
  if (!added.second) return handle_feeds(csrf, "Already subscribed: " + esc(url));
  const int64_t ids[] = {added.first};
  JobStart start = start_feed_check(context, ids);
  // A busy runner is not a failure: the subscription is already committed, so the answer says that
  // the check will come later.
  if (!start.started) {
    return handle_feeds(csrf, "Subscribed to " + esc(url) +
                        ". Another job is running; the first check follows when it is done.");
  }
  return redirect("/jobs/" + std::to_string(start.job_id));
}

// The page to pick one of a site's feeds from.
Response pick_page(const CsrfToken& csrf, const FeedProbe& probe, const std::string& tags, const std::string& interval) {
  // The chosen address goes through handle_feed_add() from the start, with the same checks and a
  // new probe. Nothing is kept on the server between the two requests.
  std::string html = "<h1>feeds</h1><p>" + esc(probe.url) + " offers several feeds. Choose one:</p>";
  html += "<form method=\"post\" action=\"/feeds/add\">" + csrf_field(csrf);
  for (std::size_t i = 0; i < probe.links.size(); ++i) {
    const FeedLink& link = probe.links[i];
    // The first feed is ticked beforehand, so submitting without a choice still sends an address.
    html += "<label><input type=\"radio\" name=\"address\" value=\"" + esc(link.url) + "\"" +
            (i == 0 ? " checked" : "") + "> " + esc(link.title.empty() ? link.url : link.title) + " <small>" +
            esc(link.url) + "</small></label><br>";
  }
  // The tags and interval given with the site's address travel along as hidden fields; without
  // them the second request would fall back to no tags and a daily check.
  html += "<input type=\"hidden\" name=\"tags\" value=\"" + esc(tags) + "\">";
  html += "<input type=\"hidden\" name=\"interval\" value=\"" + esc(interval) + "\">";
  html += "<br><button type=\"submit\">subscribe</button></form><p><a href=\"/feeds\">back</a></p>";
  return respond("feeds", html);
}

std::string with_scheme(std::string_view address) {
  if (address.find("://") == std::string_view::npos) return "https://" + std::string(address);
  return std::string(address);
}

}  // namespace

Response handle_feeds(const CsrfToken& csrf, std::string_view msg) {
  // The list is copied out in a block of its own, so the connection is released before the page is
  // built.
  std::vector<FeedSubscription> feeds;
  {
    PooledConnection db = get_db();
    feeds = list_feeds(*db);
  }
  std::string html =
      "<h1>feeds</h1><p>Follow the sites you read: each new post of a feed is saved like a page you "
      "add, with the feed's tags. Give a feed's address or a site's.</p>";
  html += add_form(csrf);
  if (!msg.empty()) html += "<p>" + std::string(msg) + "</p>";
  if (feeds.empty()) {
    html += "<p>No feeds yet.</p>";
  } else {
    html += "<table><tr><th>feed</th><th>tags</th><th>items</th><th>checked</th><th>last check</th>"
            "<th>saved</th><th></th></tr>";
    for (const FeedSubscription& f : feeds) html += feed_row(csrf, f);
    html += "</table><p>" + post_button(csrf, "/feeds/checkall", "check all now") + "</p>";
  }
  html += "<p>Unsubscribing keeps the pages already saved from a feed.</p>";
  // The field shows the limit now in force; handle_feed_settings() takes the post.
  html += "<h2>first check</h2><form method=\"post\" action=\"/feeds/settings\">" + csrf_field(csrf) +
          "The first check of a new feed saves its newest <input name=\"first_items\" size=\"4\" "
          "aria-label=\"items of the first check\" value=\"" +
          std::to_string(feed_first_items()) + "\"> items. <button type=\"submit\">save</button></form>";
  html += opml_section(csrf);
  html += "<h2>your saved pages as a feed</h2><p><a href=\"/feed.atom\">/feed.atom</a> lists the newest "
          "saved pages for a feed reader (<code>/feed.atom?tag=NAME</code> for one tag); pages tagged "
          "private are never in it.</p>";
  html += "<p><a href=\"/subscriptions\">subscriptions</a> | <a href=\"/add\">add</a> | <a href=\"/\">back</a></p>";
  return respond("feeds", html);
}

Response show_feeds(const CsrfToken& csrf) { return handle_feeds(csrf); }

Response handle_feed_add(const WebContext& context, const CsrfToken& csrf, const FormValues& body) {
  const std::string address(trim_white_space(clean_form_text(body.first_or("address"))));
  const std::string tags = tag_string(body.first_or("tags"));
  const std::string interval = chosen_interval(body);
  if (address.empty()) return handle_feeds(csrf, "Give the address of a feed or a site.");
  // `address` stays as typed beside `url`, because the fallback below compares the two to learn
  // whether the scheme was added here.
  std::string url = with_scheme(address);
  if (!is_followable_web_url(url)) {
    return handle_feeds(csrf, "Error: only http and https addresses can be followed: " + esc(address));
  }
  FeedProbe probe;
  try {
    // Two nested tries: the inner one only decides on the plain HTTP retry. A failure of that
    // retry, or the rethrown exception, leaves it and meets the same outer handlers as a failure
    // of the first probe.
    try {
      probe = probe_feed_address(url, context.feed_resolve);
    } catch (const HttpsUnavailable&) {
      // An address typed without a scheme, of a site that offers no
      // working HTTPS: read over plain HTTP, as the add page does.
      if (url == address) throw;
      url = "http://" + address;
      probe = probe_feed_address(url, context.feed_resolve);
    }
  } catch (const InvalidValue& e) {
    return handle_feeds(csrf, "Error: " + esc(e.what()));
  } catch (const ConnectionFailure& e) {
    return handle_feeds(csrf, "Error: could not read " + esc(url) + ": " + esc(e.what()));
  } catch (const HttpError& e) {
    return handle_feeds(csrf, "Error: " + esc(url) + " answered " + std::to_string(e.status()) + ".");
  }
  // The address was itself a feed, so it is stored as `url`, with the title the probe found.
  if (probe.feed) return subscribe(context, csrf, url, probe.feed->title, tags, interval);
  if (probe.links.empty()) return handle_feeds(csrf, "No feed found: " + esc(probe.url) + " announces none.");
  // A single announced feed needs no choice. Its own address is stored, not the site's, and it is
  // not probed again here.
  if (probe.links.size() == 1) return subscribe(context, csrf, probe.links[0].url, probe.links[0].title, tags, interval);
  return pick_page(csrf, probe, tags, interval);
}

Response handle_feed_edit_form(const CsrfToken& csrf, int64_t id) {
  std::optional<FeedSubscription> feed;
  std::unordered_map<std::string, int64_t> counts;
  {
    PooledConnection db = get_db();
    feed = load_feed(*db, id);
    // Counts are read only for a feed that exists, on the same connection; the 404 is answered
    // after the connection is released.
    if (feed) counts = feed_item_counts(*db, id);
  }
  if (!feed) return error_page(404);
  const std::string path = "/feeds/edit/" + std::to_string(id);
  std::string html = "<h1>feed</h1><p>" + esc(feed->url) + "</p>";
  if (!feed->site.empty()) html += "<p>Site: " + esc(feed->site) + "</p>";
  html += "<form method=\"post\" action=\"" + path + "\">" + csrf_field(csrf);
  html += "<label>title <input name=\"title\" size=\"50\" value=\"" + esc(feed->title) + "\"></label><br>";
  html += "<label>tags <input name=\"tags\" size=\"50\" value=\"" + esc(feed->tags) + "\"></label><br>";
  // Browsers send nothing for an unticked box, so handle_feed_edit_submit() reads a missing field
  // as off.
  html += "<label><input type=\"checkbox\" name=\"save_items\" value=\"1\"" +
          std::string(feed->save_items ? " checked" : "") +
          "> save its items</label> <small>(items that come while this is off are noted, not saved later)</small><br>";
  html += "<label>check " + interval_select(feed->check_interval) + "</label><br>";
  html += "<button type=\"submit\">save</button></form>";
  html += "<p>Last checked: " + (feed->checked.empty() ? std::string("not yet") : esc(feed->checked) + ": " +
                                                                                       esc(feed->result)) + "</p>";
  if (!feed->next_check.empty()) html += "<p>Next check: " + esc(feed->next_check) + "</p>";
  // Indexing the map adds a zero for an outcome that has no items, so a new feed shows "0 failed"
  // and needs no lookup checks. This is why `counts` is not const.
  html += "<p>Items: " + std::to_string(counts[std::string(ITEM_SAVED)]) + " saved, " +
          std::to_string(counts[std::string(ITEM_FROM_FEED)]) + " saved from the feed's text, " +
          std::to_string(counts[std::string(ITEM_KNOWN)]) + " saved before, " +
          std::to_string(counts[std::string(ITEM_SKIPPED)]) + " skipped, " +
          std::to_string(counts[std::string(ITEM_FAILED)]) + " failed.</p>";
  html += "<p>" + post_button(csrf, "/feeds/delete/" + std::to_string(id), "unsubscribe") +
          " (the pages already saved stay)</p><p><a href=\"/feeds\">feeds</a></p>";
  return respond(feed->title.empty() ? "feed" : feed->title, html);
}

Response handle_feed_edit_submit(int64_t id, const FormValues& body) {
  PooledConnection db = get_db();
  std::optional<FeedSubscription> feed = load_feed(*db, id);
  if (!feed) return error_page(404);
  const std::string interval = chosen_interval(body);
  // The planned check is kept unless the interval changes, so saving a new title or tags does not
  // postpone it.
  std::string next = feed->next_check;
  if (interval != feed->check_interval) {
    // A new interval counts from the last check; a feed never checked is
    // due at once.
    const auto now = std::chrono::system_clock::now();
    std::optional<std::chrono::seconds> every = feed_interval(interval);
    std::optional<std::chrono::system_clock::time_point> last = parse_local_timestamp(feed->checked);
    // With an interval of 86400 seconds, a feed last checked Monday 08:00 becomes due Tuesday
    // 08:00, even if that has already passed. No interval length means an empty time, so no
    // further check is planned.
    next = !every ? "" : local_timestamp(last ? *last + *every : now);
  }
  feed->title = std::string(trim_white_space(clean_form_text(body.first_or("title"))));
  feed->tags = tag_string(body.first_or("tags"));
  feed->save_items = body.first_or("save_items") == "1";
  feed->check_interval = interval;
  // The new time is passed separately; `feed->next_check` still holds the old one.
  update_feed_settings(*db, *feed, next);
  db->commit();
  return redirect("/feeds");
}

Response handle_feed_delete(const CsrfToken& csrf, int64_t id) {
  PooledConnection db = get_db();
  // Loaded before the removal, both to answer 404 for an unknown id and because the message needs
  // the address once the row is gone.
  std::optional<FeedSubscription> feed = load_feed(*db, id);
  if (!feed) return error_page(404);
  remove_feed(*db, id);
  // Must come before handle_feeds(), which lists the feeds on a connection of its own and would
  // otherwise still show this one.
  db->commit();
  return handle_feeds(csrf, "Unsubscribed from " + esc(feed->url) + ". The pages saved from it stay.");
}

Response handle_feed_check(const WebContext& context, int64_t id) {
  const int64_t ids[] = {id};
  JobStart start;
  try {
    start = start_feed_check(context, ids);
  } catch (const InvalidValue&) {
    // The id is not looked up beforehand; start_feed_check() refuses an unknown one by throwing.
    return error_page(404);
  }
  // When nothing was started, `job_id` names the job that holds the runner, and "busy" makes its
  // page explain that.
  return redirect("/jobs/" + std::to_string(start.job_id) + (start.started ? "" : "?busy=1"));
}

Response handle_feed_check_all(const WebContext& context, const CsrfToken& csrf) {
  std::vector<int64_t> ids;
  {
    PooledConnection db = get_db();
    // Every listed feed is taken, whatever its interval, so feeds with scheduled checks turned off
    // are checked too.
    for (const FeedSubscription& f : list_feeds(*db)) ids.push_back(f.id);
  }
  JobStart start;
  try {
    start = start_feed_check(context, ids);
  } catch (const InvalidValue& e) {
    return handle_feeds(csrf, esc(e.what()));
  }
  return redirect("/jobs/" + std::to_string(start.job_id) + (start.started ? "" : "?busy=1"));
}

Response handle_feed_settings(const CsrfToken& csrf, const FormValues& body) {
  std::optional<int64_t> n = parse_integer(trim_white_space(body.first_or("first_items")));
  // Text that is not a number is refused like one out of range; 0 is allowed.
  if (!n || *n < 0 || *n > static_cast<int64_t>(MAX_FEED_FIRST_ITEMS)) {
    return handle_feeds(csrf, "Error: the first check saves 0 to " + std::to_string(MAX_FEED_FIRST_ITEMS) + " items.");
  }
  // The parsed number is stored, not the typed text, so " 7 " is kept as "7".
  set_setting(FEED_FIRST_ITEMS_KEY, std::to_string(*n));
  return handle_feeds(csrf, "Saved: the first check of a new feed saves its newest " + std::to_string(*n) + " items.");
}

}  // namespace moorlet
