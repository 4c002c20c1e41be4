// The sync of a subscription: full then delta listings, pruning, upserts,
// embedding of remote pages, removal, and friends' documents of every shape.
// The friend is a fetcher that hands back documents built here.
#include "mesh/subscription_sync.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "mesh/site_list_client.h"
#include "semantic/semantic_fixture.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"

namespace moorlet::testing {
namespace {

using json = nlohmann::ordered_json;

const std::string HASH = "0123456789abcdef0123456789abcdef";

json site(const std::string& url, const std::string& title, const std::string& note = "",
          std::vector<std::string> tags = {}) {
  return {{"url", url}, {"title", title}, {"note", note}, {"tags", tags},
          {"last_modified", "2026-01-01T00:00:00"}};
}

class SubscriptionSync : public ::testing::Test {
 protected:
  SubscriptionSync() { set_setting("semantic_search", "0"); }

  static int64_t subscribe(const std::string& hash = HASH, const std::string& name = "") {
    PooledConnection db = get_db();
    save_subscription(hash, name, *db);
    db->commit();
    Statement select = db->prepare("SELECT id FROM subscriptions WHERE dest_hash = ?");
    select.bind(1, hash);
    select.step();
    return select.integer(0);
  }

  static Subscription subscription(int64_t id) {
    PooledConnection db = get_db();
    return find_subscription(id, *db).value();
  }

  static StoredListing store(int64_t id, const json& document) {
    PooledConnection db = get_db();
    return store_listing(subscription(id), document, *db);
  }

  // "url|title|note|tags" of every remote page, in id order; a NULL title
  // reads "<null>".
  static std::vector<std::string> rows() {
    PooledConnection db = get_db();
    Statement select = db->prepare(
        "SELECT url || '|' || coalesce(title, '<null>') || '|' || note || '|' || tags "
        "FROM remote_pages ORDER BY id");
    std::vector<std::string> out;
    while (select.step()) out.push_back(select.text(0));
    return out;
  }

  static int64_t count(const std::string& sql) {
    PooledConnection db = get_db();
    Statement select = db->prepare(sql);
    select.step();
    return select.integer(0);
  }

  // Remote page ids whose full-text entry matches `query`.
  static std::vector<int64_t> fts_match(const std::string& query) {
    PooledConnection db = get_db();
    Statement select = db->prepare(
        "SELECT rowid FROM remote_pages_fts WHERE remote_pages_fts MATCH ? ORDER BY rowid");
    select.bind(1, query);
    std::vector<int64_t> ids;
    while (select.step()) ids.push_back(select.integer(0));
    return ids;
  }

  TempDatabase database_;
};

// First sync: full listing, every site stored, name taken, last_sync set.
// Later syncs ask for changes since that time and never prune.
TEST_F(SubscriptionSync, FullThenDelta) {
  const int64_t id = subscribe();
  std::vector<std::string> asked;
  json answer = {{"name", "Ada's <links>"},
                 {"sites", {site("https://a.example/", "A", "note a", {"mesh", "web"}),
                            site("https://b.example/", "B")}},
                 {"all_urls", {"https://a.example/", "https://b.example/"}}};
  const SiteListFetcher fetcher([&](const std::string& hash, const std::string& since) {
    EXPECT_EQ(hash, HASH);
    asked.push_back(since);
    return answer;
  });

  std::optional<StoredListing> first = sync_subscription(fetcher, id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->synced, 2);
  EXPECT_EQ(first->name, "Ada's <links>");
  EXPECT_EQ(rows(), (std::vector<std::string>{"https://a.example/|A|note a|mesh,web",
                                              "https://b.example/|B||"}));
  Subscription after = subscription(id);
  EXPECT_EQ(after.name, "Ada's <links>");
  ASSERT_EQ(after.last_sync.size(), 19u) << after.last_sync;
  EXPECT_EQ(after.last_sync[10], 'T');

  // A delta: one changed site, one new; nothing else goes away.
  answer = {{"name", "Ada"},
            {"sites", {site("https://c.example/", "C"), site("https://a.example/", "A2", "new")}}};
  std::optional<StoredListing> second = sync_subscription(fetcher, id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->synced, 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"https://a.example/|A2|new|",
                                              "https://b.example/|B||",
                                              "https://c.example/|C||"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"", after.last_sync}));
  // The full-text entry follows the update; the old title no longer matches.
  EXPECT_EQ(fts_match("A2"), std::vector<int64_t>{1});
  EXPECT_TRUE(fts_match("\"note a\"").empty());
  // Each upsert wrote a segment of the friends' index; the sync leaves them
  // merged into one, which every search looks its words up in once.
  EXPECT_EQ(count("SELECT count(DISTINCT segid) FROM remote_pages_fts_idx"), 1);

