// The full reindex behind the semantic index page: every chunk row is
// deleted, every saved and remote page embedded again, and the live index
// rebuilt from the table.
//
// Thread-safety: runs on the caller's thread (the reindex page starts a
// background thread for it, at most one at a time). Searches go on meanwhile
// against the old live index, to which every page stored here is also added.
#pragma once

#include <cstddef>
#include <functional>

namespace moorlet {

class Connection;

// Called after each saved page with (pages done, total pages).
using ReindexProgress = std::function<void(std::size_t done, std::size_t total)>;

// Deletes every chunk row and commits, then embeds every saved page in page
// id order (calling `progress` after each, when given) and every remote page,
// and finally rebuilds the live index. Uses `db` when given, else a pooled
// connection of its own. Stops at the first page whose embedding fails and
// lets the error out; the pages before it then have their new rows, the rest
// none, and the live index is not rebuilt. A page deleted while the reindex
// runs is skipped (it still counts towards progress).
void reindex_all(Connection* db = nullptr, const ReindexProgress& progress = {});

}  // namespace moorlet
