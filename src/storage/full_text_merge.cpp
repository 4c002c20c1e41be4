// Merging full-text segments (see full_text_merge.h).

#include "storage/full_text_merge.h"

#include "storage/database.h"

namespace moorlet {

void merge_remote_index(Connection& db) {
  db.exec("INSERT INTO remote_pages_fts(remote_pages_fts) VALUES ('optimize')");
}

bool merge_link_label_index(Connection& db) {
  // Each segment has a row in this b-tree of leaves for every leaf it has.
  Statement segments = db.prepare("SELECT count(DISTINCT segid) FROM links_label_trigrams_idx");
  segments.step();
  if (segments.integer(0) <= LABEL_INDEX_SEGMENTS_KEPT) return false;
  db.exec("INSERT INTO links_label_trigrams(links_label_trigrams) VALUES ('optimize')");
  return true;
}

}  // namespace moorlet