  EXPECT_FALSE(sync_subscription(fetcher, id + 100));
  EXPECT_EQ(asked.size(), 2u);  // no subscription, no exchange
}

// A last_sync written with a space (by hand, or an older version) is asked
// for in the "T" form the peer compares against.
TEST_F(SubscriptionSync, SinceUsesTheTimestampForm) {
  Subscription s;
  EXPECT_EQ(sync_since(s), "");
  s.last_sync = "2026-03-04 05:06:07";
  EXPECT_EQ(sync_since(s), "2026-03-04T05:06:07");
}

// Only a full listing prunes, by exact URL; a failed exchange writes nothing.
TEST_F(SubscriptionSync, PruneAndFailure) {
  const int64_t id = subscribe();
  store(id, {{"sites", {site("https://a.example/", "A"), site("https://b.example/", "B"),
                        site("https://c.example/", "C")}}});
  ASSERT_EQ(count("SELECT count(*) FROM remote_pages"), 3);

  // all_urls that is no list is not a full listing: nothing pruned.
  store(id, {{"sites", json::array()}, {"all_urls", "https://a.example/"}});
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 3);

  store(id, {{"sites", json::array()},
             {"all_urls", {"https://a.example/", "HTTPS://C.EXAMPLE/", 7}}});
  EXPECT_EQ(rows(), std::vector<std::string>{"https://a.example/|A||"});
  EXPECT_TRUE(fts_match("B").empty());

  const std::string before = subscription(id).last_sync;
  for (bool refuse : {true, false}) {
    const SiteListFetcher fetcher([&](const std::string&, const std::string&) -> json {
      if (refuse) throw PermissionFailure("That instance has sharing disabled.");
      throw ConnectionFailure("Request failed or timed out");
    });
    if (refuse) {
      EXPECT_THROW(sync_subscription(fetcher, id), PermissionFailure);
    } else {
      EXPECT_THROW(sync_subscription(fetcher, id), ConnectionFailure);
    }
  }
  EXPECT_EQ(subscription(id).last_sync, before);
  EXPECT_EQ(rows(), std::vector<std::string>{"https://a.example/|A||"});
}

// A friend's document is outside input: every shape is read without a
// crash, and only entries with a text web or mesh URL and a title are kept.
TEST_F(SubscriptionSync, MalformedDocuments) {
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* what;
    json document;
    int synced;
    std::vector<std::string> rows;
    std::string name;  // the stored name is "old"
  } cases[] = {
      {"not an object", json::array({1, 2}), 0, {}, "old"},
      {"null", nullptr, 0, {}, "old"},
      {"name of a wrong type, sites not a list", {{"name", 5}, {"sites", "x"}}, 0, {}, "old"},
      {"no sites, empty name", {{"name", ""}}, 0, {}, ""},
      {"bad entries",
       {{"name", "n"},
        {"sites",
         {1, "https://x.example/", nullptr, json::object(),
          {{"url", 5}, {"title", "t"}},
          {{"title", "no url"}},
          {{"url", "https://no-title.example/"}},
          {{"url", "https://number-title.example/"}, {"title", 3}},
          {{"url", "javascript:alert(1)"}, {"title", "js"}},
          {{"url", " data:text/html,x"}, {"title", "data"}},
          {{"url", "ftp://f.example/"}, {"title", "ftp"}}}}},
       0, {}, "n"},
      {"lenient fields",
       {{"sites",
         {{{"url", "HTTP://Upper.example/"}, {"title", nullptr}, {"note", nullptr}},
          {{"url", "reticulum:" + HASH}, {"title", "mesh page"}, {"note", 4}, {"tags", "a,b"}},
          {{"url", "https://t.example/"}, {"title", "t"}, {"tags", {"x", 1, nullptr, "y"}}},
          {{"url", "https://t.example/"}, {"title", "again"}},
          {{"url", "https://big.example/"}, {"title", huge}, {"extra", {{"deep", {1}}}}}}}},
       5,
       {"HTTP://Upper.example/|<null>||", "reticulum:" + HASH + "|mesh page||",
        "https://t.example/|again||", "https://big.example/|" + huge + "||"},
       "old"},
  };
  for (const Case& c : cases) {
    const int64_t id = subscribe(HASH, "old");
    StoredListing stored = store(id, c.document);
    EXPECT_EQ(stored.synced, c.synced) << c.what;
    EXPECT_EQ(rows(), c.rows) << c.what;
    EXPECT_EQ(subscription(id).name, c.name) << c.what;
    PooledConnection db = get_db();
    delete_subscription(id, *db);
    db->commit();
  }
}

