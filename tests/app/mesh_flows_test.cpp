// What users of two instances and of a remote gateway see, with every part a
// real process on a real mesh (a relay and the programs, in a private
// network namespace of the test's own):
// - a subscriber syncs a friend's list in full and then only what changed,
//   finds the friend's pages under its own search results (never the
//   private ones), imports a site from the list with the friend's tags, and
//   "sync all" counts only the friends it reached;
// - moorlet-gateway serves an instance's pages once the owner allows its
//   identity, refuses forms before, answers 504 when the instance dies with
//   a request under way and reaches it again after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/mesh_network.h"
#include "app/test_site.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "web/site/mesh_requests.h"

namespace moorlet {
namespace {

using testing::Browser;
using testing::MeshNetwork;
using testing::http_status;

using testing::SITE_ADDRESS;
using testing::TestSite;

const std::string SITE = std::string("https://") + SITE_ADDRESS;

void add_page(const std::string& url, const std::string& title, const std::string& tags) {
  PooledConnection db = get_db();
  db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, 'text')").bind_all(url, title).run();
  set_page_tags(db->last_insert_rowid(), tags, *db);
  db->commit();
}

// When the test says A's first pages were saved, and a moment after that:
// both long before anything the test does now.
constexpr const char* LONG_AGO = "2001-01-01T00:00:00";
constexpr const char* BETWEEN_THEN_AND_NOW = "2002-01-01T00:00:00";

void stamp_pages_saved_long_ago() {
  PooledConnection db = get_db();
  db->prepare("UPDATE pages SET last_modified = ?").bind_all(LONG_AGO).run();
  db->commit();
}

std::string last_sync(const MeshNetwork::Instance& instance, const std::string& id) {
  std::string stamp;
  MeshNetwork::with_database(instance, [&] {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT last_sync FROM subscriptions WHERE id = ?");
    select.bind_all(static_cast<int64_t>(std::stoll(id)));
    if (select.step()) stamp = select.text(0);
  });
  return stamp;
}

void move_last_sync(const MeshNetwork::Instance& instance, const std::string& id, const std::string& stamp) {
  MeshNetwork::with_database(instance, [&] {
    PooledConnection db = get_db();
    db->prepare("UPDATE subscriptions SET last_sync = ? WHERE id = ?")
        .bind_all(stamp, static_cast<int64_t>(std::stoll(id)))
        .run();
    db->commit();
  });
}

// A friend nobody can reach: no node on the mesh has this hash.
constexpr const char* UNREACHABLE_HASH = "0123456789abcdef0123456789abcdef";

void add_unreachable_subscription(const std::string& name, int auto_sync) {
  PooledConnection db = get_db();
  db->prepare("INSERT INTO subscriptions (dest_hash, name, auto_sync) VALUES (?, ?, ?)")
      .bind_all(UNREACHABLE_HASH, name, auto_sync)
      .run();
  db->commit();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string html_page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

TEST(MeshFlowsTest, SubscriberSyncsChangesSearchesImportsAndSyncsAll) {
  std::string why;
  if (!testing::enter_private_network(&why)) GTEST_SKIP() << why;
  TestSite site;
  ASSERT_TRUE(site.start({{"garden.html", html_page("Notes from the garden", "Beds, compost and seedlings.")}}, &why))
      << why;
  MeshNetwork mesh;
  ASSERT_TRUE(mesh.start_relay()) << mesh.relay_output();
  MeshNetwork::Instance* a = mesh.start_instance("a", 8081, [] {
    set_setting("site_name", "alice");
    set_setting("sharing_enabled", "1");
    add_page(SITE + "/garden.html", "Garden notes", "plants, outdoors");
    add_page("https://diary.example/", "Garden diary", "private");
    add_page("https://moss.example/", "Moss garden", "");
    stamp_pages_saved_long_ago();
  });
  ASSERT_NE(a, nullptr) << mesh.relay_output();
  MeshNetwork::Instance* b = mesh.start_instance("b", 8082, [] {}, site.launcher());
  ASSERT_NE(b, nullptr);
  Browser alice(a->http_port), bob(b->http_port);

  // Subscribe with the hash as A prints it, then the first sync: in full.
  ASSERT_TRUE(contains(bob.post("/subscriptions/add", {{"dest_hash", " <" + a->dest_hash + "> "}}),
                       "Subscribed to alice."));
  std::smatch match;
  const std::string listing = bob.get("/subscriptions");
  ASSERT_TRUE(std::regex_search(listing, match, std::regex("/subscriptions/sync/(\\d+)"))) << listing;
  const std::string id = match[1];
  const std::string before_sync = local_timestamp();
  std::string answer = bob.post("/subscriptions/sync/" + id);
  EXPECT_TRUE(contains(answer, "Synced 2 site(s) from alice.")) << answer;
  EXPECT_GE(last_sync(*b, id), before_sync) << "B did not record its sync";

  // A saves a page; B's next sync brings only that one. Times have whole
  // seconds and only pages later than B's last sync count, so B's sync is
  // moved back to between A's first pages and now, as if time had passed.
  move_last_sync(*b, id, BETWEEN_THEN_AND_NOW);
  answer = alice.post("/add/manual", {{"url", "https://ferns.example/care"},
                                      {"manual_title", "Fern garden care"},
                                      {"manual_description", "Shade and steady water."},
                                      {"tags", "plants"}});
  ASSERT_TRUE(contains(answer, "Added manually:")) << answer;
  answer = bob.post("/subscriptions/sync/" + id);
  EXPECT_TRUE(contains(answer, "Synced 1 site(s) from alice.")) << answer;

  // B's search lists A's pages beside its own results, never the private one.
  answer = bob.get("/?q=garden");
  EXPECT_TRUE(contains(answer, "from alice (3)")) << answer;
  for (const char* title : {"Garden notes", "Moss garden", "Fern garden care"}) {
    EXPECT_TRUE(contains(answer, title)) << title;
  }
  EXPECT_FALSE(contains(answer, "diary"));

  // Browse and import one site: fetched from the web site, tagged as A has it.
  answer = bob.get("/subscriptions/browse/" + id);
  EXPECT_TRUE(contains(answer, "3 site(s) available, 3 new")) << answer;
  answer = bob.post("/subscriptions/pick", {{"sub_id", id}, {"urls", SITE + "/garden.html"}});
  EXPECT_TRUE(contains(answer, "Imported 1 page(s). 0 error(s).")) << answer;
  answer = bob.get("/tags/outdoors");
  EXPECT_TRUE(contains(answer, "Notes from the garden")) << answer;
  EXPECT_TRUE(contains(answer, "[plants]")) << answer;
  answer = bob.get("/subscriptions/browse/" + id);
  EXPECT_TRUE(contains(answer, "3 site(s) available, 2 new")) << answer;
  EXPECT_TRUE(contains(answer, "Garden notes <small>(" + SITE + "/garden.html)</small> \u2014 already indexed"))
      << answer;

  // Sync all with A and a friend nobody can reach, both on auto-sync: A is
  // counted; the other keeps its last sync (never). Costs the 15 s path wait.
  EXPECT_EQ(http_status(bob.post("/subscriptions/autosync/" + id)), 302);
  MeshNetwork::with_database(*b, [] { add_unreachable_subscription("ghost", 1); });
  answer = bob.post("/subscriptions/syncall");
  EXPECT_TRUE(contains(answer, "Synced 1 subscription(s).")) << answer;
  EXPECT_TRUE(std::regex_search(answer, std::regex("<b>ghost</b>.*?last sync: never"))) << answer;
  EXPECT_TRUE(std::regex_search(answer, std::regex("<b>alice</b>.*?last sync: \\d{4}-\\d\\d-\\d\\dT"))) << answer;
}

TEST(MeshFlowsTest, GatewayServesAnAllowedGatewayAndOutlivesARestartOfTheInstance) {
  std::string why;
  if (!testing::enter_private_network(&why)) GTEST_SKIP() << why;
  MeshNetwork mesh;
  ASSERT_TRUE(mesh.start_relay()) << mesh.relay_output();
  MeshNetwork::Instance* a = mesh.start_instance("a", 8081, [] {
    set_setting("site_name", "alice");
    set_setting("sharing_enabled", "1");
    add_page("https://charts.example/", "Harbour charts", "maps");
    // Browsing it asks the mesh for a path that never comes: a slow request.
    add_unreachable_subscription("ghost", 0);
  });
  ASSERT_NE(a, nullptr) << mesh.relay_output();
  MeshNetwork::Gateway* gateway = mesh.start_gateway("<" + a->dest_hash + ">");
  ASSERT_NE(gateway, nullptr) << mesh.gateway_output();
  Browser browser(MeshNetwork::Gateway::PORT);

  // Not yet allowed: the gateway is an unidentified peer to A.
  std::string answer = browser.get("/");
  EXPECT_EQ(http_status(answer), 403) << answer;
  EXPECT_TRUE(contains(answer, UNTRUSTED_PEER_MESSAGE)) << answer;
  const std::vector<std::pair<std::string, std::string>> tide = {
      {"url", "https://tides.example/"}, {"manual_title", "Tide tables"}, {"manual_description", "High and low."}};
  answer = browser.post("/add/manual", tide);
  EXPECT_EQ(http_status(answer), 403) << answer;

  // A's owner allows the gateway: the same browser now uses A as its own.
  MeshNetwork::with_database(*a, [&] { set_setting("allowed_identities", "<" + gateway->identity_hash + ">"); });
  answer = browser.post("/add/manual", tide);
  EXPECT_EQ(http_status(answer), 200) << answer;
  EXPECT_TRUE(contains(answer, "Added manually:")) << answer;
  answer = browser.get("/pages");
  EXPECT_TRUE(contains(answer, "Harbour charts")) << answer;
  EXPECT_TRUE(contains(answer, "Tide tables")) << answer;

  // A dies with a request on the way: the browser gets the gateway's answer.
  // Whether the request reached A before it died or not, it went out on the
  // cached link, which the gateway still holds for active, and no answer
  // can come back on it: 504, never the 502 of a link that failed to come up.
  auto in_flight = std::async(std::launch::async, [&] { return browser.get("/subscriptions/browse/1"); });
  MeshNetwork::stop_instance(*a);
  answer = in_flight.get();
  EXPECT_EQ(http_status(answer), 504) << answer;

  // Back on the same HOME: the next request gets through on a new link.
  ASSERT_TRUE(MeshNetwork::restart_instance(*a));
  answer = browser.get("/pages");
  EXPECT_EQ(http_status(answer), 200) << answer << mesh.gateway_output();
  EXPECT_TRUE(contains(answer, "Tide tables")) << answer;
}

}  // namespace
}  // namespace moorlet
