// Maintenance: shrinking the database file on request.

#include "storage/database.h"

namespace moorlet {

void vacuum_db() {
  PooledConnection db = get_db();
  // The checkpoint first, so the VACUUM rewrites a file that already holds
  // everything and the log ends up empty; its result row tells nothing the
  // user acts on.
  db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db->exec("VACUUM");
}

}  // namespace moorlet
