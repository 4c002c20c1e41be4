// The subscriptions page and the two buttons of a card that only change a
// row. The page lists what is stored; nothing here talks to a friend.
#include "web/subscriptions/subscriptions_page.h"

#include <string>
#include <vector>

#include "base/escape.h"
#include "mesh/subscription_sync.h"
#include "storage/database.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"

namespace moorlet {

namespace {

// A form holding only the token and one button, set inline in a card.
std::string card_button(std::string_view action, int64_t id, std::string_view label,
                        const std::string& csrf) {
  return "<form method=\"post\" action=\"/subscriptions/" + std::string(action) + "/" + esc(id) +
         "\" style=\"display:inline\">" + csrf + "<button>" + std::string(label) +
         "</button></form>";
}

std::string card(const Subscription& s, const std::string& csrf) {
  std::string html =
      "<div style=\"border:1px solid #ddd;border-radius:4px;padding:0.9rem 1rem;"
      "margin-bottom:0.75rem\">";
  html += "<div style=\"margin-bottom:0.4rem\"><b>" + (s.name.empty() ? "unknown" : esc(s.name)) +
          "</b></div>";
  html += "<div><small>" + esc(s.dest_hash) + "</small></div>";
  html += "<div style=\"margin-top:0.4rem;font-size:0.85rem;color:#606060\">last sync: " +
          (s.last_sync.empty() ? "never" : esc(s.last_sync)) + "</div>";
  html +=
      "<div style=\"display:flex;gap:0.5rem;align-items:center;flex-wrap:wrap;"
      "margin-top:0.7rem\">";
  html += "<a href=\"/subscriptions/browse/" + esc(s.id) + "\">browse</a>";
  html += card_button("sync", s.id, "sync now", csrf);
  html += card_button("autosync", s.id, s.auto_sync != 0 ? "auto-sync: on" : "auto-sync: off", csrf);
  html += card_button("delete", s.id, "remove", csrf);
  html += "</div></div>";
  return html;
}

}  // namespace

Response handle_subscriptions(std::string_view msg) {
  std::vector<Subscription> subscriptions;
  {
    PooledConnection db = get_db();
    subscriptions = list_subscriptions(*db);
  }
  const std::string csrf = csrf_field();

  std::string html = "<h1>subscriptions</h1>";
  html += "<form method=\"post\" action=\"/subscriptions/add\">" + csrf +
          "<input name=\"dest_hash\" placeholder=\"destination hash\" size=\"40\"> "
          "<button>subscribe</button></form>";
  html += "<p><small>or <a href=\"/add?type=subscribe\">subscribe to an instance</a>; follow web sites "
          "with their <a href=\"/feeds\">feeds</a></small></p>";
  html += "<p>";
  html += msg;
  html += "</p><hr>";
  if (!subscriptions.empty()) {
    for (const Subscription& s : subscriptions) html += card(s, csrf);
    html += "<form method=\"post\" action=\"/subscriptions/syncall\">" + csrf +
            "<button>sync all</button></form>";
  }
  html += "<br><a href=\"/\">back</a>";
  return respond("subscriptions", html);
}

Response handle_subscription_autosync(int64_t sub_id) {
  PooledConnection db = get_db();
  toggle_auto_sync(sub_id, *db);
  db->commit();
  return redirect("/subscriptions");
}

Response handle_subscription_delete(int64_t sub_id) {
  PooledConnection db = get_db();
  delete_subscription(sub_id, *db);
  db->commit();
  return redirect("/subscriptions");
}

}  // namespace moorlet
