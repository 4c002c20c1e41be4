// Moorlet's own icon, so that browser tabs and bookmarks show it and a page
// load does not end in a 404 for /favicon.ico. Pages in the built-in layout
// carry it inline (a data: address, which the content security policy's
// img-src allows); GET "/favicon.ico" serves the same picture to pages that
// do not carry it (a custom template, plain-text answers).
//
// Thread-safe: constant data only.
#pragma once

#include <string>
#include <string_view>

#include "records/records.h"

namespace moorlet {

// The icon: a small SVG picture of a hill under a sun.
extern const std::string_view FAVICON_SVG;

// FAVICON_SVG as a data: address, safe to place inside a double-quoted HTML
// attribute.
const std::string& favicon_data_url();

// GET "/favicon.ico": FAVICON_SVG as "image/svg+xml", with a day's caching.
Response handle_favicon();

}  // namespace moorlet
