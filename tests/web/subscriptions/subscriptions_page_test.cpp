// The subscriptions page and its buttons: subscribe, sync one, sync all,
// auto-sync and remove, driven through the dispatcher. Friends are fetchers
// that answer with documents built here (or fail as the mesh client would).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "mesh/site_list_client.h"
#include "storage/settings.h"
#include "web/kit/json.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Each is 32 hex digits, the length the subscribe form accepts. HASH_B is in upper case and has to
// reach the fetcher and the table unchanged, since friends_ is looked up by the exact string.
const std::string HASH_A = "0123456789abcdef0123456789abcdef";
const std::string HASH_B = "FEDCBA9876543210FEDCBA9876543210";
const std::string HASH_C = "00000000000000000000000000000000";

// How a friend answers: a document, or one of the client's failures.
enum class Reply { DOCUMENT, REFUSED, UNREACHABLE, NOT_HEX };

struct Friend {
  Reply reply = Reply::DOCUMENT;
  ordered_json document = ordered_json::object();
};

// Handlers reach fetcher_ through context_. Tests steer it by editing friends_ between requests,
// then check the page message, the tables and exchanges_. The fetcher reads friends_ at each call,
// so a change counts from the next exchange on.
class SubscriptionsPage : public LibraryTest {
 protected:
  SubscriptionsPage() { context_.site_list_fetch = fetcher_; }
  void SetUp() override { set_setting("semantic_search", "0"); }

  // Friends by hash; a hash not listed is unreachable. Every exchange is
  // recorded as "{hash} since={since}".
  std::map<std::string, Friend> friends_;
  std::vector<std::string> exchanges_;
  // The exchange is recorded before the lookup and the switch, so failed ones count too.
  SiteListFetcher fetcher_{[this](const std::string& hash, const std::string& since) {
    exchanges_.push_back(hash + " since=" + since);
    auto found = friends_.find(hash);
    if (found == friends_.end()) throw ConnectionFailure("Could not find path to " + hash);
    switch (found->second.reply) {
      case Reply::REFUSED: throw PermissionFailure("That instance has sharing disabled.");
      case Reply::UNREACHABLE: throw ConnectionFailure("Request failed or timed out");
      case Reply::NOT_HEX: throw InvalidValue("not JSON");
      case Reply::DOCUMENT: break;
    }
    return found->second.document;
  }};

  // Builds what a friend would send. Without full, all_urls is missing, which is the shape of a
  // delta; an empty delta leaves the stored pages alone, as SyncOne checks.
  static ordered_json listing(const std::string& name, std::vector<std::string> urls,
                              bool full = true) {
    ordered_json document = {{"name", name}, {"sites", ordered_json::array()}};
    for (const std::string& url : urls) {
      document["sites"].push_back({{"url", url}, {"title", "title of " + url}});
    }
    if (full) document["all_urls"] = urls;
    return document;
  }

  // The page's message paragraph.
  static std::string message(const Response& r) {
    // The text lies between the note under the form and the rule above the cards. If either mark
    // is missing the whole page is returned, so the failed comparison prints what was shown.
    const std::string page = content(r);
    const std::string open = "</small></p><p>";
    const size_t start = page.find(open);
    const size_t end = page.find("</p><hr>");
    if (start == std::string::npos || end == std::string::npos) return "<no message>" + page;
    return page.substr(start + open.size(), end - start - open.size());
  }

  // Goes through the real form, which costs one exchange and stores no sites. It replaces any
  // document the friend had, so a test sets the sites to sync after this call. The id is read back
  // by hash, count returning the single value selected.
  int64_t subscribe(const std::string& hash, const std::string& name) {
    friends_[hash].document = listing(name, {});
    post("/subscriptions/add", "dest_hash=" + hash);
    return count("SELECT id FROM subscriptions WHERE dest_hash = '" + hash + "'");
  }
};

