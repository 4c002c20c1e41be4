// Bringing an older index.db up to the current format. Internal to storage:
// init_db() calls this between creating the tables and creating the indexes.
#pragma once

namespace moorlet {

class Connection;

// Runs every migration whose condition holds, in order, committing after
// each. REQUIRES: the tables and triggers exist (created if missing).
void run_migrations(Connection& db);

}  // namespace moorlet
