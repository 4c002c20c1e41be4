// The bookmark import as a background job: a bookmarks file is read into a
// job's entries on the request's thread (quick: no fetching), and the job
// runner saves them in the background, several fetches at once
// (acquire/parallel_index.h).
//
// What happens to each bookmark, and the outcome it is counted under:
//  - "skipped": not an http or https address (javascript:, place:, data:,
//    file:, ...), no address at all, or one that cannot be read; nothing is
//    saved;
//  - "present" (already there): a page with the same canonical URL is saved
//    already, or the file listed it before; the bookmark's tags are added to
//    that page, nothing else changes;
//  - "saved": fetched and saved as the add form saves a page, with the
//    bookmark's note, then given its tags;
//  - "saved_without_text": the fetch failed (refused by the address guard,
//    an HTTP error, a time-out, a blocked or unreadable page); the bookmark is
//    saved all the same, the way manual entry saves a page: its title (the
//    address when it has none), its note and its tags, no text. A page saved
//    meanwhile under the same URL is kept as it is and only gets the tags.
//    The job page lists these with the reason, and "retry" fetches them
//    again;
//  - "failed": not even that could be saved (the database refused); retried
//    too.
//
// Thread-safe: see job_runner.h.
#pragma once

#include <string_view>

#include "web/jobs/job_runner.h"
#include "web/transfer/bookmark_file.h"

namespace moorlet {

inline constexpr std::string_view BOOKMARK_JOB_KIND = "bookmarks";

// Bytes of an address beyond which a bookmark is skipped. Browsers keep
// longer ones only for data: addresses, which are skipped anyway.
inline constexpr std::size_t MAX_BOOKMARK_URL_BYTES = 8192;

const JobKind& bookmark_import_kind();

// Reads the bookmarks file `bytes` into the entries of a job through
// `writer`, as start_bookmark_import does (without committing the last
// batch). Throws as start_bookmark_import.
void read_bookmarks_into(JobEntryWriter& writer, std::string_view bytes,
                         const BookmarkReadOptions& options);

// Reads the bookmarks file `bytes` into a new bookmark import job and starts
// it with `context` (see start_job). Throws InvalidValue with a message for the user when
// the file is empty, is not a bookmarks file, or holds no bookmarks; no job
// is left then.
JobStart start_bookmark_import(const WebContext& context, std::string_view bytes,
                               const BookmarkReadOptions& options);

}  // namespace moorlet
