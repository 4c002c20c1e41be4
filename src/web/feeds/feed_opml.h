// Moving the feed list in and out as OPML, the format every feed reader
// imports and exports: GET "/feeds/export.opml" and POST "/feeds/import".
//
// Thread-safe: each call works on pooled connections of its own.
#pragma once

#include <string>

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The import and export part of the feeds page.
std::string opml_section();

// Every feed as an OPML 2.0 file (a download named "moorlet-feeds.opml"),
// its tags as the outline's category.
Response handle_feeds_opml_export();

// Reads `opml_file` (an upload) or else `opml_text`, subscribes to each
// feed not subscribed yet (its folders or category as its tags, checked
// daily, the first check due at once) and starts their first check.
// Answers the job page, or the feeds page with what was read and why
// anything was passed over.
Response handle_feeds_opml_import(const WebContext& context, const FormValues& body);

}  // namespace moorlet
