// Everything at once: browsers searching, adding, editing, deleting,
// retagging, importing, saving settings and exporting through the real HTTP
// server on loopback, while mesh peers ask the node for the shared list and a
// trusted peer uses the pages over the mesh. Each worker runs for a few
// seconds (and a bounded number of rounds), then the test checks that every
// request got a proper answer, that the database file is sound, and that what
// is stored adds up to what the workers did.
//
// Built with -DMOORLET_TSAN=ON this is the ThreadSanitizer run: every lock
// and shared value the requests touch is exercised from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquire/clean_url.h"
#include "acquire/fetched_page.h"
#include "acquire/indexer.h"
#include "http/http_server.h"
#include "mesh/allowed_identities.h"
#include "mesh/mesh_constants.h"
#include "mesh/mesh_node.h"
#include "mesh/site_list_client.h"
#include "mesh/two_stacks.h"
#include "reticulum/bytes.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "stress_browser.h"
#include "support/temp_database.h"
#include "web/site/dispatcher.h"
#include "web/site/job_kinds.h"
#include "web/site/mesh_requests.h"

namespace moorlet::testing {
namespace {

using Clock = std::chrono::steady_clock;
using reticulum::Value;
using reticulum::testing::wait_until;

// How long the workers keep going, and the most rounds any one of them makes
// (a fast machine stops on the count, a slow one on the clock). Every worker
// finishes at least one round whatever the clock says. MOORLET_STRESS_SECONDS
// and MOORLET_STRESS_ROUNDS lengthen a run by hand.
constexpr int RUN_SECONDS = 4;
constexpr int MAX_ROUNDS = 300;

int from_environment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

constexpr int STABLE_PAGES = 12;  // edited over and over, never deleted
constexpr int RETAG_PAGES = 6;    // bulk-retagged over and over, never deleted
constexpr int EDITORS = 2;        // editor e owns the stable pages with index % EDITORS == e
constexpr int IMPORT_BATCH = 8;   // entries per import
constexpr int MAX_IMPORTS = 6;

// Stand-in for the web: every address is a small page with two links of its
// own site, made from the address alone, so any thread may call it.
FetchedPage generated_page(std::string_view url) {
  const std::string address(url);
  return FetchedPage{"Imported " + address, "generated body about imported stress pages at " + address,
                     {{address + "/one", "one"}, {address + "/two", "two"}},
                     "A generated page that stands in for " + address};
}

Value mesh_record(const std::string& method, const std::string& path, const std::string& token,
                  Value query = Value::object(), Value body = Value::object()) {
  body["_csrf"] = Value::array({token});
  return Value{{"method", method}, {"path", path}, {"query", std::move(query)}, {"body", std::move(body)},
               {"cookies", Value{{"_csrf", token}}}, {"gateway_host", ""}};
}

class ConcurrentUse : public ::testing::Test {
 protected:
  void SetUp() override {
    set_setting("semantic_search", "0");  // ONNX Runtime is not instrumented
    set_setting("sharing_enabled", "1");
    trusted_hex_ = reticulum::to_hex(trusted_.hash());
    set_setting(ALLOWED_IDENTITIES_SETTING, trusted_hex_);

    context_.page_fetch = generated_page;
    context_.job_kinds = builtin_job_kinds();
    context_.side_worker = std::make_shared<SideWorker>();  // as start-up has it
    context_.site_list_fetch = mesh_site_list_fetcher(stacks_.client);
    node_ = open_mesh_node(stacks_.server, reticulum::Identity::create(),
                           [this](const RecordValue& data, bool peer_allowed) {
                             return answer_mesh_request(context_, data, peer_allowed);
                           });
    announce_mesh_node(node_);
    ASSERT_TRUE(wait_until([&] { return stacks_.client->has_path(node_.destination->hash()); }));

    ServerOptions options;
    options.console = [](const std::string&) {};  // thousands of request lines
    options.errors = [this](const std::string& line) { problem("server reported: " + line); };
    FrontEnd front_end{[this](const Request& request) { return dispatch_request(context_, request); }, nullptr};
    server_ = std::make_unique<HttpServer>("127.0.0.1", 0, std::move(front_end), options);
    server_->start();
  }

