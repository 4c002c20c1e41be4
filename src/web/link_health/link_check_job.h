// Two background jobs over saved pages (see job_runner.h for the machinery):
//
// The link check ("check links"): requests every saved page's address
// (acquire/link_check.h), several at a time within the fetching limits
// (acquire/parallel_fetch.h: 8 at once, 2 per host), and records each
// result as the page's check (storage/page_checks.h). It changes nothing
// else of a page. Outcomes: "fine", "moved", "gone", "failing",
// "unreachable"; the job page lists all but the fine ones with their
// reasons, and "retry" checks the gone, failing and unreachable ones again.
//
// The refresh: fetches the chosen pages again and stores each through the
// indexer's store path (link_health.h), with the same limits. Outcomes:
// "refreshed"; "gone", "failing", "unreachable" for a fetch that failed (the
// page is left as it was; retried); "removed" for a page removed or moved
// meanwhile.
//
// Both have "failed" for an entry whose result the database refused
// (retried). An entry's url is the page's address when the job was made, its
// title the page's title and its data the page id.
//
// Thread-safe: see job_runner.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "web/jobs/job_runner.h"

namespace moorlet {

inline constexpr std::string_view LINK_CHECK_JOB_KIND = "link_check";
inline constexpr std::string_view REFRESH_JOB_KIND = "refresh";

// The setting holding the local time the last link check started ("" before
// the first); the weekly schedule counts from it.
inline constexpr std::string_view LAST_LINK_CHECK_KEY = "link_check_last";

const JobKind& link_check_kind();
const JobKind& refresh_kind();

// Starts a link check of every saved page with `context` (see start_job) and notes its
// start in LAST_LINK_CHECK_KEY. Throws InvalidValue when nothing is saved.
JobStart start_link_check(const WebContext& context);

// Starts a refresh of the pages `ids` with `context` (ids with no page are left out).
// Throws InvalidValue when none of them exists.
JobStart start_refresh(const WebContext& context, std::span<const int64_t> ids);

// Starts a refresh of the pages last stored before `cutoff` (a local
// timestamp, compared as text; pages with no time count as older). Throws
// InvalidValue when there are none.
JobStart start_refresh_before(const WebContext& context, std::string_view cutoff);

}  // namespace moorlet
