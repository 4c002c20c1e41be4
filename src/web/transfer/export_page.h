// The export (GET "/export"): the saved pages' URLs, titles and notes as a
// JSON document, MAX_EXPORT pages a batch, as a file download. The document
// is valid input for the import.
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include "records/records.h"

namespace moorlet {

// Batch `batch` (first value of `query`, "0" when absent; a decimal whole
// number with optional sign and surrounding white space) of the pages in id
// order: an array of {"url", "title", "note"} objects, title null when the
// page has none, answered as "moorlet-export.json". A negative batch is the
// first; a batch past the end is the empty array. Throws InvalidValue when
// `batch` is not a whole number.
Response handle_export(const FormValues& query);

}  // namespace moorlet
