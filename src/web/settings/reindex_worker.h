// The background reindex started from the semantic index page: at most one
// at a time, process-wide. The worker runs reindex_all, writes its progress
// ("{done}/{total}") to the setting `reindex_progress` after each saved page
// and empties it when it ends, however it ends. Its failures are swallowed:
// the page shows only that the progress line is gone and how many pages have
// embeddings.
//
// The thread is detached, so it never keeps the process alive; a process
// that ends mid-run leaves the last progress value behind.
//
// Thread-safe: the check and the start are one step under a lock, so two
// requests at once (the HTTP thread and a mesh thread) start one worker.
#pragma once

namespace moorlet {

// Starts the worker unless one is running. Returns true when this call
// started it.
bool start_reindex();

// True from start_reindex until the worker has emptied `reindex_progress`
// and is about to end.
bool reindex_running();

// Blocks until no worker runs. For tests, which must not leave a worker
// writing to a database they are about to remove.
void wait_for_reindex();

}  // namespace moorlet
