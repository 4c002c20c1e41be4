// Rebuilding the live index (live_index.h) from the chunk rows of the
// database: at start-up, so that semantic search finds what earlier runs
// stored, and at the end of a full reindex.
//
// Thread-safety: may run on any thread. The table is read and the new index
// built without the index lock, so searches and additions go on against the
// old index meanwhile; vectors added to the old index after the rows were
// read are missing from the new one until the next rebuild (their rows are
// in the table).
#pragma once

#include <cstddef>

namespace moorlet {

class Connection;

// Chunk rows read per query while rebuilding.
inline constexpr std::size_t BATCH_SIZE = 50000;

// Replaces the live index with one holding exactly the vectors of the chunk
// rows (saved and remote pages alike), labelled in ascending chunk id order;
// clears it when the table holds none. Uses `db` when given (without
// committing), else a pooled connection of its own, given back before the
// index is built. Throws DatabaseError, or InvalidValue for a blob that is
// not an embedding blob, leaving the live index as it was.
void build_index(Connection* db = nullptr);

}  // namespace moorlet
