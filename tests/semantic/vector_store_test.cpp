// The vector store: chunk rows written for saved and remote pages, their
// replacement and its stale index entries, the embedding steps of indexing
// and manual entry, the full reindex, and semantic search over the result.
#include "semantic/vector_store.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "semantic/chunking.h"
#include "semantic/embedding_blob.h"
#include "semantic/half_float.h"
#include "semantic/index_build.h"
#include "semantic/reindex.h"
#include "semantic/semantic_fixture.h"
#include "semantic/semantic_search.h"
#include "storage/settings.h"

namespace moorlet {
namespace {

using testing::Counts;

struct ChunkRow {
  std::int64_t id;
  std::int64_t chunk_index;
  std::string text;
  std::vector<float> vector;
  bool remote;
};

class VectorStoreTest : public testing::SemanticTest {
 protected:
  // Chunk rows of a saved page (or, with `remote`, of a remote page) as seen
  // by a fresh connection, i.e. only what was committed.
  std::vector<ChunkRow> chunks_of(std::int64_t id, bool remote = false) {
    PooledConnection db = get_db();
    Statement query = db->prepare(
        remote ? "SELECT id, chunk_index, chunk_text, embedding, page_id IS NULL FROM chunks "
                 "WHERE remote_page_id = ? ORDER BY id"
               : "SELECT id, chunk_index, chunk_text, embedding, remote_page_id IS NOT NULL "
                 "FROM chunks WHERE page_id = ? ORDER BY id");
    query.bind(1, id);
    std::vector<ChunkRow> rows;
    while (query.step()) {
      ChunkRow row{query.integer(0), query.integer(1), query.text(2), std::vector<float>(DIMS),
                   query.integer(4) != 0};
      decode_embedding(query.blob(3), row.vector);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::size_t chunk_count() {
    PooledConnection db = get_db();
    Statement query = db->prepare("SELECT COUNT(*) FROM chunks");
    query.step();
    return static_cast<std::size_t>(query.integer(0));
  }

  void store(std::int64_t page, const std::string& title, const std::string& body) {
    PooledConnection db = get_db();
    store_embeddings(page, title, body, *db);
  }
};

TEST_F(VectorStoreTest, StoresOneRowPerChunkAndIndexesIt) {
  const std::string body = "Fast cars and a truck engine.\n\nA kitten sleeps on the warm oven door.";
  const std::int64_t page = add_page("Cars", body);
  store(page, "Cars", body);

  const auto rows = chunks_of(page);
  const std::vector<std::string> texts = chunk_text("Cars", body);
  ASSERT_EQ(texts.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  const EmbeddingMatrix expected = embed(texts);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].chunk_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[i].text, texts[i]);
    EXPECT_FALSE(rows[i].remote);
    for (std::size_t d = 0; d < DIMS; ++d) ASSERT_EQ(rows[i].vector[d], expected.row(i)[d]);
  }
  EXPECT_EQ(live_index_state().vectors, 2u);
  EXPECT_EQ(nearest_chunks(expected.row(1), 1).front().first, rows[1].id);
}

TEST_F(VectorStoreTest, CompressedEmbeddingsAreStoredAs32BitBlobs) {
  set_setting("compress_embeddings", "1");
  const std::int64_t page = add_page("Music", "Guitar chords for a quiet car.");
  store(page, "Music", "Guitar chords for a quiet car.");
  const auto rows = chunks_of(page);
  ASSERT_EQ(rows.size(), 1u);
  // Components carry half-precision values; the blob is the 32-bit format.
  for (float v : rows[0].vector) EXPECT_EQ(v, half_to_float(float_to_half(v)));
  EXPECT_NEAR(rows[0].vector[360], 3.0 / std::sqrt(10.0), 2e-3);  // music x3
  EXPECT_NEAR(rows[0].vector[17], 1.0 / std::sqrt(10.0), 2e-3);   // vehicle x1
}

TEST_F(VectorStoreTest, StoringAgainReplacesRowsAndLeavesStaleVectors) {
  const std::int64_t page = add_page("Cars", "Fast cars and a truck engine.");
  store(page, "Cars", "Fast cars and a truck engine.");
  const std::int64_t other = add_page("Oven", "Bread baking in the oven tonight.");
  store(other, "Oven", "Bread baking in the oven tonight.");

  store(page, "Cars", "Guitar music and songs for the garden.");
  const auto rows = chunks_of(page);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Cars: Guitar music and songs for the garden.");
  EXPECT_EQ(live_index_state().vectors, 3u);  // the replaced vector stays

  // The stale vector was the best match; the page still comes back once,
  // scored by its current chunk (cars x1, music x3, garden x1).
  const auto hits = semantic_search("automobile", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].page_id, page);
  EXPECT_EQ(hits[0].chunk_text, rows[0].text);
  const Counts query = {{testing::VEHICLE, 1}, {testing::QUERY, 1}};
  EXPECT_NEAR(hits[0].score,
              testing::cosine(query, {{testing::VEHICLE, 1}, {testing::MUSIC, 3}, {testing::GARDEN, 1}}),
              0.01);
  EXPECT_EQ(hits[1].page_id, other);
  EXPECT_NEAR(hits[1].score, 0.0, 0.01);

