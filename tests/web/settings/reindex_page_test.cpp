// The semantic index page and the background reindex it starts, with the
// stand-in embedding model of the semantic tests.
#include "web/settings/reindex_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "semantic/semantic_fixture.h"
#include "storage/settings.h"
#include "semantic/reindex_worker.h"
#include "web/settings_fixture.h"

namespace moorlet::testing {
namespace {

constexpr const char* DISABLED_BODY =
    "<h2>semantic search index</h2><p>Semantic search is disabled. Enable it in <a "
    "href=\"/style\">settings</a> to use embeddings.</p><p><a href=\"/\">back to search</a></p>";

class ReindexPage : public SettingsTest {
 protected:
  ReindexPage() {
    setenv("HF_ENDPOINT", NO_HUB, 1);
    reset_semantic();
    install_model("embedder", model_dir());
  }
  // No worker may outlive the database it writes to.
  ~ReindexPage() override {
    context_.reindex_worker->wait();
    reset_semantic();
  }

  static void reset_semantic() {
    forget_loaded_model();
    clear_live_index();
  }

  // The paragraph with the counts and whatever status line follows it.
  std::string counts_and_status() const {
    const std::string page = content(get("/reindex"));
    const size_t begin = page.find("<p>");
    const size_t end = page.find("<form");
    if (begin == std::string::npos || end == std::string::npos) return "<no form>" + page;
    return page.substr(begin, end - begin);
  }
};

TEST_F(ReindexPage, DisabledUnlessSemanticSearchIsOn) {
  for (const char* value : {"", "0", "yes"}) {
    set_setting("semantic_search", value);
    EXPECT_EQ(content(get("/reindex")), DISABLED_BODY) << value;
  }
}

TEST_F(ReindexPage, CountsAndProgressLine) {
  set_setting("semantic_search", "1");
  const int64_t first = add_page("https://example.com/1", "Cars and trucks");
  add_page("https://example.com/2", "Kittens");
  {
    PooledConnection db = get_db();
    db->exec("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (" +
             std::to_string(first) + ", 0, 'a', zeroblob(1536)), (" + std::to_string(first) +
             ", 1, 'b', zeroblob(1536)), (NULL, 0, 'remote', zeroblob(1536))");
    db->commit();
  }
  const std::string page = content(get("/reindex"));
  EXPECT_EQ(page,
            "<h2>semantic search index</h2><p>1 of 2 pages have embeddings.</p><form "
            "method=\"post\" action=\"/reindex\">" + csrf_input() +
                "<button type=\"submit\">reindex all pages</button></form><p><a href=\"/\">back "
                "to search</a></p>");

  // Left behind by a process that ended during a reindex.
  set_setting("reindex_progress", "3/120");
  EXPECT_EQ(counts_and_status(),
            "<p>1 of 2 pages have embeddings.</p><p class=\"meta\">Reindex in progress: "
            "3/120</p>");
}

// A run that succeeds and one that fails for want of the model: progress is
// written after each page either way only as far as it got, and always
// emptied at the end; a failure is swallowed.
TEST_F(ReindexPage, WorkerReportsProgressAndAlwaysClearsIt) {
  for (int i = 1; i <= 3; ++i) {
    add_page("https://example.com/" + std::to_string(i), "Cars and trucks " + std::to_string(i));
  }
  log_setting_writes();
  struct {
    bool model_present;
    std::vector<std::string> progress;
    std::string counts;
  } cases[] = {
      {true,
       {"reindex_progress=1/3", "reindex_progress=2/3", "reindex_progress=3/3",
        "reindex_progress="},
       "<p>3 of 3 pages have embeddings.</p>"},
      {false, {"reindex_progress="}, "<p>0 of 3 pages have embeddings.</p>"},
  };
  for (const auto& c : cases) {
    reset_semantic();
    if (!c.model_present) std::filesystem::remove_all(model_dir());
    {
      PooledConnection db = get_db();
      db->exec("DELETE FROM settings_log");
      db->commit();
    }
    set_setting("semantic_search", "0");  // the submit does not look at it
    const Response r = post("/reindex");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(location(r), "/reindex");
    context_.reindex_worker->wait();
    set_setting("semantic_search", "1");
    EXPECT_EQ(setting_writes("reindex_progress"), c.progress) << c.model_present;
    EXPECT_EQ(counts_and_status(), c.counts) << c.model_present;
  }
}

// While a reindex runs, another request starts none: it gets the page with
// the status line. The worker is held at its first write by a transaction
// the test keeps open.
TEST_F(ReindexPage, OneReindexAtATime) {
  set_setting("semantic_search", "1");
  add_page("https://example.com/1", "Cars and trucks");
  log_setting_writes();
  {
    PooledConnection blocker = get_db();
    blocker->exec("BEGIN IMMEDIATE");
    EXPECT_EQ(post("/reindex").status, 302);
    EXPECT_TRUE(context_.reindex_worker->running());
    EXPECT_FALSE(context_.reindex_worker->start());

    const Response again = post("/reindex");
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(content(again).find("<p>0 of 1 pages have embeddings.</p><p class=\"meta\">Reindex "
                                  "running...</p><form"),
              std::string::npos)
        << content(again);
    blocker->rollback();
  }
  context_.reindex_worker->wait();
  EXPECT_FALSE(context_.reindex_worker->running());
  EXPECT_EQ(setting_writes("reindex_progress"),
            (std::vector<std::string>{"reindex_progress=1/1", "reindex_progress="}));
  EXPECT_EQ(counts_and_status(), "<p>1 of 1 pages have embeddings.</p>");
}

// Stopping the worker (as shutdown does) ends a run after the page it is
// embedding and clears the progress line; no run starts after that. The run
// is held at its first write until the stop has been asked.
TEST_F(ReindexPage, AStoppedWorkerEndsItsRunAfterAPageAndStartsNoOther) {
  set_setting("semantic_search", "1");
  for (int i = 1; i <= 3; ++i) add_page("https://example.com/" + std::to_string(i), "Cars and trucks");
  log_setting_writes();
  {
    PooledConnection blocker = get_db();
    blocker->exec("BEGIN IMMEDIATE");
    ASSERT_EQ(post("/reindex").status, 302);
    context_.reindex_worker->ask_to_stop();
    blocker->rollback();
  }
  context_.reindex_worker->stop();
  EXPECT_FALSE(context_.reindex_worker->running());
  EXPECT_EQ(setting_writes("reindex_progress"),
            (std::vector<std::string>{"reindex_progress=1/3", "reindex_progress="}));
  EXPECT_EQ(counts_and_status(), "<p>1 of 3 pages have embeddings.</p>");

  EXPECT_FALSE(context_.reindex_worker->start());
  EXPECT_EQ(post("/reindex").status, 200);
  EXPECT_EQ(setting_writes("reindex_progress").size(), 2u);
}

}  // namespace
}  // namespace moorlet::testing
