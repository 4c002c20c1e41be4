// Upkeep of the friends' full-text index (see remote_index.h).

#include "storage/remote_index.h"

#include "storage/database.h"

namespace moorlet {

void merge_remote_index(Connection& db) {
  db.exec("INSERT INTO remote_pages_fts(remote_pages_fts) VALUES ('optimize')");
}

}  // namespace moorlet