  void TearDown() override {
    if (server_) server_->stop();
  }

  void problem(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    problems_.push_back(text);
  }

  // Counts the answer and records what is wrong with it: no answer, a
  // server error, another status than `expected`, a form carrying someone
  // else's CSRF token, or a body without `must_contain`.
  bool check(const HttpAnswer& answer, const std::string& what, int expected, const std::string& token,
             const std::string& must_contain = "") {
    checked_.fetch_add(1);
    std::string wrong;
    if (answer.status == 0) {
      wrong = "no answer";
    } else if (answer.status != expected) {
      wrong = "status " + std::to_string(answer.status) + ": " + answer.body.substr(0, 300);
    } else if (!must_contain.empty() && answer.body.find(must_contain) == std::string::npos) {
      const size_t tail = answer.body.size() > 300 ? answer.body.size() - 300 : 0;
      wrong = "body lacks \"" + must_contain + "\": ..." + answer.body.substr(tail);
    } else {
      static const std::regex FIELD("name=\"_csrf\" value=\"([0-9a-f]*)\"");
      for (std::sregex_iterator it(answer.body.begin(), answer.body.end(), FIELD), end; it != end; ++it) {
        if ((*it)[1] != token) wrong = "a form carries another request's token";
      }
    }
    if (wrong.empty()) return true;
    problem(what + ": " + wrong);
    return false;
  }

  // A fresh browser with its own cookie.
  StressBrowser browser() {
    StressBrowser b(server_->port());
    check(b.get("/"), "first visit", 200, "");
    if (b.token().size() != 64) problem("no CSRF cookie on the first visit");
    return b;
  }

  // A page saved through the manual form; returns its id (0 on failure).
  int64_t add_manual(StressBrowser& b, const std::string& url, const std::string& title, const std::string& tags) {
    HttpAnswer answer = b.post("/add/manual", {{"url", url},
                                               {"manual_title", title},
                                               {"manual_description", "stress description of " + title},
                                               {"note", "note " + title},
                                               {"tags", tags}});
    if (!check(answer, "manual add " + url, 200, b.token(), "Added manually")) return 0;
    return page_id(clean_url(url));
  }

  // A page saved through the add form, fetched by the stand-in; returns its
  // id (0 on failure).
  int64_t add_fetched(StressBrowser& b, const std::string& url, const std::string& tags) {
    HttpAnswer answer = b.post("/add", {{"url", url}, {"note", "fetched"}, {"tags", tags}});
    if (!check(answer, "add " + url, 200, b.token(), "Indexed: ")) return 0;
    return page_id(clean_url(url));
  }

  static int64_t page_id(const std::string& url) {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT id FROM pages WHERE url = ?");
    select.bind(1, url);
    return select.step() ? select.integer(0) : 0;
  }

  // Runs `round(i)` for i = 0, 1, ... until the run time is over or
  // MAX_ROUNDS (or `max_rounds`) rounds are done; always at least once.
  static void keep_going(Clock::time_point until, const std::function<void(int)>& round, int max_rounds = 0) {
    if (max_rounds == 0) max_rounds = from_environment("MOORLET_STRESS_ROUNDS", MAX_ROUNDS);
    int i = 0;
    do {
      round(i);
    } while (++i < max_rounds && Clock::now() < until);
  }

  TempDatabase database_;
  WebContext context_;
  TwoStacks stacks_;
  reticulum::Identity trusted_ = reticulum::Identity::create();
  std::string trusted_hex_;
  MeshNode node_;
  std::unique_ptr<HttpServer> server_;

