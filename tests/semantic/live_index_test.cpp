// The live nearest-neighbour index: growth, search results and their chunk
// ids, and rebuilding it from the chunks table.
#include "semantic/live_index.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/errors.h"
#include "semantic/embedding_blob.h"
#include "semantic/index_build.h"
#include "semantic/semantic_fixture.h"

namespace moorlet {
namespace {

EmbeddingMatrix random_unit_rows(std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  EmbeddingMatrix m = zero_matrix(rows);
  for (float& v : m.f32) v = normal(rng);
  for (std::size_t i = 0; i < rows; ++i) {
    float norm = 0;
    for (float v : m.row(i)) norm += v * v;
    for (float& v : m.row(i)) v /= std::sqrt(norm);
  }
  return m;
}

std::vector<std::int64_t> id_range(std::int64_t first, std::size_t n) {
  std::vector<std::int64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = first + static_cast<std::int64_t>(i);
  return ids;
}

// A vector along dimension `d`, slightly tilted towards dimension `e`.
std::vector<float> axis(std::size_t d, std::size_t e = 0, float tilt = 0.0f) {
  std::vector<float> v(DIMS, 0.0f);
  v[d] = 1.0f;
  v[e] += tilt;
  return v;
}

EmbeddingMatrix rows_of(const std::vector<std::vector<float>>& vectors) {
  EmbeddingMatrix m;
  for (const auto& v : vectors) m.f32.insert(m.f32.end(), v.begin(), v.end());
  m.rows = vectors.size();
  return m;
}

class LiveIndexTest : public testing::SemanticTest {};

TEST_F(LiveIndexTest, GrowsToTwiceTheLargerOfNeedAndCapacity) {
  EXPECT_FALSE(live_index_state().exists);

  // One page at a time: the first creates the index at 1024; the 1025th
  // vector resizes it to 2050 (twice the need beats twice the capacity).
  add_to_index(id_range(1, 1024), random_unit_rows(1024, 1));
  EXPECT_EQ(live_index_state().capacity, 1024u);
  add_to_index(id_range(2000, 1), random_unit_rows(1, 2));
  EXPECT_EQ(live_index_state().capacity, 2050u);
  EXPECT_EQ(live_index_state().vectors, 1025u);

  // 3,000 at once into an empty index of 1024: 6,000.
  clear_live_index();
  add_to_index(id_range(1, 3000), random_unit_rows(3000, 3));
  EXPECT_EQ(live_index_state().capacity, 6000u);
  EXPECT_EQ(live_index_state().vectors, 3000u);

  // Every vector stays findable as its own nearest neighbour.
  const EmbeddingMatrix probe = random_unit_rows(3000, 3);
  for (std::size_t i : {0u, 1500u, 2999u}) {
    const auto nearest = nearest_chunks(probe.row(i), 1);
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_EQ(nearest[0].first, static_cast<std::int64_t>(i + 1));
    EXPECT_NEAR(nearest[0].second, 1.0f, 1e-5f);
  }
}

TEST_F(LiveIndexTest, NearestChunksComeBestFirstWithTheirCosines) {
  EXPECT_TRUE(nearest_chunks(axis(0), 5).empty());  // no index yet

  // Chunk ids follow the labels, whatever their values.
  add_to_index(std::vector<std::int64_t>{70, 40}, rows_of({axis(0), axis(1)}));
  add_to_index(std::vector<std::int64_t>{90}, rows_of({axis(0, 1, 1.0f)}));  // 45 degrees

  const auto nearest = nearest_chunks(axis(0, 1, 0.2f), 10);  // k cut to 3
  ASSERT_EQ(nearest.size(), 3u);
  const double norm = std::sqrt(1.0 + 0.04);
  const std::pair<std::int64_t, double> expected[] = {
      {70, 1.0 / norm}, {90, 1.2 / norm / std::sqrt(2.0)}, {40, 0.2 / norm}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(nearest[i].first, expected[i].first) << i;
    EXPECT_NEAR(nearest[i].second, expected[i].second, 1e-5) << i;
  }
  EXPECT_TRUE(nearest_chunks(axis(0), 0).empty());
}

class IndexBuildTest : public testing::SemanticTest {
 protected:
  // Stores a chunk row with `vector` for a new page; returns the chunk id.
  std::int64_t add_chunk(const std::vector<float>& vector) {
    const std::int64_t page = add_page("p", "");
    const std::string blob = encode_embedding(vector);
    return insert_chunk(page, blob);
  }
  std::int64_t insert_chunk(std::int64_t page, const std::string& blob) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (?, 0, 't', ?)")
        .bind(1, page)
        .bind_blob(2, blob.data(), blob.size())
        .run();
    db->commit();
    return db->last_insert_rowid();
  }
};

TEST_F(IndexBuildTest, HoldsExactlyTheStoredVectorsInIdOrder) {
  // A live index with vectors that are not (or no longer) in the table.
  add_to_index(id_range(500, 3), rows_of({axis(5), axis(6), axis(7)}));

  const std::int64_t a = add_chunk(axis(0));
  const std::int64_t b = add_chunk(axis(1));
  const std::int64_t c = add_chunk(axis(2));
  {
    PooledConnection db = get_db();
    db->prepare("DELETE FROM pages WHERE id = (SELECT page_id FROM chunks WHERE id = ?)")
        .bind(1, b)
        .run();
    db->commit();
  }
  build_index();
  const LiveIndexState state = live_index_state();
  EXPECT_EQ(state.vectors, 2u);
  EXPECT_EQ(state.capacity, INITIAL_CAPACITY);
  EXPECT_EQ(nearest_chunks(axis(0), 1).front().first, a);
  EXPECT_EQ(nearest_chunks(axis(2), 1).front().first, c);
  EXPECT_EQ(nearest_chunks(axis(5), 2).size(), 2u);  // the old vectors are gone

  // An empty table clears the index.
  {
    PooledConnection db = get_db();
    db->exec("DELETE FROM chunks");
    db->commit();
  }
  build_index();
  EXPECT_FALSE(live_index_state().exists);
}

TEST_F(IndexBuildTest, BadBlobFailsAndLeavesTheOldIndex) {
  add_to_index(id_range(1, 1), rows_of({axis(3)}));
  add_chunk(axis(0));
  insert_chunk(add_page("p", ""), std::string(768, '\0'));  // a half-size blob
  EXPECT_THROW(build_index(), InvalidValue);
  EXPECT_EQ(live_index_state().vectors, 1u);
  EXPECT_EQ(nearest_chunks(axis(3), 1).front().first, 1);
}

TEST_F(IndexBuildTest, UsesTheCallersConnection) {
  // Rows the caller has written but not committed are visible only on its
  // own connection, so the rebuild must read through it.
  PooledConnection db = get_db();
  db->prepare("INSERT INTO pages (url, title) VALUES ('https://x.test/', 'x')").run();
  const std::string blob = encode_embedding(axis(4));
  db->prepare("INSERT INTO chunks (page_id, chunk_index, chunk_text, embedding) VALUES (?, 0, 't', ?)")
      .bind(1, db->last_insert_rowid())
      .bind_blob(2, blob.data(), blob.size())
      .run();
  build_index(&*db);
  EXPECT_EQ(live_index_state().vectors, 1u);
  EXPECT_TRUE(db->in_transaction());  // nothing committed on the caller's behalf
}

}  // namespace
}  // namespace moorlet
