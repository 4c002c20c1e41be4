// The semantic index page (GET "/reindex"): how many saved pages have
// embeddings, the progress of a running reindex, and the button (POST
// "/reindex") that starts a full reindex in the background.
//
// Thread-safe: the counts are read on a pooled connection; the worker is the
// context's (see reindex_worker.h).
#pragma once

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The semantic index page; a pointer to the settings page instead while
// semantic search is switched off.
Response handle_reindex_form(const WebContext& context, const CsrfToken& csrf);

// Starts a run of the context's reindex worker and redirects to
// "/reindex"; when a run is going already, answers the semantic index page at once instead. Does not
// look at `semantic_search`: a reindex started while it is off still loads
// (and if need be fetches) the embedding model.
Response handle_reindex_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& body);

}  // namespace moorlet
