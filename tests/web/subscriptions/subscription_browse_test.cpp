// Browsing a friend's list and importing from it. The friend is a fetcher
// answering with a document built here; imported pages are "fetched" by a
// page fetch stand-in, so nothing leaves the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquire/indexer.h"
#include "base/errors.h"
#include "mesh/site_list_client.h"
#include "storage/settings.h"
#include "web/kit/json.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

const std::string HASH = "0123456789abcdef0123456789abcdef";

class SubscriptionBrowse : public LibraryTest {
 protected:
  SubscriptionBrowse() {
    context_.site_list_fetch = fetcher_;
    context_.page_fetch = page_fetch_;
  }
  void SetUp() override {
    set_setting("semantic_search", "0");
    PooledConnection db = get_db();
    db->prepare("INSERT INTO subscriptions (dest_hash, name) VALUES (?, 'Ada')").bind(1, HASH).run();
    db->commit();
  }

  // The friend's list; a failure to throw instead, when set.
  ordered_json document_ = {{"name", "Ada"}, {"sites", ordered_json::array()}};
  enum { ANSWER, REFUSE, FAIL } reply_ = ANSWER;
  int exchanges_ = 0;
  SiteListFetcher fetcher_{[this](const std::string&, const std::string&) {
    ++exchanges_;
    if (reply_ == REFUSE) throw PermissionFailure("That instance has sharing disabled.");
    if (reply_ == FAIL) throw ConnectionFailure("Could not find path to " + HASH);
    return document_;
  }};

  // Pages the stand-in fetch can reach, by canonical URL; every other
  // address fails the way a site that is down does. The pick fetches
  // several sites at once, so the stand-in runs on several threads: it only
  // reads reachable_, and the list of fetched URLs has a lock. The first
  // site of a list is answered last, so storing in list order is tested.
  std::map<std::string, std::string, std::less<>> reachable_;
  std::mutex fetched_mutex_;
  std::vector<std::string> fetched_;
  PageFetch page_fetch_{[this](std::string_view url) -> FetchedPage {
    if (url == "https://a.example/") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard<std::mutex> lock(fetched_mutex_);
      fetched_.emplace_back(url);
    }
    auto it = reachable_.find(url);
    if (it == reachable_.end()) throw ConnectionFailure("Connection refused");
    return {it->second, "body of " + it->second, {}, ""};
  }};

  // The URLs fetched, in no particular order.
  std::vector<std::string> fetched() {
    std::lock_guard<std::mutex> lock(fetched_mutex_);
    std::vector<std::string> urls = fetched_;
    std::sort(urls.begin(), urls.end());
    return urls;
  }

  void add_site(const std::string& url, const std::string& title, const std::string& note = "",
                std::vector<std::string> tags = {}) {
    document_["sites"].push_back({{"url", url}, {"title", title}, {"note", note}, {"tags", tags}});
  }

  void sync() { post("/subscriptions/sync/1"); }

  // The message paragraph of the subscriptions page.
  static std::string message(const Response& r) {
    const std::string page = content(r);
    const std::string open = "</small></p><p>";
    const size_t start = page.find(open);
    const size_t end = page.find("</p><hr>");
    if (start == std::string::npos || end == std::string::npos) return "<no message>" + page;
    return page.substr(start + open.size(), end - start - open.size());
  }
};

// Before the first sync the page shows the friend's live list in its order
// and stores nothing; every value is escaped.
TEST_F(SubscriptionBrowse, LiveListPage) {
  add_page("https://old.example/", "Old");
  add_site("https://new.example/?a=1&b=2", "New <one>", "it's good", {"mesh", "<x>"});
  add_site("https://old.example/", "Old at Ada's");
  add_site("https://plain.example/", "Plain");
  document_["sites"].push_back({{"url", "javascript:alert(1)"}, {"title", "js"}});

  Response r = get("/subscriptions/browse/1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      content(r),
      "<h1>browsing: Ada</h1><p>3 site(s) available, 2 new</p>"
      "<form method=\"post\" action=\"/subscriptions/pick\">" +
          csrf_input() +
          "<input type=\"hidden\" name=\"sub_id\" value=\"1\"><ul>"
          "<li><label><input type=\"checkbox\" name=\"urls\" "
          "value=\"https://new.example/?a=1&amp;b=2\"> New &lt;one&gt; \u2014 <em>it&#x27;s "
          "good</em> [mesh] [&lt;x&gt;] <small>(https://new.example/?a=1&amp;b=2)</small>"
          "</label></li>"
          "<li><label><input type=\"checkbox\" name=\"urls\" value=\"https://plain.example/\"> "
          "Plain <small>(https://plain.example/)</small></label></li></ul>"
          "<button>import selected</button> "
          "<button name=\"import_all\" value=\"1\">import all new</button></form>"
          "<h3>already indexed</h3><ul><li style=\"opacity:0.5\">Old at Ada&#x27;s "
          "<small>(https://old.example/)</small> \u2014 already indexed</li></ul>"
          "<a href=\"/subscriptions\">back</a>");
  EXPECT_EQ(exchanges_, 1);
  EXPECT_EQ(count("SELECT count(*) FROM remote_pages"), 0);
}