TEST_F(SubscriptionsPage, EmptyPage) {
  Response r = get("/subscriptions");
  EXPECT_EQ(r.status, 200);
  // The message paragraph is there even when empty, which message() depends on, and without
  // subscriptions there is no sync all button.
  EXPECT_EQ(content(r),
            "<h1>subscriptions</h1><form method=\"post\" action=\"/subscriptions/add\">" +
                csrf_input() +
                "<input name=\"dest_hash\" placeholder=\"destination hash\" size=\"40\"> "
                "<button>subscribe</button></form><p><small>or <a "
                "href=\"/add?type=subscribe\">subscribe to an instance</a>; follow web sites with their "
                "<a href=\"/feeds\">feeds</a></small></p><p></p><hr>"
                "<br><a href=\"/\">back</a>");
}

TEST_F(SubscriptionsPage, Cards) {
  {
    PooledConnection db = get_db();
    // Inserted directly because the form would refuse the second hash; its markup shows that hash
    // and name are escaped. The empty name and last_sync of the first row appear as unknown and
    // never.
    db->exec(
        "INSERT INTO subscriptions (dest_hash, name, auto_sync, last_sync) VALUES "
        "('" + HASH_A + "', '', 0, ''), "
        "('<h>\"', 'Ada <3', 1, '2026-01-02T03:04:05')");
    db->commit();
  }
  const std::string csrf = csrf_input();
  auto buttons = [&](const std::string& id, const std::string& state) {
    return "<div style=\"display:flex;gap:0.5rem;align-items:center;flex-wrap:wrap;"
           "margin-top:0.7rem\"><a href=\"/subscriptions/browse/" + id + "\">browse</a>"
           "<form method=\"post\" action=\"/subscriptions/sync/" + id +
           "\" style=\"display:inline\">" + csrf + "<button>sync now</button></form>"
           "<form method=\"post\" action=\"/subscriptions/autosync/" + id +
           "\" style=\"display:inline\">" + csrf + "<button>auto-sync: " + state +
           "</button></form><form method=\"post\" action=\"/subscriptions/delete/" + id +
           "\" style=\"display:inline\">" + csrf + "<button>remove</button></form></div></div>";
  };
  const std::string box =
      "<div style=\"border:1px solid #ddd;border-radius:4px;padding:0.9rem 1rem;"
      "margin-bottom:0.75rem\"><div style=\"margin-bottom:0.4rem\"><b>";
  const std::string last = "<div style=\"margin-top:0.4rem;font-size:0.85rem;color:#606060\">";
  // Newest first: row 2 comes before row 1.
  const std::string listing =
      box + "Ada &lt;3</b></div><div><small>&lt;h&gt;&quot;</small></div>" + last +
      "last sync: 2026-01-02T03:04:05</div>" + buttons("2", "on") + box +
      "unknown</b></div><div><small>" + HASH_A + "</small></div>" + last +
      "last sync: never</div>" + buttons("1", "off") +
      "<form method=\"post\" action=\"/subscriptions/syncall\">" + csrf +
      "<button>sync all</button></form>";
  const std::string page = content(get("/subscriptions"));
  const size_t hr = page.find("<hr>");
  ASSERT_NE(hr, std::string::npos);
  EXPECT_EQ(page.substr(hr + 4), listing + "<br><a href=\"/\">back</a>");
}

