// Upkeep of the full-text index over friends' entries (remote_pages_fts).
//
// FTS5 writes what a transaction adds as new segments of its index, one for
// every statement that runs a trigger, and merges them only now and then; a
// friend's listing of a few thousand entries so leaves the index in a
// couple of dozen segments. Every term a search looks up is looked up in
// each segment, so the friends' matches of one search cost about four times
// as much in such an index as in the same index merged into one segment.
// Friends' lists change only when a sync stores them, so merging at the end
// of each sync keeps the index in one piece (about 10 ms for 10,000
// entries, 50 ms for 60,000).
//
// Works on the caller's connection and leaves committing to it.
#pragma once

namespace moorlet {

class Connection;

// Merges remote_pages_fts into a single segment. What it matches does not
// change.
void merge_remote_index(Connection& db);

}  // namespace moorlet
