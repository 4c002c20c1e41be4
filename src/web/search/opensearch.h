// The browser's search bar: the OpenSearch description that lets Firefox and
// Chrome add this instance as a search engine (every page's head links it,
// see templates.cpp), and the suggestions the browser shows while a search
// is typed there.
//
// The description names the instance by its site name and points the
// browser at http://localhost on the port the HTTP server really listens on
// (WebContext::http_port), as the bookmarklet does.
//
// Thread-safe; reads the settings store and the pages through the pool.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

inline constexpr std::string_view OPENSEARCH_CONTENT_TYPE = "application/opensearchdescription+xml";
inline constexpr std::string_view SUGGESTIONS_CONTENT_TYPE = "application/x-suggestions+json";

// Most pages one suggestion answer lists.
inline constexpr std::size_t SUGGESTION_TITLES = 8;

// Longest short name the OpenSearch format allows, in characters.
inline constexpr std::size_t SHORT_NAME_CHARS = 16;

// GET /opensearch.xml: the OpenSearch description document.
Response handle_opensearch(const WebContext& context);

// GET /suggest?q=: OpenSearch suggestions, the JSON array [q, [titles],
// [descriptions], [addresses]] for up to SUGGESTION_TITLES saved pages whose
// title begins with `q` (leading white space dropped; ASCII letters compared
// without case), in title order. The descriptions are the pages' summaries.
Response handle_suggest(const FormValues& query);

}  // namespace moorlet
