// The import (GET and POST "/import"): a pasted JSON array of at most
// IMPORT_LIMIT entries, each saved afresh through the indexer with its note.
// An export document is valid input; of each entry only "url" and "note"
// are read.
//
// Thread-safe as long as the indexing function is. The import runs in the
// request's own thread and holds the request until every entry has been
// fetched and stored; the indexer fetches several entries at once
// (parallel_index.h) and stores them in list order.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "acquire/parallel_index.h"
#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The most entries one submission may hold. Each entry may wait through
// several fetch time-outs, so this bounds how long one import holds the
// (single-threaded) front end.
inline constexpr size_t IMPORT_LIMIT = 100;

// Saves the entries of a list, calling on_done for each in list order with
// how it ended (index_urls' contract).
using ListIndexer = std::function<void(std::span<const IndexEntry> entries, const IndexDone& on_done)>;

// Saves one entry: fetches and stores `url` with `note`. Throws on failure.
using PageIndexer = std::function<void(std::string_view url, std::string_view note)>;

// The import form with `msg` under it, followed by the bookmarks file form
// with `bookmark_msg` under that one. Both are placed as they are, without
// escaping: the JSON import's messages are the system's own text, and the
// bookmarks form's caller escapes what it puts in.
Response handle_import_form(std::string_view msg = "", std::string_view bookmark_msg = "");

// Imports the first `data` value of `body` with `index_list`, and answers the
// form with the outcome: "Paste JSON data.", "Invalid JSON.", "Expected a
// JSON array.", "Too many entries. Maximum is 100." (nothing imported), or
// "Imported {n} page(s). {m} error(s).", followed, when documents among them
// were saved without text, by " {k} saved without text: {url} ({reason});
// ...". Entries without a URL are skipped;
// an entry that is not an object, or whose "url" or "note" is not text,
// counts as one error and is not indexed; the others go to `index_list` in
// their order (trimmed, no mesh destination), and each whose indexing fails
// counts as one error. Pages saved before a failing entry stay saved.
Response import_pages(const FormValues& body, const ListIndexer& index_list);

// import_pages indexing one entry after another with `index_page`.
Response import_pages(const FormValues& body, const PageIndexer& index_page);

// import_pages with index_urls fetching with context.page_fetch: several
// fetches at once within its default limits, pages stored in list order.
Response handle_import_submit(const WebContext& context, const FormValues& body);

}  // namespace moorlet