// Subscribing again replaces only the name; hashes are kept as typed, so
// letter case makes a different subscription.
TEST_F(SubscriptionSync, ResubscribeKeepsState) {
  const int64_t id = subscribe(HASH, "first");
  store(id, {{"name", "first"}, {"sites", {site("https://a.example/", "A")}}});
  {
    PooledConnection db = get_db();
    toggle_auto_sync(id, *db);
    db->commit();
  }
  const std::string synced_at = subscription(id).last_sync;

  EXPECT_EQ(subscribe(HASH, "second"), id);
  Subscription s = subscription(id);
  EXPECT_EQ(s.name, "second");
  EXPECT_EQ(s.auto_sync, 1);
  EXPECT_EQ(s.last_sync, synced_at);
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 1);

  std::string upper = HASH;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_NE(subscribe(upper, "loud"), id);
  PooledConnection db = get_db();
  std::vector<Subscription> all = list_subscriptions(*db);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].dest_hash, upper);  // highest id first
  EXPECT_EQ(auto_sync_subscriptions(*db).size(), 1u);
}

class SubscriptionEmbedding : public SemanticTest {};

// With semantic search on, each stored site gets one chunk row; removing the
// subscription removes its pages, their full-text entries and chunk rows.
TEST_F(SubscriptionEmbedding, EmbedsAndRemovesEverything) {
  set_setting("semantic_search", "1");
  int64_t id = 0;
  {
    PooledConnection db = get_db();
    save_subscription(HASH, "", *db);
    db->commit();
    id = list_subscriptions(*db).at(0).id;
    store_listing(find_subscription(id, *db).value(),
                  {{"sites", {site("https://a.example/", "car engine", "bread"),
                              site("https://b.example/", "cat")}}},
                  *db);
  }
  auto count = [](const std::string& sql) {
    PooledConnection db = get_db();
    Statement select = db->prepare(sql);
    select.step();
    return select.integer(0);
  };
  EXPECT_EQ(count("SELECT count(*) FROM chunks WHERE remote_page_id IS NOT NULL"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages_fts WHERE remote_pages_fts MATCH 'cat'"), 1);

  {
    PooledConnection db = get_db();
    delete_subscription(id, *db);
    db->commit();
  }
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM chunks"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages_fts WHERE remote_pages_fts MATCH 'cat'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM subscriptions"), 0);
}

// A model that cannot be had does not stop the sync: the sites are stored
// without vectors.
TEST_F(SubscriptionEmbedding, EmbeddingFailureIsIgnored) {
  std::filesystem::remove_all(model_dir());
  set_setting("semantic_search", "1");
  PooledConnection db = get_db();
  save_subscription(HASH, "", *db);
  db->commit();
  const Subscription s = list_subscriptions(*db).at(0);
  EXPECT_EQ(store_listing(s, {{"sites", {site("https://a.example/", "car")}}}, *db).synced, 1);
  Statement select = db->prepare("SELECT count(*) FROM remote_pages");
  select.step();
  EXPECT_EQ(select.integer(0), 1);
}

}  // namespace
}  // namespace moorlet::testing
