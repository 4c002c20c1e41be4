// The side index for every script: FTS5 tables beside pages_fts and
// remote_pages_fts that hold the search form of base/search_text.h (folded,
// Han, kana and Hangul cut into characters, Thai and its neighbours into
// dictionary words) for the rows that need it.
//
// - `pages_words` (title, body, url, note) and `remote_pages_words` (title,
//   url, note): the same columns as the default indexes, in the same order,
//   with the engine's default tokenizer, so that a stock sqlite3 shell
//   queries them too (MATCH, bm25, rowid). They keep no copy of the text
//   (content=''): removing an entry takes the search forms it was made of,
//   which the updater makes again from the row's earlier values, queued by
//   the triggers at the change.
// - Only rows for which needs_search_form holds in some column have an entry:
//   text of spaced scripts is matched the same in the default index, so a
//   library in Latin letters adds next to nothing.
// - The triggers are plain SQL: each insert, delete and update of an indexed
//   column queues the row id, with the values the row had before the change
//   (`pages_words_queue`, `remote_pages_words_queue`), and
//   update_search_words brings the queued rows into the side index. A stock
//   shell that writes a page therefore works; the page's entry follows when
//   Moorlet next runs.
// - `search_words_format`: the SEARCH_FORM_VERSION the entries were made
//   with; a file made with another is built again from the start.
// - `search_words_build`: one row, holding how many rows were queued, while
//   the first build runs (a file from before the side index, queued whole at
//   its first start). Until it is gone the side index is incomplete and
//   search matches as before.
//
// Functions are thread-safe; a Connection is used by one thread at a time.
#pragma once

#include <memory>

#include "base/periodic_look.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace moorlet {

class Connection;

// How many queued rows update_search_words takes per transaction: enough
// that commits cost little, few enough that a writer waiting behind a batch
// waits a few milliseconds only.
inline constexpr std::size_t SEARCH_WORDS_BATCH = 100;

// How often the background updater looks for queued rows when it found none.
inline constexpr std::chrono::milliseconds SEARCH_WORDS_LOOK_INTERVAL{200};

// Creates the side index, its queues and triggers when missing; a file that
// had none queues every page and remote page and starts the first build.
// Part of init_db. REQUIRES: pages and remote_pages exist.
void create_search_words_index(Connection& db);

// Brings up to `limit` queued rows into the side index (each table's queue
// in id order), in one transaction, committed; removes an entry whose row is
// gone or no longer needs one. Ends the first build when both queues are
// empty. Returns how many rows it took. REQUIRES: no transaction open on
// `db`. Throws DatabaseError.
std::size_t update_search_words(Connection& db, std::size_t limit = SEARCH_WORDS_BATCH);

// Runs update_search_words until both queues are empty (tests, tools).
void update_all_search_words(Connection& db);

struct SearchWordsProgress {
  bool building = false;  // the first build has not finished
  int64_t done = 0;       // rows of the first build taken so far
  int64_t total = 0;      // rows the first build queued
};

// Where the first build stands (for the about page).
SearchWordsProgress search_words_progress(Connection& db);

// True when the side index holds every row (the first build is over), so a
// search may rely on it.
bool search_words_ready(Connection& db);
// The query search_words_ready runs (one row, 1 or 0), for a caller that
// keeps it prepared on its connection.
inline constexpr const char* SEARCH_WORDS_READY = "SELECT NOT EXISTS (SELECT 1 FROM search_words_build)";

// Starts the background updater, which runs until the returned look is
// stopped or destroyed (start-up owns it): it takes queued rows batch after
// batch on a pooled connection, and looks again every
// SEARCH_WORDS_LOOK_INTERVAL when there are none. A failure is reported on
// stderr and retried at the next look. Throws std::system_error when its
// thread cannot be made.
std::unique_ptr<PeriodicLook> start_search_words_updater();

}  // namespace moorlet
