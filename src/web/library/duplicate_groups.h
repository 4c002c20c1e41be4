// Finding saved pages that are the same page under different addresses: the
// groups the duplicates view lists. Two pages belong together when their
// addresses have the same "same page" key (acquire/url_key.h) or their
// stored texts the same hash (acquire/text_hash.h); a group is everything
// joined by either, so a page reached from one by address and from another
// by text puts all three in one group.
//
// Functions are thread-safe; a Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace moorlet {

class Connection;

struct DuplicateGroup {
  std::vector<int64_t> ids;    // page ids, ascending; at least two
  bool same_address = false;   // some of them share an address key
  bool same_text = false;      // some of them share a text hash
};

// Every group of two or more pages, by the keys in `page_keys` as they stand
// (fill_page_keys brings them up to date), newest first: ordered by the
// highest page id of each group, descending. The keys are grouped in SQL
// over their indexes, so only pages that have a twin reach this code.
// Throws DatabaseError.
std::vector<DuplicateGroup> find_duplicate_groups(Connection& db);

}  // namespace moorlet
