// The browse page. Stored remote pages are shown once a sync has brought
// any, so browsing a synced friend costs no mesh exchange; before that the
// friend's list is fetched live and only shown. The connection is given back
// before the exchange so a slow friend does not hold one.
#include "web/subscriptions/subscription_browse.h"

#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/errors.h"
#include "base/escape.h"
#include "mesh/site_list_client.h"
#include "mesh/subscription_sync.h"
#include "storage/database.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"
#include "web/kit/templates.h"
#include "web/subscriptions/subscription_indexed.h"
#include "web/subscriptions/subscriptions_page.h"

namespace moorlet {

namespace {

// A site as the page shows it.
struct ListedSite {
  std::string url, title, note;
  std::vector<std::string> tags;
};

// A stored tag string split at ",", empty pieces dropped.
std::vector<std::string> split_tags(const std::string& tag_string) {
  std::vector<std::string> tags;
  size_t start = 0;
  while (start <= tag_string.size()) {
    size_t end = tag_string.find(',', start);
    if (end == std::string::npos) end = tag_string.size();
    if (end > start) tags.push_back(tag_string.substr(start, end - start));
    start = end + 1;
  }
  return tags;
}

std::string new_site_item(const ListedSite& site) {
  std::string html = "<li><label><input type=\"checkbox\" name=\"urls\" value=\"" +
                     esc(site.url) + "\"> " + esc(site.title);
  if (!site.note.empty()) html += " \xE2\x80\x94 <em>" + esc(site.note) + "</em>";
  if (!site.tags.empty()) {
    html += " ";
    for (size_t i = 0; i < site.tags.size(); ++i) {
      if (i > 0) html += " ";
      html += "[" + esc(site.tags[i]) + "]";
    }
  }
  html += " <small>(" + esc(site.url) + ")</small></label></li>";
  return html;
}

std::string indexed_site_item(const ListedSite& site) {
  return "<li style=\"opacity:0.5\">" + esc(site.title) + " <small>(" + esc(site.url) +
         ")</small> \xE2\x80\x94 already indexed</li>";
}

}  // namespace

Response handle_subscription_browse(const WebContext& context, const CsrfToken& csrf, int64_t sub_id) {
  std::optional<Subscription> subscription;
  std::vector<StoredRemotePage> stored;
  {
    PooledConnection db = get_db();
    subscription = find_subscription(sub_id, *db);
    if (!subscription) return error_page(404);
    stored = stored_remote_pages(sub_id, MAX_BROWSE, *db);
  }

  std::vector<ListedSite> sites;
  if (!stored.empty()) {
    for (StoredRemotePage& page : stored) {
      sites.push_back({std::move(page.url), std::move(page.title), std::move(page.note),
                       split_tags(page.tags)});
    }
  } else {
    std::vector<RemoteSite> live;
    try {
      live = read_remote_sites(context.site_list_fetch(subscription->dest_hash, ""));
    } catch (const PermissionFailure&) {
      return handle_subscriptions(csrf, "That instance has sharing disabled.");
    } catch (const std::exception&) {
      return handle_subscriptions(csrf, "Could not fetch sites from that instance.");
    }
    for (RemoteSite& site : live) {
      sites.push_back({std::move(site.url), site.title.value_or(""), std::move(site.note),
                       std::move(site.tags)});
    }
  }

  std::unordered_set<std::string> indexed;
  {
    std::vector<std::string> urls;
    urls.reserve(sites.size());
    for (const ListedSite& site : sites) urls.push_back(site.url);
    PooledConnection db = get_db();
    indexed = already_indexed(urls, *db);
  }

  std::string new_items, indexed_items;
  size_t new_count = 0;
  for (const ListedSite& site : sites) {
    if (indexed.contains(site.url)) {
      indexed_items += indexed_site_item(site);
    } else {
      new_items += new_site_item(site);
      ++new_count;
    }
  }

  const std::string& name = subscription->name.empty() ? subscription->dest_hash : subscription->name;
  std::string html = "<h1>browsing: " + esc(name) + "</h1>";
  html += "<p>" + esc(sites.size()) + " site(s) available, " + esc(new_count) + " new</p>";
  html += "<form method=\"post\" action=\"/subscriptions/pick\">" + csrf_field(csrf) +
          "<input type=\"hidden\" name=\"sub_id\" value=\"" + esc(sub_id) + "\">";
  html += "<ul>" + new_items + "</ul>";
  if (new_count > 0) {
    html += "<button>import selected</button> "
            "<button name=\"import_all\" value=\"1\">import all new</button>";
  }
  html += "</form><h3>already indexed</h3><ul>" + indexed_items + "</ul>";
  html += "<a href=\"/subscriptions\">back</a>";
  return respond(join_title(name, "subscriptions"), html);
}

}  // namespace moorlet
