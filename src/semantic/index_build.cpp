// Rebuilding the live index from the chunks table (see index_build.h).
//
// Rows are read in slices of BATCH_SIZE, each slice starting after the last
// id of the one before (not at an offset): a chunk deleted between two
// slices then cannot shift a live row out of the next slice.

#include "semantic/index_build.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "semantic/embedding_blob.h"
#include "semantic/live_index.h"
#include "storage/database.h"

namespace moorlet {

namespace {

struct Rows {
  std::vector<std::int64_t> ids;
  EmbeddingMatrix vectors;
};

Rows read_rows(Connection& db) {
  Rows rows;
  const auto expected = static_cast<std::size_t>(db.query_integer("SELECT COUNT(*) FROM chunks"));
  if (expected == 0) return rows;
  rows.ids.reserve(expected);
  rows.vectors.f32.reserve(expected * DIMS);

  Statement slice = db.prepare("SELECT id, embedding FROM chunks WHERE id > ? ORDER BY id LIMIT ?");
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    slice.bind_all(after, static_cast<std::int64_t>(BATCH_SIZE));
    std::size_t read = 0;
    while (slice.step()) {
      const std::int64_t id = slice.integer(0);
      rows.vectors.f32.resize(rows.vectors.f32.size() + DIMS);
      decode_embedding(slice.blob(1), rows.vectors.row(rows.vectors.rows));
      ++rows.vectors.rows;
      rows.ids.push_back(id);
      after = id;
      ++read;
    }
    if (read < BATCH_SIZE) break;
  }
  return rows;
}

}  // namespace

void build_index(Connection* db) {
  Rows rows;
  if (db) {
    rows = read_rows(*db);
  } else {
    PooledConnection own = get_db();
    rows = read_rows(*own);
  }  // our own connection is back in the pool before the long build
  if (rows.ids.empty()) {
    clear_live_index();
    return;
  }
  replace_live_index(std::move(rows.ids), rows.vectors);
}

}  // namespace moorlet