// Every outcome of the subscribe form, and what it stores.
TEST_F(SubscriptionsPage, SubscribeMessages) {
  friends_[HASH_A] = {Reply::DOCUMENT, listing("Ada & <co>", {"https://a.example/"})};
  friends_[HASH_B] = {Reply::REFUSED};
  // A listing without a name still subscribes: the name is stored empty and the message falls back
  // to the hash.
  friends_[HASH_C] = {Reply::DOCUMENT, {{"sites", ordered_json::array()}}};
  // 31 good digits and a g make the right length, so this passes the length check and fails the
  // hex one.
  const std::string G_HASH = HASH_A.substr(0, 31) + "g";
  const std::string UNREACHABLE = "11111111111111111111111111111111";
  const std::string BAD_ANSWER = "22222222222222222222222222222222";
  friends_[UNREACHABLE] = {Reply::UNREACHABLE};
  friends_[BAD_ANSWER] = {Reply::NOT_HEX};
  // The cases share one database and run in order, so the two successes at the end are the only
  // rows. The brackets of the pretty form and the blanks around it are removed before the length
  // is checked: an empty pair has length 0, and the other two bad lengths are 31 and 33.
  struct {
    std::string body;
    std::string msg;
  } cases[] = {
      {"", "Enter a valid 32-character destination hash."},
      {"dest_hash=%3C%3E", "Enter a valid 32-character destination hash."},
      {"dest_hash=" + HASH_A.substr(1), "Enter a valid 32-character destination hash."},
      {"dest_hash=" + HASH_A + "0", "Enter a valid 32-character destination hash."},
      {"dest_hash=" + G_HASH, "Invalid destination hash (must be hex)."},
      {"dest_hash=" + HASH_B, "That instance has sharing disabled."},
      {"dest_hash=" + UNREACHABLE, "Could not reach that instance."},
      {"dest_hash=" + BAD_ANSWER, "Could not reach that instance."},
      // The pretty form, pasted with spaces around it.
      {"dest_hash=%20%3C" + HASH_A + "%3E%20", "Subscribed to Ada &amp; &lt;co&gt;."},
      {"dest_hash=" + HASH_C, "Subscribed to " + HASH_C + "."},
  };
  for (const auto& c : cases) {
    Response r = post("/subscriptions/add", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(message(r), c.msg) << c.body;
  }
  EXPECT_EQ(column("SELECT dest_hash || '|' || name FROM subscriptions ORDER BY id"),
            (std::vector<std::string>{HASH_A + "|Ada & <co>", HASH_C + "|"}));
  // Only the name is taken from the listing; its sites wait for a sync.
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 0);
  // Only well-formed hashes reach the mesh.
  EXPECT_EQ(exchanges_.size(), 5u);
}

TEST_F(SubscriptionsPage, SyncOne) {
  const int64_t id = subscribe(HASH_A, "Ada");
  const std::string path = "/subscriptions/sync/" + std::to_string(id);

  // The friend has a new name since the subscription, and the message uses the one from this
  // listing.
  friends_[HASH_A].document = listing("Ada & co", {"https://a.example/", "https://b.example/"});
  EXPECT_EQ(message(post(path)), "Synced 2 site(s) from Ada &amp; co.");
  const std::string first_sync = column("SELECT last_sync FROM subscriptions").at(0);

  // Nothing changed on the friend's side: a delta with nothing in it.
  friends_[HASH_A].document = listing("Ada & co", {}, false);
  {
    PooledConnection db = get_db();
    // A known old time makes the since value predictable and lets the next sync be seen to move
    // last_sync. The stored form has a space, but the friend is sent a T in its place.
    db->exec("UPDATE subscriptions SET last_sync = '2000-01-01 00:00:00'");
    db->commit();
  }
  EXPECT_EQ(message(post(path)), "Synced 0 site(s) from Ada &amp; co.");
  EXPECT_EQ(exchanges_.back(), HASH_A + " since=2000-01-01T00:00:00");
  // Equal is allowed because both syncs can fall within one tick of the clock.
  EXPECT_GE(column("SELECT last_sync FROM subscriptions").at(0), first_sync);
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 2);

  const std::string synced_at = column("SELECT last_sync FROM subscriptions").at(0);
  for (auto [reply, msg] : {std::pair{Reply::REFUSED, "That instance has sharing disabled."},
                            std::pair{Reply::UNREACHABLE, "Could not sync with that instance."},
                            std::pair{Reply::NOT_HEX, "Could not sync with that instance."}}) {
    friends_[HASH_A].reply = reply;
    EXPECT_EQ(message(post(path)), msg);
  }
  // None of the three failures moved last_sync, so the next delta would still start from the last
  // good sync.
  EXPECT_EQ(column("SELECT last_sync FROM subscriptions").at(0), synced_at);
  EXPECT_EQ(message(post("/subscriptions/sync/99")), "Subscription not found.");
  EXPECT_EQ(post("/subscriptions/sync/x").status, 400);
}

