// Saving many pages at once: the import, the subscription pick and the
// bookmark import hand over a list and the user waits for all of it. The
// pages are fetched several at a time, since nearly all of a fetch is waiting
// on a remote site, but stored one after another on the calling thread, in
// list order, exactly as index_entry stores a single page. Every fetch goes
// through the caller's PageFetch, as index_entry's does, so the address guard,
// the redirect checks and the body bound apply to each one unchanged.
//
// The scheduling is that of run_in_parallel (parallel_fetch.h): at most
// `in_flight` fetches at once, at most `per_host` of them to one host (the
// host of the canonical URL), fetching at most 2 x in_flight entries ahead of
// the store point, workers started from and joined by the calling thread.
//
// Thread-safe: calls share nothing but the connection pool, which is
// internally locked, and the caller's fetch (see PageFetch in indexer.h).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <string>

#include "acquire/indexer.h"
#include "acquire/parallel_fetch.h"

namespace moorlet {

// How one entry ended: saved with its fetched title (error empty), or the
// error index_entry would have thrown for it (title empty).
struct IndexOutcome {
  std::string title;
  std::exception_ptr error;
  std::string without_text = "";  // saved, but why without its text (FetchedPage), or ""
};

// Called on the calling thread, in entry order, once per settled entry.
using IndexDone = std::function<void(std::size_t index, const IndexOutcome& outcome)>;

// Saves every entry (IndexEntry, indexer.h) as index_entry would, fetching
// with `fetch` within `limits` (a zero limit counts as 1), and calls `on_done(i, outcome)` right
// after entry i is stored or has failed, in entry order. Each page is its own
// transaction, so pages saved before a failure stay saved.
//
// `cancelled` (optional) is polled on the calling thread between steps. Once
// it returns true no new fetch starts; fetches already running finish and
// their pages are stored and reported, still in entry order. Entries whose
// fetch never started get no on_done call.
//
// Blocks until every started entry has settled. Errors of single entries go
// to on_done and never leave; an exception thrown by on_done or cancelled
// leaves index_urls after the running fetches have ended (their pages are
// then not stored). Throws std::system_error, having stored nothing, when a
// worker thread cannot be started.
void index_urls(const PageFetch& fetch, std::span<const IndexEntry> entries, const IndexDone& on_done,
                const std::function<bool()>& cancelled = {}, ParallelLimits limits = {});

}  // namespace moorlet
