// Hybrid ranking: reciprocal-rank fusion, reranking with and without the
// cross-encoder, and a search from stored pages to the final order, checked
// against scores worked out by hand.
#include "semantic/hybrid_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "semantic/reranker.h"
#include "semantic/search_integration.h"
#include "semantic/semantic_fixture.h"
#include "semantic/semantic_search.h"
#include "semantic/vector_store.h"
#include "storage/settings.h"

namespace moorlet {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(FuseRankings, SumsReciprocalRanksAndKeepsKeywordPagesFirstOnTies) {
  struct Case {
    const char* what;
    Ids keyword, semantic, fused;
  };
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"no keyword pages: the semantic order", {}, {5, 3, 9}, {5, 3, 9}},
      {"no semantic pages: the keyword order", {4, 8}, {}, {4, 8}},
      // 1/61 each: the keyword page was met first
      {"equal scores", {1}, {2}, {1, 2}},
      // 1: 1/61 + 1/63 beats 3: 1/61; 2 and 4 tie at 1/62, keyword first
      {"a page in both lists", {1, 2}, {3, 4, 1}, {1, 3, 2, 4}},
      // 7: 1/61 + 1/63 = 0.0322665 just beats 6: 2/62 = 0.0322581
      {"close sums", {7, 6}, {8, 6, 7}, {7, 6, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fuse_rankings(c.keyword, c.semantic), c.fused) << c.what;
  }
}

class HybridTest : public testing::SemanticTest {
 protected:
  Ids page_ids(const std::vector<RankedPage>& pages) {
    Ids ids;
    for (const RankedPage& page : pages) ids.push_back(page.page_id);
    return ids;
  }
  void delete_page(std::int64_t id) {
    PooledConnection db = get_db();
    db->prepare("DELETE FROM pages WHERE id = ?").bind(1, id).run();
    db->commit();
  }
};

TEST_F(HybridTest, RerankingWithoutACrossEncoderKeepsTheFusedOrder) {
  // No chunks stored: the semantic ranking is empty and the fused list is
  // the keyword list.
  Ids keyword;
  for (int i = 0; i < 35; ++i) keyword.push_back(add_page("Page", "text"));
  std::reverse(keyword.begin(), keyword.end());
  delete_page(keyword[3]);   // in the head: dropped
  delete_page(keyword[25]);  // in the tail: still returned (tails are not looked up)

  Ids expected(keyword.begin(), keyword.begin() + 30);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(page_ids(hybrid_search("query", keyword, 100, nullptr, /*use_reranker=*/true)), expected);
  EXPECT_EQ(page_ids(hybrid_search("query", keyword, 4)), Ids(keyword.begin(), keyword.begin() + 4));
  for (const RankedPage& page : hybrid_search("query", keyword, 100)) {
    EXPECT_EQ(page.chunk_text, "");  // keyword-only pages have no best chunk
  }

  // Every head page gone: nothing, although the tail holds ids.
  for (std::size_t i = 0; i < 20; ++i) delete_page(keyword[i]);
  EXPECT_TRUE(hybrid_search("query", keyword, 100, nullptr, true).empty());
  EXPECT_TRUE(hybrid_search("query", Ids{}, 100, nullptr, true).empty());
}

TEST_F(HybridTest, RerankScoresPairsAndPicksUpFilesPlacedLater) {
  // Query "car kitten": vehicle x1 + feline x1. The stand-in cross-encoder
  // scores the dot product of the concept counts.
  const std::vector<std::string> documents = {"truck engine", "cat", "bread", "car and cat"};
  using Scored = std::vector<std::pair<std::size_t, double>>;
  EXPECT_EQ(rerank("car kitten", documents, 3), (Scored{{0, 0.0}, {1, 0.0}, {2, 0.0}}));

  testing::install_model("cross-encoder", reranker_dir());
  // 2, 1, 0, 2: the tie keeps the lower index first.
  EXPECT_EQ(rerank("car kitten", documents, 3), (Scored{{0, 2.0}, {3, 2.0}, {1, 1.0}}));
  EXPECT_EQ(rerank("car kitten", documents).size(), 4u);
}

TEST_F(HybridTest, RerankDocumentsSeeTheFirst200CharactersOfTheBody) {
  testing::install_model("cross-encoder", reranker_dir());
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\u00e9";
  // Keyword-only pages, so the document is the title and the body's start.
  const std::int64_t late = add_page("C", std::string(200, 'x') + " kitten");  // cut off
  const std::int64_t wide = add_page("A", accents + " kitten");  // character 152, byte 302
  const std::int64_t early = add_page("B", "kitten");
  // Scores 0, 1, 1: the tie keeps the fused order.
  EXPECT_EQ(page_ids(hybrid_search("kitten", Ids{late, wide, early}, 10, nullptr, true)),
            (Ids{wide, early, late}));
}

TEST_F(HybridTest, BrokenCrossEncoderFallsBackToTheFusedOrder) {
  std::filesystem::create_directories(reranker_dir());
  std::ofstream(reranker_dir() / "model.onnx") << "not a model";
  std::filesystem::copy_file(testing::ONNX_FIXTURES / "cross-encoder" / "tokenizer.json",
                             reranker_dir() / "tokenizer.json");
  EXPECT_ANY_THROW(get_reranker());
  const Ids keyword = {add_page("A", "a"), add_page("B", "b"), add_page("C", "c")};
  EXPECT_EQ(page_ids(hybrid_search("query", keyword, 10, nullptr, true)), keyword);
}