  // Text that gives no chunks changes nothing.
  store(page, "", "   ");
  EXPECT_EQ(chunks_of(page).size(), 1u);

  // Deleting the page takes its rows; its vectors are skipped from then on.
  {
    PooledConnection db = get_db();
    db->prepare("DELETE FROM pages WHERE id = ?").bind(1, page).run();
    db->commit();
  }
  EXPECT_TRUE(chunks_of(page).empty());
  const auto after = semantic_search("automobile", 10);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].page_id, other);
}

TEST_F(VectorStoreTest, FailedWriteUndoesOnlyItsOwnRows) {
  const std::int64_t page = add_page("Cars", "");
  store(page, "Cars", "Fast cars and a truck engine.");

  // The second chunk's insert fails after the old rows were deleted.
  PooledConnection db = get_db();
  db->exec(
      "CREATE TEMP TRIGGER fail_second BEFORE INSERT ON chunks WHEN NEW.chunk_index = 1 "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  db->prepare("INSERT INTO settings (key, value) VALUES ('pending', 'yes')").run();
  EXPECT_THROW(store_embeddings(page, "Cars",
                                "A kitten sleeps here all day.\n\nBread from the oven is warm.", *db),
               DatabaseError);
  db->commit();  // a caller that carries on and commits later

  const auto rows = chunks_of(page);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Cars: Fast cars and a truck engine.");
  EXPECT_EQ(get_setting("pending"), "yes");  // the caller's own write survives
}

TEST_F(VectorStoreTest, RemotePagesGetOneRowThatSearchNeverReturns) {
  const std::int64_t with_note = add_remote_page("Baking", "bread recipe");
  const std::int64_t without_note = add_remote_page("Truck engine", "");
  const std::int64_t blank = add_remote_page(" ", "");
  PooledConnection db = get_db();
  store_remote_embeddings(with_note, "Baking", "bread recipe", *db);
  store_remote_embeddings(with_note, "Baking", "flour and dough", *db);  // replaces
  store_remote_embeddings(without_note, "Truck engine", "", *db);
  store_remote_embeddings(blank, " ", "", *db);

  const auto first = chunks_of(with_note, /*remote=*/true);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "Baking: flour and dough");
  EXPECT_EQ(first[0].chunk_index, 0);
  EXPECT_TRUE(first[0].remote);
  const auto second = chunks_of(without_note, true);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "Truck engine");
  EXPECT_TRUE(chunks_of(blank, true).empty());

  EXPECT_EQ(live_index_state().vectors, 3u);
  EXPECT_TRUE(semantic_search("truck", 10).empty());  // only remote chunks are near
}