  std::atomic<int> checked_{0};
  std::mutex lock_;
  std::vector<std::string> problems_;  // guarded by lock_
};

TEST_F(ConcurrentUse, EveryKindOfRequestAtOnceLeavesASoundConsistentDatabase) {
  // Pages the editors and the retagger own; nobody deletes them.
  std::vector<int64_t> stable_ids, retag_ids;
  {
    StressBrowser seeder = browser();
    for (int i = 0; i < STABLE_PAGES; ++i) {
      stable_ids.push_back(add_manual(seeder, "https://stable.example/" + std::to_string(i), "Stable " + std::to_string(i), "stable"));
    }
    for (int i = 0; i < RETAG_PAGES; ++i) {
      retag_ids.push_back(add_manual(seeder, "https://retag.example/" + std::to_string(i), "Retag " + std::to_string(i), "retag"));
    }
  }
  // The node follows its own shared list, so a sync is a request from an
  // HTTP worker that waits on the mesh while a mesh thread serves it.
  int64_t subscription = 0;
  {
    StressBrowser b = browser();
    check(b.post("/subscriptions/add", {{"dest_hash", node_.dest_hash}}), "subscribe", 200, b.token(), "Subscribed to");
    PooledConnection db = get_db();
    subscription = db->query_integer("SELECT max(id) FROM subscriptions");
  }
  ASSERT_NE(subscription, 0);
  ASSERT_EQ(std::count(stable_ids.begin(), stable_ids.end(), 0) + std::count(retag_ids.begin(), retag_ids.end(), 0), 0);
  const int64_t mesh_page = stable_ids.back();  // edited only by the trusted mesh peer
  stable_ids.pop_back();

  // What the workers did, for the final accounting.
  std::atomic<int> churn_added{0}, churn_deleted{0}, fetched_kept{0}, imported{0}, site_lists{0}, mesh_answers{0},
      syncs{0};
  std::map<int64_t, std::string> last_title;                 // stable page -> title of its last edit
  std::map<int64_t, std::string> last_tags;                  // stable page -> tags of its last edit
  std::set<std::string> retag_expected;                       // the retag pages' tags after the last round
  std::set<std::string> site_names{"moorlet", "stress"};      // every name the settings ever held
  std::mutex record_lock;                                     // guards the four above

  const Clock::time_point until =
      Clock::now() + std::chrono::seconds(from_environment("MOORLET_STRESS_SECONDS", RUN_SECONDS));
  std::vector<std::thread> workers;

  // Searches, with words the query sanitiser must cope with, and the read-only pages.
  for (int s = 0; s < 3; ++s) {
    workers.emplace_back([&, s] {
      StressBrowser b = browser();
      const std::vector<std::string> targets = {
          "/?q=stable", "/?q=imported+stress", "/?q=%22quoted+phrase%22", "/?q=churn+OR+retag", "/?q=-x+NEAR%28a%29",
          "/?q=caf%C3%A9&p=2", "/?q=stable&p=3", "/pages", "/pages?p=2", "/tags", "/tags/stable", "/about"};
      keep_going(until, [&](int i) {
        const std::string& target = targets[(i + s * 5) % targets.size()];
        check(b.get(target), "GET " + target, 200, b.token());
      });
    });
  }

  // Churn: add a page (fetched through the stand-in, or typed in by hand),
  // look at its confirmation page, delete every second one.
  for (int c = 0; c < 2; ++c) {
    workers.emplace_back([&, c] {
      StressBrowser b = browser();
      keep_going(until, [&](int i) {
        const std::string name = "churn " + std::to_string(c) + "-" + std::to_string(i);
        const std::string url = "https://churn.example/" + std::to_string(c) + "/" + std::to_string(i);
        const std::string tags = "churn, c" + std::to_string(c) + "n" + std::to_string(i);
        const bool fetched = i % 4 < 2;
        const int64_t id = fetched ? add_fetched(b, url, tags) : add_manual(b, url, name, tags);
        if (id == 0) return;
        churn_added.fetch_add(1);
        if (i % 2 == 1) {
          if (fetched) fetched_kept.fetch_add(1);
          return;
        }
        const std::string path = "/delete/" + std::to_string(id);
        check(b.get(path), "GET " + path, 200, b.token(), fetched ? "Imported " : name);
        if (check(b.post(path, {}), "POST " + path, 302, b.token())) churn_deleted.fetch_add(1);
      });
    });
  }

  // Edits: each editor owns its share of the stable pages.
  for (int e = 0; e < EDITORS; ++e) {
    workers.emplace_back([&, e] {
      StressBrowser b = browser();
      std::vector<int64_t> mine;
      for (size_t k = e; k < stable_ids.size(); k += EDITORS) mine.push_back(stable_ids[k]);
      keep_going(until, [&](int i) {
        const int64_t id = mine[i % mine.size()];
        const std::string title = "Stable edited " + std::to_string(e) + "." + std::to_string(i);
        const std::string tags = "stable, edit" + std::to_string(i % 5);
        const std::string path = "/edit/" + std::to_string(id);
        if (i % 3 == 0) check(b.get(path), "GET " + path, 200, b.token());
        if (check(b.post(path, {{"title", title}, {"summary", "summary " + title}, {"note", "n"}, {"tags", tags}}),
                  "POST " + path, 302, b.token())) {
          std::lock_guard<std::mutex> guard(record_lock);
          last_title[id] = title;
          last_tags[id] = "edit" + std::to_string(i % 5) + ",stable";
        }
      });
    });
  }

  // Bulk retag of the retag pages, alternating replace and add.
  workers.emplace_back([&] {
    StressBrowser b = browser();
    std::set<std::string> tags{"retag"};
    keep_going(until, [&](int i) {
      Fields fields;
      for (int64_t id : retag_ids) fields.emplace_back("ids", std::to_string(id));
      fields.emplace_back("action", "retag");
      const bool replace = i % 2 == 0;
      const std::string round_tag = "round" + std::to_string(i % 4);
      fields.emplace_back("bulk_tags", replace ? "retag, " + round_tag : "extra");
      fields.emplace_back("tag_mode", replace ? "replace" : "add");
      if (check(b.post("/pages/bulk", fields), "bulk retag", 302, b.token())) {
        if (replace) tags = {"retag", round_tag};
        else tags.insert("extra");
        std::lock_guard<std::mutex> guard(record_lock);
        retag_expected = tags;
      }
    });
  });

  // Imports of fresh addresses, fetched through the stand-in.
  workers.emplace_back([&] {
    StressBrowser b = browser();
    keep_going(
        until,
        [&](int i) {
          nlohmann::json list = nlohmann::json::array();
          for (int k = 0; k < IMPORT_BATCH; ++k) {
            list.push_back({{"url", "https://import.example/" + std::to_string(i) + "/" + std::to_string(k)},
                            {"note", "imported in round " + std::to_string(i)}});
          }
          const std::string expected = "Imported " + std::to_string(IMPORT_BATCH) + " page(s). 0 error(s).";
          if (check(b.post("/import", {{"data", list.dump()}}), "import", 200, b.token(), expected)) {
            imported.fetch_add(IMPORT_BATCH);
          }
        },
        MAX_IMPORTS);
  });

  // Settings saves, now and then a compaction; sharing stays on and the
  // trusted peer stays listed.
  workers.emplace_back([&] {
    StressBrowser b = browser();
    keep_going(until, [&](int i) {
      const std::string name = "stress " + std::to_string(i);
      {
        std::lock_guard<std::mutex> guard(record_lock);
        site_names.insert(name);
      }
      Fields fields = {{"site_name", name}, {"sharing_enabled", "on"}, {"allowed_identities", trusted_hex_}};
      if (i % 2 == 1) fields.emplace_back("template", "<html><body><p>custom</p>{{content}}</body></html>");
      check(b.post("/style", fields), "settings save", 200, b.token());
      if (i % 5 == 4) check(b.post("/style/vacuum", {}), "vacuum", 200, b.token(), "Database vacuumed.");
    });
  });

  // Exports: always a JSON list holding at least the pages nobody deletes.
  workers.emplace_back([&] {
    StressBrowser b = browser();
    keep_going(until, [&](int) {
      HttpAnswer answer = b.get("/export");
      if (!check(answer, "export", 200, b.token())) return;
      const nlohmann::json list = nlohmann::json::parse(answer.body, nullptr, false);
      if (!list.is_array() || list.size() < static_cast<size_t>(STABLE_PAGES + RETAG_PAGES)) {
        problem("export is not the list of pages: " + answer.body.substr(0, 200));
      }
    });
  });

  // Peers asking for the shared list through the site-list client.
  for (int m = 0; m < 2; ++m) {
    workers.emplace_back([&] {
      keep_going(until, [&](int) {
        try {
          nlohmann::ordered_json list = fetch_remote_sites(stacks_.client, node_.dest_hash);
          bool known_name = false;
          if (list.contains("name") && list["name"].is_string()) {
            std::lock_guard<std::mutex> guard(record_lock);
            known_name = site_names.count(list["name"].get<std::string>()) > 0;
          }
          if (!known_name || !list.contains("sites") || !list["sites"].is_array()) {
            problem("shared list malformed: " + list.dump().substr(0, 200));
          } else {
            site_lists.fetch_add(1);
          }
        } catch (const std::exception& error) {
          problem(std::string("shared list over the mesh failed: ") + error.what());
        }
      });
    });
  }

  // Syncs of that subscription, and its browse page.
  workers.emplace_back([&] {
    StressBrowser b = browser();
    const std::string sync = "/subscriptions/sync/" + std::to_string(subscription);
    const std::string browse = "/subscriptions/browse/" + std::to_string(subscription);
    keep_going(until, [&](int) {
      if (check(b.post(sync, {}), "POST " + sync, 200, b.token(), "Synced ")) syncs.fetch_add(1);
      check(b.get(browse), "GET " + browse, 200, b.token());
    });
  });

  // A trusted peer using the pages over one link: searches, and edits of its
  // own page with its own CSRF token.
  workers.emplace_back([&] {
    reticulum::Destination peer(*stacks_.client->recall_identity(node_.destination->hash()),
                                reticulum::Direction::OUT, reticulum::DestinationType::SINGLE, MESH_APP_NAME,
                                std::vector<std::string>{MESH_ASPECT});
    std::shared_ptr<reticulum::Link> link = stacks_.client->open_link(peer);
    if (!wait_until([&] { return link->status() == reticulum::Link::Status::ACTIVE; }, std::chrono::seconds(30)) ||
        !link->identify(trusted_)) {
      problem("the trusted peer could not open an identified link");
      return;
    }
    // The token the instance hands a peer that has none, as a browser behind
    // a remote gateway receives it.
    std::string token;
    {
      auto receipt = link->request(MESH_REQUEST_PATH,
                                   Value{{"method", "GET"}, {"path", "/favicon.ico"}, {"gateway_host", ""}}, 30);
      std::optional<Value> response;
      if (receipt->wait(30)) response = receipt->response();
      static const std::regex COOKIE("^_csrf=([0-9a-f]{64});");
      std::smatch match;
      std::string cookie;
      if (response && response->is_object() && response->contains("headers") &&
          (*response)["headers"].contains("Set-Cookie") && (*response)["headers"]["Set-Cookie"].is_string()) {
        cookie = (*response)["headers"]["Set-Cookie"].get<std::string>();
      }
      if (!std::regex_search(cookie, match, COOKIE)) {
        problem("the trusted peer got no CSRF cookie: " + cookie);
        return;
      }
      token = match[1];
    }
    keep_going(until, [&](int i) {
      const bool edit = i % 2 == 1;
      const std::string title = "Mesh edited " + std::to_string(i);
      const Value record =
          edit ? mesh_record("POST", "/edit/" + std::to_string(mesh_page), token, Value::object(),
                             Value{{"title", Value::array({title})}, {"tags", Value::array({"mesh"})}})
               : mesh_record("GET", "/pages", token);
      auto receipt = link->request(MESH_REQUEST_PATH, record, 30);
      std::optional<Value> response;
      if (receipt->wait(30)) response = receipt->response();
      HttpAnswer answer;
      if (response && response->is_object() && response->contains("status") && response->contains("body")) {
        answer.status = (*response)["status"].get<int>();
        answer.body = (*response)["body"].is_string() ? (*response)["body"].get<std::string>() : "";
      }
      if (check(answer, edit ? "mesh edit" : "mesh library page", edit ? 302 : 200, token)) {
        mesh_answers.fetch_add(1);
        if (edit) {
          std::lock_guard<std::mutex> guard(record_lock);
          last_title[mesh_page] = title;
          last_tags[mesh_page] = "mesh";
        }
      }
    });
    link->teardown();
  });

  for (std::thread& worker : workers) worker.join();
  server_->stop();
  std::printf("[stress] %d checked answers; %d pages added and %d deleted by hand, %d imported; "
              "%d shared lists, %d syncs and %d trusted requests over the mesh\n",
              checked_.load(), churn_added.load(), churn_deleted.load(), imported.load(), site_lists.load(),
              syncs.load(), mesh_answers.load());

  {
    std::lock_guard<std::mutex> guard(lock_);
    EXPECT_TRUE(problems_.empty()) << problems_.size() << " problems, the first: " << problems_.front();
  }
  EXPECT_GT(churn_deleted.load(), 0);
  EXPECT_GT(imported.load(), 0);
  EXPECT_GT(site_lists.load(), 0);
  EXPECT_GT(mesh_answers.load(), 0);
  EXPECT_GT(syncs.load(), 0);

  // The file is sound: pages, full-text index, and every foreign key.
  PooledConnection db = get_db();
  {
    Statement integrity = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(integrity.step());
    EXPECT_EQ(integrity.text(0), "ok");
  }
  EXPECT_NO_THROW(db->exec("INSERT INTO pages_fts(pages_fts) VALUES('integrity-check')"));
  EXPECT_NO_THROW(db->exec("INSERT INTO remote_pages_fts(remote_pages_fts) VALUES('integrity-check')"));
  db->commit();
  {
    Statement keys = db->prepare("PRAGMA foreign_key_check");
    EXPECT_FALSE(keys.step()) << "a row points at a missing " << keys.text(2);
  }

  // What is stored adds up to what was done.
  const int64_t expected_pages =
      STABLE_PAGES + RETAG_PAGES + churn_added.load() - churn_deleted.load() + imported.load();
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM pages"), expected_pages);
  EXPECT_EQ(db->query_integer("SELECT n FROM page_count"), expected_pages);
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM pages WHERE url LIKE 'https://import.example/%'"), imported.load());
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM links"), 2 * (imported.load() + fetched_kept.load()));
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM tags WHERE id NOT IN (SELECT tag_id FROM page_tags)"), 0)
      << "a tag outlived its last page";

  const auto tags_of = [&](int64_t id) {
    std::string text;
    for (const std::string& name : get_page_tags(id, *db)) text += (text.empty() ? "" : ",") + name;
    return text;
  };
  std::lock_guard<std::mutex> guard(record_lock);
  for (const auto& [id, title] : last_title) {
    Statement select = db->prepare("SELECT title FROM pages WHERE id = ?");
    select.bind(1, id);
    ASSERT_TRUE(select.step()) << "page " << id << " is gone";
    EXPECT_EQ(select.text(0), title) << "page " << id << " lost its last edit";
    EXPECT_EQ(tags_of(id), last_tags[id]) << "page " << id;
  }
  std::string retag_text;
  for (const std::string& tag : retag_expected) retag_text += (retag_text.empty() ? "" : ",") + tag;
  for (int64_t id : retag_ids) EXPECT_EQ(tags_of(id), retag_text) << "retag page " << id;
}

}  // namespace
}  // namespace moorlet::testing