// Six pages stored as the indexer stores them, searched for "kitten".
//
// Chunk concept counts (the chunk is "{title}: {body}") and the cosine of
// each with the query vector (feline 1, query-prefix 1):
//   road    "Road notes"             vehicle 4                    0
//   care    "Kitten care"            feline 2, vehicle 1          2/sqrt(10) = 0.632
//   garden  "Garden guide"           garden 4, vehicle 1, feline 1 1/6       = 0.167
//   trip    "Road trip with a cat"   feline 2, vehicle 2          1/2        = 0.500
//   shop    "Pet shop"               feline 3, vehicle 1          3/sqrt(20) = 0.671
//   friends "Feline friends"         feline 4                     1/sqrt(2)  = 0.707
// Semantic ranking: friends, shop, care, trip, garden, road.
// Keyword ranking ("kitten*"): care (title and body), shop ("Kittens").
// Fusion: care 1/61 + 1/63 = 0.03227, shop 2/62 = 0.03226, friends 1/61,
// trip 1/64, garden 1/65, road 1/66.
//
// Reranking: the document is "{title}. " and the first 200 characters of the
// best chunk, so the title counts twice. Feline counts (the query is
// feline 1): care 3, shop 4, friends 5, trip 3, garden 1, road 0; care and
// trip tie and keep their fused order.
class SearchEndToEnd : public HybridTest {
 protected:
  SearchEndToEnd() {
    set_setting("semantic_search", "1");
    road = index("Road notes", "The truck engine and the car motor need care.");
    care = index("Kitten care", "A kitten sleeps near the car all day long.");
    garden = index("Garden guide", "Plant seeds near the truck and let the cat watch the flowers.");
    trip = index("Road trip with a cat", "Our cat rides in the automobile and the truck every weekend.");
    shop = index("Pet shop", "Kittens and cats for sale, plus a car.");
    friends = index("Feline friends", "My cat and other cats are the best pets.");
  }

  std::int64_t index(const std::string& title, const std::string& body) {
    const std::int64_t id = add_page(title, body);
    PooledConnection db = get_db();
    embed_indexed_page(id, title, body, *db);
    return id;
  }

  // The search page's keyword ranking for a sanitised full-text query.
  Ids keyword_ranking(const std::string& fts_query) {
    PooledConnection db = get_db();
    Statement query = db->prepare(
        "SELECT pages.id FROM pages_fts JOIN pages ON pages.id = pages_fts.rowid "
        "WHERE pages_fts MATCH ? ORDER BY bm25(pages_fts, 10.0, 1.0, 5.0, 3.0) LIMIT 100");
    query.bind(1, fts_query);
    Ids ids;
    while (query.step()) ids.push_back(query.integer(0));
    return ids;
  }

  std::int64_t road, care, garden, trip, shop, friends;
};

TEST_F(SearchEndToEnd, FusesKeywordAndSemanticRankings) {
  const auto semantic = semantic_search("kitten");
  const std::pair<std::int64_t, double> expected_semantic[] = {
      {friends, 1 / std::sqrt(2.0)}, {shop, 3 / std::sqrt(20.0)}, {care, 2 / std::sqrt(10.0)},
      {trip, 0.5},                   {garden, 1 / 6.0},           {road, 0.0}};
  ASSERT_EQ(semantic.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(semantic[i].page_id, expected_semantic[i].first) << i;
    EXPECT_NEAR(semantic[i].score, expected_semantic[i].second, 0.01) << i;
  }
  // The best semantic match shares no word with the query.
  const Ids keyword = keyword_ranking("kitten*");
  ASSERT_EQ(keyword, (Ids{care, shop}));

  const auto fused = hybrid_search("kitten", keyword, 100);
  EXPECT_EQ(page_ids(fused), (Ids{care, shop, friends, trip, garden, road}));
  EXPECT_EQ(fused[2].chunk_text, "Feline friends: My cat and other cats are the best pets.");
  EXPECT_EQ(page_ids(hybrid_search("kitten", keyword, 2)), (Ids{care, shop}));

  // The search page's step: keyword list only while semantic search is off.
  PooledConnection db = get_db();
  set_setting("use_reranker", "0");
  EXPECT_EQ(semantic_fused_list("kitten", keyword, *db), page_ids(fused));
  set_setting("semantic_search", "0");
  EXPECT_EQ(semantic_fused_list("kitten", keyword, *db), keyword);
}

TEST_F(SearchEndToEnd, RerankingReordersTheHeadWithTheCrossEncoder) {
  const Ids keyword = keyword_ranking("kitten*");
  PooledConnection db = get_db();
  // use_reranker absent: the search page reranks by default. Without the
  // cross-encoder the fused order stands.
  EXPECT_EQ(semantic_fused_list("kitten", keyword, *db), (Ids{care, shop, friends, trip, garden, road}));

  testing::install_model("cross-encoder", reranker_dir());
  EXPECT_EQ(semantic_fused_list("kitten", keyword, *db), (Ids{friends, shop, care, trip, garden, road}));
  const auto scored = rerank("kitten", {"Road trip with a cat. Road trip with a cat: Our cat rides"});
  EXPECT_EQ(scored.front().second, 3.0);
}

TEST_F(SearchEndToEnd, SemanticFailureFallsBackToKeywords) {
  // The model is gone (and cannot be fetched) while the index still exists.
  forget_loaded_model();
  std::filesystem::remove_all(model_dir());
  const Ids keyword = keyword_ranking("kitten*");
  PooledConnection db = get_db();
  EXPECT_EQ(semantic_fused_list("kitten", keyword, *db), keyword);
  EXPECT_ANY_THROW(hybrid_search("kitten", keyword, 100, &*db));
}

}  // namespace
}  // namespace moorlet
