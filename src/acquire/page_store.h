// The one way a page is written into the index. Whatever brought the page
// (a fetch for the add form, the bookmarklet, an import, a bookmarks file, a
// friend's list; a refresh or a followed move; text the person typed; a
// bookmark whose site could not be read), its row in `pages`, its links, its
// duplicate keys (page_keys.h), the tags it was given and its embeddings are
// stored here and nowhere else, so a new kind of content is taught in this
// one place.
//
// A caller describes the page (PageToStore) and says only what is its own:
// the note, the tags, the mesh destination, and what becomes of a page saved
// under the address already (WhenSaved).
//
// Thread-safe: store_page takes a pooled connection of its own; write_page
// and embed_stored_page work on the caller's, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquire/fetched_page.h"

namespace moorlet {

class Connection;

// Where the page's text came from. It decides what of the page is embedded
// and whether a failure to embed is told on the console.
enum class PageSource {
  FETCHED,  // read from its site: title and body are embedded; a failure to embed is swallowed
  TYPED,    // typed by the person: title and body are embedded; a failure is printed
  NO_TEXT,  // saved without text (its site could not be read): title and note are embedded; a failure is printed
};

// What becomes of a page saved under the address already.
enum class WhenSaved {
  REPLACE,      // it keeps its id and takes every value given; a new address is inserted
  KEEP,         // it stays as it is but for the tags given; a new address is inserted
  UPDATE_ONLY,  // only the saved page `page_id` under `url` is written; nothing is inserted
};

// How the tags given meet the page's own.
enum class TagUse {
  REPLACE,  // the page's tags become exactly those of the tag string
  ADD,      // the names of the tag string are added to the page's own
};

// A page to store. Values left empty (std::nullopt) keep what a saved page
// has; a new page then gets the column's default ("" for the note and the
// mesh destination, no links).
struct PageToStore {
  std::string url;      // the address it is stored under, as given (callers bring it into canonical form)
  std::string title;
  std::string body;     // the text searched, hashed for the duplicates view and embedded
  std::string summary;
  std::optional<std::vector<PageLink>> links;  // replace the page's links when given
  std::optional<std::string> note;
  std::optional<std::string> reticulum_dest;
  // The kind of document the text came from (pages.doc_type,
  // doc_type_name in fetched_page.h); left out, a saved page keeps its own.
  std::optional<std::string> doc_type;
  std::string tags;     // a tag string (tags.h); "" leaves the page's tags alone
  TagUse tag_use = TagUse::REPLACE;
  PageSource source = PageSource::FETCHED;
  WhenSaved when_saved = WhenSaved::REPLACE;
  int64_t page_id = 0;  // UPDATE_ONLY: the saved page to write
};

// What a store wrote.
struct StoredRow {
  int64_t id = 0;        // the page's row
  bool written = false;  // its text was stored (false: KEEP found it saved and left it)
};

// The writes of a store, in the transaction open on `db` (one is begun when
// none is): the row (last_modified the current local time), then, when its
// text was written, its links when given and its duplicate keys; then the
// tags given. Commits nothing and embeds nothing: the caller commits, then
// runs embed_stored_page. Returns nothing, having written nothing, when
// `when_saved` is UPDATE_ONLY and no saved page has that id and url (one
// removed or moved away meanwhile is not brought back). Throws
// DatabaseError; the caller's rollback then undoes every write of it.
std::optional<StoredRow> write_page(const PageToStore& page, Connection& db);

// The embedding step of a store whose writes `stored` are committed: when
// its text was written and semantic search is on (semantic_search_enabled),
// the page's embeddings are stored on `db` (which commits), as `page.source`
// says. Embedding failures do not leave it; for a FETCHED page an error
// reading the setting does.
void embed_stored_page(const PageToStore& page, const StoredRow& stored, Connection& db);

// A whole store on a pooled connection of its own: write_page, commit,
// embed_stored_page. Calls on different threads are safe: their transactions
// follow one another (each waits up to the pool's busy time-out for the
// write lock). Throws DatabaseError, having committed nothing, when a write
// fails; an error reading the embedding setting escapes after the page was
// saved.
std::optional<StoredRow> store_page(const PageToStore& page);

}  // namespace moorlet
