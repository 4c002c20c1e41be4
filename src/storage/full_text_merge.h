// Merging the segments of two full-text indexes that the search page reads
// on every search: the friends' entries (remote_pages_fts) and the link
// labels (links_label_trigrams).
//
// FTS5 writes what a transaction adds as new segments of its index, one for
// every statement that runs a trigger, and merges them only now and then
// (the label index keeps about one segment for each power of two of its
// size: 8 at a million links). Every term a search looks up is looked up in
// each segment, so an index in many segments costs several times what the
// same index costs in one: the friends' matches of a search about 3.5 times
// (21 segments), the link suggestions about 2.3 times (8 segments). Merging
// rewrites the whole index, so it is done where many rows have just been
// written at once: after a sync has stored a friend's list (about 10 ms for
// 10,000 entries, 50 ms for 60,000), and after a job (the label index of a
// million links in about 0.7 s). What an index matches does not change.
//
// Both work on the caller's connection and leave committing to it.
#pragma once

namespace moorlet {

class Connection;

// Merges remote_pages_fts into a single segment.
void merge_remote_index(Connection& db);

// Segments the label index may have before merge_link_label_index merges
// them: a few pages added by hand leave some small ones, which cost little.
inline constexpr int LABEL_INDEX_SEGMENTS_KEPT = 4;

// Merges links_label_trigrams into a single segment when it has more than
// LABEL_INDEX_SEGMENTS_KEPT; true when it did.
bool merge_link_label_index(Connection& db);

}  // namespace moorlet
