// The vector store: every embedded chunk of a page is kept as a row of the
// chunks table (its text and its embedding blob) and added to the live index,
// so that vectors survive restarts and are searchable at once.
//
// Saved pages get one row per chunk (chunk_index 0, 1, ...), remote pages
// (entries of subscribed lists) exactly one. Embedding a page again replaces
// its rows as a whole; the replaced vectors stay in the live index as stale
// entries until the next rebuild.
//
// Thread-safety: every function may run on any thread, each with its own
// connection; the model and the live index guard themselves.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace moorlet {

class Connection;

// Replaces the chunk rows of saved page `page_id` with the chunks of its
// title and body, commits `db` (with whatever the caller had pending on it)
// and adds the new vectors to the live index. When the text gives no chunks
// nothing is changed, so earlier rows stay. Model and database errors
// propagate; this function's own writes are then undone, the caller's are
// left as they were.
void store_embeddings(std::int64_t page_id, std::string_view title, std::string_view body,
                      Connection& db);

// The same for remote page `remote_page_id`: one row embedding
// "{title}: {note}", or the title alone when the note is empty. Nothing is
// done when that text is blank.
void store_remote_embeddings(std::int64_t remote_page_id, std::string_view title,
                             std::string_view note, Connection& db);

// The indexer's embedding step, run right after it committed a fetched page:
// when semantic search is on (semantic_search_enabled) stores the page's
// embeddings on `db`. A failure to embed or store is swallowed (the page
// stays saved without new chunks); an error reading the setting is not.
void embed_indexed_page(std::int64_t page_id, std::string_view title, std::string_view body,
                        Connection& db);

// Manual entry's embedding step, run after the page was saved: when
// semantic search is on (semantic_search_enabled) stores the embeddings of the title and
// the description on `db` and commits. A failure is printed to `console` as
// "Error generating embeddings: {error}" and otherwise swallowed.
void embed_manual_page(std::int64_t page_id, std::string_view title, std::string_view description,
                       Connection& db, std::ostream& console);

}  // namespace moorlet
