// The export as a bookmarks file (GET "/export/bookmarks"): every saved page
// as a bookmark of the file format every browser imports, with its address,
// title, date, tags and note, as a download. The JSON export ("/export")
// stays as it is; this one is for moving to a browser or another bookmark
// tool, and an import of it here brings back the same pages, titles, tags
// and notes.
//
// Thread-safe: each call reads through a pooled connection of its own.
#pragma once

#include "records/records.h"

namespace moorlet {

// The file of all saved pages in id order: HREF, the title (the address
// when the page has none), ADD_DATE (the page's last_modified, as seconds
// since 1970), TAGS (its tag names joined by ","), PRIVATE="1" for a page
// tagged private, and its note as <DD>. Content type
// "text/html; charset=utf-8", downloaded as "moorlet-bookmarks.html".
// Throws DatabaseError when the database cannot be read.
Response handle_export_bookmarks();

}  // namespace moorlet
