// The start-up warm-up: its one console line for each outcome, and the live
// index it builds from the chunks stored by earlier runs.
#include "semantic/warm_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "semantic/semantic_fixture.h"
#include "semantic/vector_store.h"
#include "storage/settings.h"

namespace moorlet {
namespace {

class WarmUpTest : public testing::SemanticTest {
 protected:
  std::string run() {
    std::ostringstream console;
    preload_embeddings(console);
    return console.str();
  }
};

TEST_F(WarmUpTest, PrintsOneLinePerOutcome) {
  struct Case {
    const char* semantic;  // null: absent
    const char* reranker;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, "1", "Semantic search disabled.\n"},
      {"0", "1", "Semantic search disabled.\n"},
      {"1", nullptr, "Semantic search ready.\n"},  // use_reranker defaults to "0" here
      {"1", "0", "Semantic search ready.\n"},
      {"1", "1", "Semantic search ready (with reranker).\n"},
  };
  for (const Case& c : cases) {
    PooledConnection db = get_db();
    db->exec("DELETE FROM settings");
    if (c.semantic) db->prepare("INSERT INTO settings VALUES ('semantic_search', ?)").bind(1, c.semantic).run();
    if (c.reranker) db->prepare("INSERT INTO settings VALUES ('use_reranker', ?)").bind(1, c.reranker).run();
    db->commit();
    EXPECT_EQ(run(), c.line) << (c.semantic ? c.semantic : "absent") << "/"
                             << (c.reranker ? c.reranker : "absent");
  }
}

TEST_F(WarmUpTest, BuildsTheIndexFromStoredChunks) {
  const std::int64_t page = add_page("Cars", "");
  {
    PooledConnection db = get_db();
    store_embeddings(page, "Cars", "Fast cars and a truck engine.\n\nMore about the car motor.", *db);
  }
  clear_live_index();  // as at a new start
  set_setting("semantic_search", "1");
  EXPECT_EQ(run(), "Semantic search ready.\n");
  EXPECT_EQ(live_index_state().vectors, 2u);
}

TEST_F(WarmUpTest, ReportsWhySemanticSearchIsUnavailable) {
  std::filesystem::remove_all(model_dir());  // and the Hub cannot be reached
  set_setting("semantic_search", "1");
  const std::string line = run();
  EXPECT_EQ(line.rfind("Semantic search unavailable: Could not download http://127.0.0.1:9/", 0), 0u)
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

}  // namespace
}  // namespace moorlet
