// The semantic index page (GET "/reindex"): how many saved pages have
// embeddings, the progress of a running reindex, and the button (POST
// "/reindex") that starts a full reindex in the background.
//
// Thread-safe: the counts are read on a pooled connection; the worker is
// shared process-wide (see reindex_worker.h).
#pragma once

#include "records/records.h"

namespace moorlet {

// The semantic index page; a pointer to the settings page instead while
// semantic search is switched off.
Response handle_reindex_form();

// Starts the reindex worker and redirects to "/reindex"; when a worker is
// already running, answers the semantic index page at once instead. Does not
// look at `semantic_search`: a reindex started while it is off still loads
// (and if need be fetches) the embedding model.
Response handle_reindex_submit(const FormValues& body);

}  // namespace moorlet