// Sync all visits only auto-sync subscriptions and counts those that
// worked; an unreachable one keeps its last_sync.
TEST_F(SubscriptionsPage, SyncAll) {
  EXPECT_EQ(message(post("/subscriptions/syncall")), "No subscriptions have auto-sync enabled.");
  const std::string UNREACHABLE = "11111111111111111111111111111111";
  const std::string MANUAL = "33333333333333333333333333333333";
  // All four must answer while they subscribe, so UNREACHABLE is erased from friends_ only
  // afterwards. Auto-sync starts off and one post turns it on; MANUAL never gets that post.
  for (const std::string& hash : {HASH_A, HASH_B, UNREACHABLE, MANUAL}) {
    const int64_t id = subscribe(hash, "n");
    if (hash != MANUAL) post("/subscriptions/autosync/" + std::to_string(id));
  }
  friends_[HASH_A].document = listing("A", {"https://a.example/"});
  friends_[HASH_B].document = listing("B", {"https://b.example/"});
  friends_.erase(UNREACHABLE);
  exchanges_.clear();

  EXPECT_EQ(message(post("/subscriptions/syncall")), "Synced 2 subscription(s).");
  // A, B and the unreachable one were asked; MANUAL was not.
  EXPECT_EQ(exchanges_.size(), 3u);
  // The comparison yields 1 or 0 and needs its brackets, as || binds tighter than != in SQLite.
  EXPECT_EQ(column("SELECT dest_hash || '|' || name || '|' || (last_sync != '') "
                   "FROM subscriptions ORDER BY id"),
            (std::vector<std::string>{HASH_A + "|A|1", HASH_B + "|B|1", UNREACHABLE + "|n|0",
                                      MANUAL + "|n|0"}));
}

TEST_F(SubscriptionsPage, AutoSyncFlipsAndRemoveCascades) {
  const int64_t id = subscribe(HASH_A, "Ada");
  const std::string autosync = "/subscriptions/autosync/" + std::to_string(id);
  // Starts from off, so three posts must give on, off, on. The answer is only a redirect, so the
  // page is fetched again each time.
  for (const char* state : {"on", "off", "on"}) {
    Response r = post(autosync);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(location(r), "/subscriptions");
    EXPECT_TRUE(contains(content(get("/subscriptions")),
                         std::string("<button>auto-sync: ") + state + "</button>"));
  }
  EXPECT_EQ(location(post("/subscriptions/autosync/99")), "/subscriptions");
  EXPECT_EQ(post("/subscriptions/autosync/").status, 400);

  friends_[HASH_A].document = listing("Ada", {"https://a.example/", "https://b.example/"});
  post("/subscriptions/sync/" + std::to_string(id));
  const int64_t other = subscribe(HASH_B, "Bo");
  friends_[HASH_B].document = listing("Bo", {"https://a.example/"});
  post("/subscriptions/sync/" + std::to_string(other));
  // Two from Ada and one from Bo: a.example is stored once for each subscription, though the URL
  // is the same.
  ASSERT_EQ(count("SELECT count(*) FROM remote_pages"), 3);

  Response r = post("/subscriptions/delete/" + std::to_string(id));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(location(r), "/subscriptions");
  EXPECT_EQ(column("SELECT dest_hash FROM subscriptions"), std::vector<std::string>{HASH_B});
  // Only Bo's copy is left. The full-text index has to lose Ada's rows as well, or a search would
  // still match them.
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages_fts WHERE remote_pages_fts MATCH 'example'"),
            1);
  // The friend's entries leave the search page's matches at once.
  const std::string search = content(get("/", "q=title"));
  EXPECT_TRUE(contains(search, "from Bo (1)")) << search;
  EXPECT_FALSE(contains(search, "from Ada")) << search;
}

}  // namespace
}  // namespace moorlet::testing
