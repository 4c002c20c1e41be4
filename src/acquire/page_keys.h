// The per-page keys of the duplicates view: the "same page" key of a page's
// address (url_key.h) and the content hash of its stored text
// (text_hash.h), kept in the table `page_keys` beside `pages`.
//
// The one store of pages (page_store.h) calls store_page_keys in the
// transaction that stores a page's text. The schema drops a page's keys when its address or text
// changes or the page goes, so a page written any other way is merely left
// without keys, and fill_page_keys makes them: at start-up, which also fills
// a file from before the keys existed, and before the duplicates view reads
// them.
//
// Functions are thread-safe; a Connection is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moorlet {

class Connection;

// How many pages fill_page_keys reads and keys per transaction: enough that
// the commits cost little, few enough that a batch's text (read to hash it)
// stays a few megabytes and other writers wait for a short while only.
inline constexpr std::size_t PAGE_KEYS_BATCH = 500;

// Stores (or replaces) the keys of page `page_id` from the address and the
// text it is stored with. Does not commit. Throws DatabaseError.
void store_page_keys(int64_t page_id, std::string_view url, std::string_view body,
                     Connection& db);

// Makes the keys of every page that has none, PAGE_KEYS_BATCH pages per
// transaction, each committed, in page id order; a fill cut short carries on
// at the next call. Reads each page's url and body; writes only `page_keys`
// (no page row, so neither `last_modified` nor the full-text entries move).
// Returns how many pages it keyed. REQUIRES: no transaction open on `db`.
// Throws DatabaseError, keeping the batches committed before.
std::size_t fill_page_keys(Connection& db, std::size_t batch = PAGE_KEYS_BATCH);

// fill_page_keys on a pooled connection of its own. Start-up calls it once,
// right after init_db.
std::size_t fill_page_keys();

}  // namespace moorlet