// Both steps embed only when semantic_search is "1": an absent setting is
// off, as the settings page shows it.
TEST_F(VectorStoreTest, EmbeddingStepsEmbedOnlyWhenSwitchedOn) {
  struct Case {
    const char* setting;  // null: absent
    bool manual;
    bool stores;
  };
  const Case cases[] = {
      {nullptr, false, false}, {"0", false, false}, {"1", false, true},
      {nullptr, true, false}, {"0", true, false},  {"1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manual ? "manual" : "indexer") + " " + (c.setting ? c.setting : "absent"));
    {
      PooledConnection db = get_db();
      if (c.setting) {
        db->prepare("INSERT OR REPLACE INTO settings VALUES ('semantic_search', ?)").bind(1, c.setting).run();
      } else {
        db->exec("DELETE FROM settings WHERE key = 'semantic_search'");
      }
      db->commit();
    }
    const std::int64_t page = add_page("Garden", "Seeds and flowers for the spring garden.");
    std::ostringstream console;
    PooledConnection db = get_db();
    if (c.manual) {
      embed_manual_page(page, "Garden", "Seeds and flowers for the spring garden.", *db, console);
    } else {
      embed_indexed_page(page, "Garden", "Seeds and flowers for the spring garden.", *db);
    }
    EXPECT_EQ(chunks_of(page).size(), c.stores ? 1u : 0u);
    EXPECT_EQ(console.str(), "");
  }
}

TEST_F(VectorStoreTest, EmbeddingStepsSurviveAMissingModel) {
  std::filesystem::remove_all(model_dir());  // and the Hub cannot be reached
  set_setting("semantic_search", "1");
  const std::int64_t page = add_page("Garden", "Seeds and flowers for the spring garden.");
  PooledConnection db = get_db();
  EXPECT_NO_THROW(embed_indexed_page(page, "Garden", "Seeds and flowers for the spring garden.", *db));

  std::ostringstream console;
  embed_manual_page(page, "Garden", "Seeds and flowers for the spring garden.", *db, console);
  EXPECT_EQ(console.str().rfind("Error generating embeddings: Could not download http://127.0.0.1:9/", 0), 0u)
      << console.str();
  EXPECT_EQ(console.str().back(), '\n');
  EXPECT_TRUE(chunks_of(page).empty());
}

TEST_F(VectorStoreTest, ReindexEmbedsEverythingAgainAndRebuilds) {
  std::vector<std::int64_t> pages;
  for (int i = 0; i < 7; ++i) {
    // Page 4 has no text at all: no chunks, but it still counts.
    pages.push_back(i == 3 ? add_page("", "") : add_page("Page " + std::to_string(i), "Cars and trucks."));
  }
  const std::int64_t remote = add_remote_page("Kitten", "a pet");
  add_to_index(std::vector<std::int64_t>{999}, zero_matrix(1));  // a stale leftover
  {
    PooledConnection db = get_db();
    db->exec("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) "
             "VALUES (" + std::to_string(pages[3]) + ", 0, 'old', zeroblob(1536))");
    db->commit();
  }

  std::vector<std::pair<std::size_t, std::size_t>> progress;
  reindex_all(nullptr, [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });

  std::vector<std::pair<std::size_t, std::size_t>> expected;
  for (std::size_t i = 1; i <= 7; ++i) expected.emplace_back(i, 7);
  EXPECT_EQ(progress, expected);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(chunks_of(pages[i]).size(), i == 3 ? 0u : 1u) << i;
  EXPECT_EQ(chunks_of(remote, true).size(), 1u);
  EXPECT_EQ(chunk_count(), 7u);
  EXPECT_EQ(live_index_state().vectors, 7u);  // exactly the rows now stored
}

TEST_F(VectorStoreTest, ReindexStopsAtTheFirstFailure) {
  std::vector<std::int64_t> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(add_page("Page", "Cars and trucks everywhere."));
  store(pages[3], "Page", "Cars and trucks everywhere.");
  const LiveIndexState before = live_index_state();

  PooledConnection db = get_db();
  db->exec("CREATE TEMP TRIGGER fail_third BEFORE INSERT ON chunks WHEN NEW.page_id = " +
           std::to_string(pages[2]) + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  std::size_t calls = 0;
  EXPECT_THROW(reindex_all(&*db, [&](std::size_t, std::size_t) { ++calls; }), DatabaseError);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(chunks_of(pages[0]).size(), 1u);
  EXPECT_EQ(chunks_of(pages[1]).size(), 1u);
  EXPECT_TRUE(chunks_of(pages[2]).empty());
  EXPECT_TRUE(chunks_of(pages[3]).empty());  // deleted up front, never stored again
  EXPECT_EQ(live_index_state().vectors, before.vectors + 2);  // added to, not rebuilt
}

TEST_F(VectorStoreTest, SemanticSearchWithoutAnIndexLoadsNothing) {
  std::filesystem::remove_all(model_dir());
  EXPECT_TRUE(semantic_search("anything").empty());
  EXPECT_FALSE(std::filesystem::exists(model_dir() / "model.onnx"));
}

TEST_F(VectorStoreTest, SemanticSearchRanksPagesByTheirBestChunk) {
  // 120 pages with one random vector each: limit 100 asks the index for all
  // 120 and must give the true best 100, best first.
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  std::vector<std::pair<double, std::int64_t>> truth;
  const std::vector<float> query = testing::expected_vector({{testing::VEHICLE, 1}, {testing::QUERY, 1}});
  for (int i = 0; i < 120; ++i) {
    std::vector<float> v(DIMS);
    float norm = 0;
    for (float& x : v) {
      x = normal(rng);
      norm += x * x;
    }
    for (float& x : v) x /= std::sqrt(norm);
    const std::int64_t page = add_page("p", "");
    PooledConnection db = get_db();
    const std::string blob = encode_embedding(v);
    db->prepare("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (?, 0, ?, ?)")
        .bind(1, page)
        .bind(2, "chunk " + std::to_string(page))
        .bind_blob(3, blob.data(), blob.size())
        .run();
    db->commit();
    double dot = 0;
    for (std::size_t d = 0; d < DIMS; ++d) dot += static_cast<double>(v[d]) * query[d];
    truth.emplace_back(dot, page);
  }
  build_index();
  std::sort(truth.rbegin(), truth.rend());

  const auto hits = semantic_search("automobile");
  ASSERT_EQ(hits.size(), 100u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].page_id, truth[i].second) << i;
    EXPECT_NEAR(hits[i].score, truth[i].first, 0.02) << i;
    EXPECT_EQ(hits[i].chunk_text, "chunk " + std::to_string(hits[i].page_id));
  }
}

TEST_F(VectorStoreTest, SemanticSearchKeepsEachPagesBestChunk) {
  const std::int64_t mixed = add_page("Mixed", "");
  store(mixed, "",
        "A kitten and a car sat in the sun.\n\nThe truck engine and the car motor roared.");
  const std::int64_t pets = add_page("Pets", "");
  store(pets, "", "My cat, my kitten and one more pet.");

  const auto hits = semantic_search("automobile", 5);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].page_id, mixed);
  EXPECT_EQ(hits[0].chunk_text, "The truck engine and the car motor roared.");
  const Counts query = {{testing::VEHICLE, 1}, {testing::QUERY, 1}};
  EXPECT_NEAR(hits[0].score, testing::cosine(query, {{testing::VEHICLE, 4}}), 0.01);
  EXPECT_EQ(hits[1].page_id, pets);

  EXPECT_EQ(semantic_search("automobile", 1).size(), 1u);
  EXPECT_TRUE(semantic_search("automobile", 0).empty());
}

}  // namespace
}  // namespace moorlet
