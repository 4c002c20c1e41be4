// Shared set-up for the semantic tests: a fresh database, the stand-in
// models of tests/fixtures/onnx (made by scripts/gen_onnx_fixtures.py), and
// what a test needs to work out the stand-in embedder's answers by hand.
//
// The stand-in embedder counts "concept" words: every vocabulary word
// belongs to at most one concept, and a text's vector is its concept counts,
// normalised, placed on a fixed signed permutation of the 384 dimensions.
// Cosines between embeddings therefore equal cosines between count vectors.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "semantic/embedding_matrix.h"
#include "semantic/embedding_model.h"
#include "semantic/live_index.h"
#include "semantic/model_files.h"
#include "semantic/reranker.h"
#include "storage/database.h"
#include "support/temp_database.h"

namespace moorlet::testing {

inline const std::filesystem::path ONNX_FIXTURES = MOORLET_SOURCE_DIR "/tests/fixtures/onnx";

// Concept slots of the stand-in models (see the generator script).
enum Concept : int { VEHICLE = 0, FELINE = 1, BAKING = 2, MUSIC = 3, GARDEN = 4, QUERY = 5,
                     SPACE = 6, MARKER = 7 };
// Output dimension and sign of each concept slot in the stand-in embedder.
inline constexpr std::array<std::pair<int, int>, 8> PROJECTION = {
    {{17, 1}, {203, -1}, {5, 1}, {360, 1}, {88, -1}, {141, 1}, {299, -1}, {42, 1}}};

using Counts = std::map<Concept, double>;

// The unit vector the stand-in embedder gives for these concept counts.
inline std::vector<float> expected_vector(const Counts& counts) {
  std::vector<float> v(DIMS, 0.0f);
  double norm = 0.0;
  for (const auto& [concept_slot, n] : counts) norm += n * n;
  norm = std::sqrt(norm);
  for (const auto& [concept_slot, n] : counts) {
    const auto [dim, sign] = PROJECTION[concept_slot];
    v[dim] = static_cast<float>(sign * n / norm);
  }
  return v;
}

// Cosine of two concept-count vectors, as the embeddings will show it.
inline double cosine(const Counts& a, const Counts& b) {
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (const auto& [c, n] : a) {
    na += n * n;
    auto it = b.find(c);
    if (it != b.end()) dot += n * it->second;
  }
  for (const auto& [c, n] : b) nb += n * n;
  return dot / std::sqrt(na * nb);
}

// Copies the files of the fixture model `name` into `dir`.
inline void install_model(const std::string& name, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& entry : std::filesystem::directory_iterator(ONNX_FIXTURES / name)) {
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// A refused port on loopback: a test that unexpectedly needs the Hub fails
// at once instead of reaching out of the machine.
inline constexpr const char* NO_HUB = "http://127.0.0.1:9";

// Each test starts with an empty database, the stand-in embedder in the model
// folder, no model or cross-encoder loaded and no live index.
class SemanticTest : public ::testing::Test {
 protected:
  SemanticTest() {
    setenv("HF_ENDPOINT", NO_HUB, 1);
    reset();
    install_model("embedder", model_dir());
  }
  ~SemanticTest() override { reset(); }

  static void reset() {
    forget_loaded_model();
    forget_loaded_reranker();
    clear_live_index();
  }

  // Saves a page and returns its id.
  std::int64_t add_page(const std::string& title, const std::string& body) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)")
        .bind_all("https://example.org/" + std::to_string(++pages_), title, body)
        .run();
    db->commit();
    return db->last_insert_rowid();
  }

  // Saves a subscription's remote page and returns its id.
  std::int64_t add_remote_page(const std::string& title, const std::string& note) {
    PooledConnection db = get_db();
    db->exec("INSERT OR IGNORE INTO subscriptions (id, dest_hash) VALUES (1, 'abc')");
    db->prepare("INSERT INTO remote_pages (subscription_id, url, title, note) VALUES (1, ?, ?, ?)")
        .bind_all("https://remote.example/" + std::to_string(++pages_), title, note)
        .run();
    db->commit();
    return db->last_insert_rowid();
  }

  TempDatabase database_;
  int pages_ = 0;
};

}  // namespace moorlet::testing