// After a sync the stored list is shown, in stored order, without asking
// the friend; with nothing new there are no import buttons. An empty name
// shows the hash.
TEST_F(SubscriptionBrowse, StoredListPage) {
  add_site("https://b.example/", "B", "", {"one", "two"});
  add_site("https://a.example/", "A");
  sync();
  add_page("https://a.example/", "A");
  add_page("https://b.example/", "B");
  {
    PooledConnection db = get_db();
    db->exec("UPDATE subscriptions SET name = ''");
    db->commit();
  }
  exchanges_ = 0;
  const std::string page = content(get("/subscriptions/browse/1"));
  EXPECT_EQ(exchanges_, 0);
  EXPECT_TRUE(page.starts_with("<h1>browsing: " + HASH + "</h1><p>2 site(s) available, 0 new</p>"))
      << page;
  EXPECT_TRUE(contains(page, "<input type=\"hidden\" name=\"sub_id\" value=\"1\"><ul></ul></form>"))
      << page;
  EXPECT_TRUE(contains(page, "<ul><li style=\"opacity:0.5\">B <small>(https://b.example/)</small>"
                             " \u2014 already indexed</li><li style=\"opacity:0.5\">A "))
      << page;
}

TEST_F(SubscriptionBrowse, Failures) {
  EXPECT_EQ(get("/subscriptions/browse/2").status, 404);
  EXPECT_EQ(get("/subscriptions/browse/one").status, 400);
  reply_ = REFUSE;
  EXPECT_EQ(message(get("/subscriptions/browse/1")), "That instance has sharing disabled.");
  reply_ = FAIL;
  EXPECT_EQ(message(get("/subscriptions/browse/1")), "Could not fetch sites from that instance.");
  // A document of the wrong shape is an empty list, not a failure.
  reply_ = ANSWER;
  document_ = {{"name", 1}, {"sites", {{"url", 2}}}};
  EXPECT_TRUE(contains(content(get("/subscriptions/browse/1")), "<p>0 site(s) available, 0 new</p>"));
}

// Ticked sites are stored in form order with the friend's tags (only
// where the page is stored under the friend's exact URL); a failed fetch
// counts as an error and the rest go on.
TEST_F(SubscriptionBrowse, PickTicked) {
  add_site("https://a.example/", "A", "friend's note", {"mesh", "web"});
  add_site("http://c.example/page", "C", "", {"lost"});
  add_site("https://down.example/", "Down");
  sync();
  reachable_ = {{"https://a.example/", "Fetched A"}, {"https://c.example/page", "Fetched C"},
                {"https://unlisted.example/", "Fetched U"}};

  EXPECT_EQ(message(post("/subscriptions/pick", "sub_id=1")), "No sites selected.");
  Response r = post("/subscriptions/pick",
                    "sub_id=1&urls=https://down.example/&urls=https://a.example/"
                    "&urls=http://c.example/page&urls=https://unlisted.example/");
  EXPECT_EQ(message(r), "Imported 3 page(s). 1 error(s).");
  EXPECT_EQ(fetched(), (std::vector<std::string>{"https://a.example/", "https://c.example/page",
                                                 "https://down.example/",
                                                 "https://unlisted.example/"}));
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || note FROM pages ORDER BY id"),
            (std::vector<std::string>{"https://a.example/|Fetched A|",
                                      "https://c.example/page|Fetched C|",
                                      "https://unlisted.example/|Fetched U|"}));
  EXPECT_EQ(tags_of(1), (std::vector<std::string>{"mesh", "web"}));
  EXPECT_TRUE(tags_of(2).empty());
  EXPECT_TRUE(tags_of(3).empty());
}

// "import all new" takes the stored sites that are not saved yet, in stored
// order; before any sync there are none to take.
TEST_F(SubscriptionBrowse, PickImportAll) {
  add_site("https://a.example/", "A", "", {"x"});
  add_site("https://b.example/", "B", "", {"y"});
  add_site("https://c.example/", "C");
  EXPECT_EQ(message(post("/subscriptions/pick", "sub_id=1&import_all=1")), "No sites selected.");

  sync();
  add_page("https://b.example/", "Mine");
  reachable_ = {{"https://a.example/", "A"}, {"https://c.example/", "C"}};
  EXPECT_EQ(message(post("/subscriptions/pick",
                         "sub_id=1&import_all=1&urls=https://b.example/")),
            "Imported 2 page(s). 0 error(s).");
  EXPECT_EQ(fetched(), (std::vector<std::string>{"https://a.example/", "https://c.example/"}));
  EXPECT_TRUE(tags_of(1).empty());  // the user's own page is left alone
  EXPECT_EQ(tags_of(2), std::vector<std::string>{"x"});

  // A sub_id that names nothing, or is no number, has no stored sites.
  for (const char* id : {"9", "x"}) {
    EXPECT_EQ(message(post("/subscriptions/pick", std::string("import_all=1&sub_id=") + id)),
              "No sites selected.");
  }
}

}  // namespace
}  // namespace moorlet::testing
