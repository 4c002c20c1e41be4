// The import (GET and POST "/import"): a pasted JSON array of at most
// IMPORT_LIMIT entries, each saved afresh through the indexer with its note.
// An export document is valid input; of each entry only "url" and "note"
// are read.
//
// Thread-safe as long as the indexing function is. The import runs in the
// request's own thread and indexes one entry after another, so it holds the
// request for as long as all the fetches take.
#pragma once

#include <functional>
#include <string_view>

#include "web/records.h"

namespace moorlet {

// The most entries one submission may hold. Each entry may wait through
// several fetch time-outs, so this bounds how long one import holds the
// (single-threaded) front end.
inline constexpr size_t IMPORT_LIMIT = 100;

// Saves one entry: fetches and stores `url` with `note`. Throws on failure.
using PageIndexer = std::function<void(std::string_view url, std::string_view note)>;

// The import form with `msg` under it, followed by the bookmarks file form
// with `bookmark_msg` under that one. Both are placed as they are, without
// escaping: the JSON import's messages are the system's own text, and the
// bookmarks form's caller escapes what it puts in.
Response handle_import_form(std::string_view msg = "", std::string_view bookmark_msg = "");

// Imports the first `data` value of `body` with `index_page`, and answers the
// form with the outcome: "Paste JSON data.", "Invalid JSON.", "Expected a
// JSON array.", "Too many entries. Maximum is 100." (nothing imported), or
// "Imported {n} page(s). {m} error(s).". Entries without a URL are skipped;
// an entry that is not an object, whose "url" or "note" is not text, or
// whose indexing throws counts as one error and the import goes on. Pages
// saved before a failing entry stay saved.
Response import_pages(const FormValues& body, const PageIndexer& index_page);

// import_pages with the indexer's index_url.
Response handle_import_submit(const FormValues& body);

}  // namespace moorlet
