// The embedding model run through the real ONNX Runtime on stand-in models:
// what the model is fed (batches, padding, truncation, type ids, the query
// prefix), what is kept of its output (the first token, normalised), and the
// lazily loaded process-wide model.
#include "semantic/embedding_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "semantic/half_float.h"
#include "semantic/semantic_fixture.h"
#include "storage/settings.h"

namespace moorlet {
namespace {

using testing::Counts;
using testing::ONNX_FIXTURES;

std::string repeat(const std::string& word, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// What the probe model saw for one text: it reports, at token position 0,
// [1, batch size, padded length, real tokens, sum of type ids, count of
// "represent"]; after normalisation each is read back relative to the 1.
struct Seen {
  long batch, padded, tokens, type_sum, prefix_words;
};
Seen seen(const EmbeddingMatrix& m, std::size_t row) {
  const auto r = m.row(row);
  const auto value = [&](int k) { return std::lround(r[k] / r[0]); };
  return {value(1), value(2), value(3), value(4), value(5)};
}

TEST(EmbeddingModelInputs, BatchesOf32EachPaddedToItsOwnLongestText) {
  const EmbeddingModel probe(ONNX_FIXTURES / "probe");
  // 70 texts: "cat" repeated 1..70 times, except one very long text in the
  // last batch that the tokenizer must cut at 512 tokens.
  std::vector<std::string> texts;
  for (std::size_t n = 1; n <= 70; ++n) texts.push_back(repeat("cat", n == 66 ? 900 : n));
  const EmbeddingMatrix m = probe.embed(texts);
  ASSERT_EQ(m.rows, 70u);
  for (std::size_t i = 0; i < 70; ++i) {
    const Seen s = seen(m, i);
    const long expected_tokens = i == 65 ? 512 : static_cast<long>(i + 1 + 2);  // [CLS] .. [SEP]
    EXPECT_EQ(s.batch, i < 64 ? 32 : 6) << i;
    // Longest text of each batch: texts 32, 64, and the truncated one.
    EXPECT_EQ(s.padded, i < 32 ? 34 : i < 64 ? 66 : 512) << i;
    EXPECT_EQ(s.tokens, expected_tokens) << i;
    EXPECT_EQ(s.type_sum, 0) << i;
    EXPECT_EQ(s.prefix_words, 0) << i;
  }
}

TEST(EmbeddingModelInputs, QueriesGetThePrefixDocumentsDoNot) {
  const EmbeddingModel probe(ONNX_FIXTURES / "probe");
  const std::vector<std::string> texts = {"cat"};
  const Seen document = seen(probe.embed(texts), 0);
  const Seen query = seen(probe.embed(texts, /*is_query=*/true), 0);
  EXPECT_EQ(document.prefix_words, 0);
  EXPECT_EQ(query.prefix_words, 1);
  // The prefix's tokens come on top of the text's own, in one encoding.
  const std::size_t prefix_tokens =
      probe.tokenizer().encode(std::string(QUERY_PREFIX) + "cat").input_ids.size();
  EXPECT_EQ(query.tokens, static_cast<long>(prefix_tokens));
  EXPECT_GT(query.tokens, document.tokens);
}

class EmbedTest : public testing::SemanticTest {};

void expect_near_vector(std::span<const float> got, const std::vector<float>& want,
                        const std::string& what) {
  for (std::size_t d = 0; d < DIMS; ++d) EXPECT_NEAR(got[d], want[d], 0.01) << what << " dim " << d;
}

TEST_F(EmbedTest, KeepsTheFirstTokenVectorNormalised) {
  // The stand-in's later positions carry a marker; only the first token's
  // vector is the pooled text. Its quantized projection adds a little noise.
  const std::vector<std::string> texts = {
      "My cars and a truck",       // vehicle x2 ("my", "and", "a" have no concept)
      "Kitten bakes bread, cat!",  // feline x2, baking x2 ("bakes" -> bake ##s)
      "zzz qqq",                   // nothing known: an all-zero row stays zero
  };
  const EmbeddingMatrix m = embed(texts);
  ASSERT_EQ(m.rows, 3u);
  ASSERT_FALSE(m.half);
  expect_near_vector(m.row(0), testing::expected_vector({{testing::VEHICLE, 2}}), "cars");
  expect_near_vector(m.row(1),
                     testing::expected_vector({{testing::FELINE, 2}, {testing::BAKING, 2}}),
                     "kitten");
  for (float v : m.row(2)) ASSERT_EQ(v, 0.0f);
}

TEST_F(EmbedTest, QueryAndDocumentVectorsOfOneTextDiffer) {
  const std::vector<std::string> texts = {"automobile"};
  const EmbeddingMatrix document = embed(texts);
  const EmbeddingMatrix query = embed(texts, /*is_query=*/true);
  expect_near_vector(document.row(0), testing::expected_vector({{testing::VEHICLE, 1}}), "doc");
  expect_near_vector(query.row(0),
                     testing::expected_vector({{testing::VEHICLE, 1}, {testing::QUERY, 1}}),
                     "query");
}

TEST_F(EmbedTest, EmptyListLoadsNothing) {
  // No model files and no Hub: loading would fail, but nothing is loaded.
  std::filesystem::remove_all(model_dir());
  const EmbeddingMatrix m = embed(std::vector<std::string>{});
  EXPECT_EQ(m.rows, 0u);
  EXPECT_TRUE(m.f32.empty());
  EXPECT_FALSE(std::filesystem::exists(model_dir() / "model.onnx"));
  EXPECT_ANY_THROW(embed(std::vector<std::string>{"cat"}));
}

TEST_F(EmbedTest, CompressionSettingGivesHalfPrecisionValues) {
  const std::vector<std::string> texts = {"cat and guitar music"};
  const EmbeddingMatrix full = embed(texts);
  set_setting("compress_embeddings", "1");
  const EmbeddingMatrix half = embed(texts);
  ASSERT_TRUE(half.half);
  ASSERT_EQ(half.f16.size(), DIMS);
  for (std::size_t d = 0; d < DIMS; ++d) EXPECT_EQ(half.f16[d], float_to_half(full.f32[d])) << d;
}

TEST_F(EmbedTest, ModelWithTheWrongOutputShapeIsRefused) {
  // The cross-encoder gives one score per text, not texts x tokens x 384.
  testing::install_model("cross-encoder", model_dir());
  try {
    embed(std::vector<std::string>{"cat"});
    FAIL() << "expected an error";
  } catch (const InvalidValue& error) {
    EXPECT_NE(std::string(error.what()).find("expected texts x tokens x 384"), std::string::npos)
        << error.what();
  }
}

TEST_F(EmbedTest, FailedLoadLeavesNothingAndTheNextCallTriesAgain) {
  std::ofstream(model_dir() / "model.onnx", std::ios::trunc) << "not a model";
  EXPECT_ANY_THROW(get_session());
  EXPECT_ANY_THROW(get_session());  // a broken file that exists is never fetched again
  testing::install_model("embedder", model_dir());
  const std::vector<std::string> texts = {"garden"};
  EXPECT_EQ(embed(texts).rows, 1u);
}

TEST_F(EmbedTest, ConcurrentFirstCallersShareOneModel) {
  constexpr int THREADS = 4;
  std::vector<const EmbeddingModel*> seen_models(THREADS);
  std::vector<EmbeddingMatrix> results(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      seen_models[t] = &get_session();
      results[t] = get_session().embed(std::vector<std::string>{"rocket to the moon"});
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < THREADS; ++t) {
    EXPECT_EQ(seen_models[t], seen_models[0]);
    EXPECT_EQ(results[t].f32, results[0].f32);
  }
}

}  // namespace
}  // namespace moorlet
