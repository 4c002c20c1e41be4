// Storing embedded chunks (see vector_store.h).
//
// The rows of one page are written inside a savepoint: if anything fails
// between deleting the old rows and the commit, exactly those writes are
// undone, and the caller's connection is left as it was. Without it a caller
// that commits later (a subscription sync moves on to its next site) would
// commit a page whose old chunks are gone and whose new ones are partial.

#include "semantic/vector_store.h"

#include <ostream>
#include <string>
#include <vector>

#include "semantic/chunking.h"
#include "semantic/embedding_blob.h"
#include "semantic/embedding_model.h"
#include "semantic/half_precision_setting.h"
#include "semantic/live_index.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace moorlet {

namespace {

// Runs `write` inside a savepoint of `db`; on an error rolls back to it and
// rethrows.
template <typename Write>
void in_savepoint(Connection& db, Write&& write) {
  db.exec("SAVEPOINT store_chunks");
  try {
    write();
  } catch (...) {
    try {
      db.exec("ROLLBACK TO store_chunks");
      db.exec("RELEASE store_chunks");
    } catch (const DatabaseError&) {
      // The connection is broken; the first error is the one to report.
    }
    throw;
  }
  db.exec("RELEASE store_chunks");
}

std::int64_t insert_chunk(Statement& insert, std::int64_t chunk_index, const std::string& text,
                          std::span<const float> vector, Connection& db) {
  const std::string blob = encode_embedding(vector);
  insert.bind(3, chunk_index).bind(4, text).bind_blob(5, blob.data(), blob.size());
  insert.run();
  return db.last_insert_rowid();
}

}  // namespace

void store_embeddings(std::int64_t page_id, std::string_view title, std::string_view body,
                      Connection& db) {
  const std::vector<std::string> chunks = chunk_text(title, body);
  if (chunks.empty()) return;
  const EmbeddingMatrix vectors = widen_to_float32(embed(chunks));

  std::vector<std::int64_t> ids;
  in_savepoint(db, [&] {
    db.prepare("DELETE FROM chunks WHERE page_id = ?").bind(1, page_id).run();
    Statement insert = db.prepare(
        "INSERT INTO chunks (page_id, remote_page_id, chunk_index, chunk_text, embedding) "
        "VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, page_id).bind_null(2);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ids.push_back(insert_chunk(insert, static_cast<std::int64_t>(i), chunks[i], vectors.row(i), db));
    }
  });
  db.commit();
  add_to_index(ids, vectors);
}

void store_remote_embeddings(std::int64_t remote_page_id, std::string_view title,
                             std::string_view note, Connection& db) {
  const std::string text =
      note.empty() ? std::string(title) : std::string(title) + ": " + std::string(note);
  if (is_blank(text)) return;
  const std::vector<std::string> texts = {text};
  const EmbeddingMatrix vectors = widen_to_float32(embed(texts));

  std::int64_t id = 0;
  in_savepoint(db, [&] {
    db.prepare("DELETE FROM chunks WHERE remote_page_id = ?").bind(1, remote_page_id).run();
    Statement insert = db.prepare(
        "INSERT INTO chunks (page_id, remote_page_id, chunk_index, chunk_text, embedding) "
        "VALUES (?, ?, ?, ?, ?)");
    insert.bind_null(1).bind(2, remote_page_id);
    id = insert_chunk(insert, 0, text, vectors.row(0), db);
  });
  db.commit();
  const std::int64_t ids[] = {id};
  add_to_index(ids, vectors);
}

void embed_indexed_page(std::int64_t page_id, std::string_view title, std::string_view body,
                        Connection& db) {
  if (!semantic_search_enabled()) return;
  try {
    store_embeddings(page_id, title, body, db);
  } catch (const std::exception&) {
    // The page itself is saved; it simply has no (new) chunks until the next
    // save or reindex. Indexing must not fail for want of a model.
  }
}

void embed_manual_page(std::int64_t page_id, std::string_view title, std::string_view description,
                       Connection& db, std::ostream& console) {
  try {
    if (!semantic_search_enabled()) return;
    store_embeddings(page_id, title, description, db);
    db.commit();
  } catch (const std::exception& error) {
    console << "Error generating embeddings: " << error.what() << std::endl;
  }
}

}  // namespace moorlet
