// Feed checks as background jobs (see web/jobs/job_runner.h for the
// machinery and acquire/feed_check.h for what a check does): one entry per
// feed (url: the feed's address, title: its title, data: its id), the feed
// requests several at a time within the fetcher's limits, and each feed's
// new items saved before the next feed's. Outcomes: "new" (new items
// saved), "unchanged" (not modified, or nothing new to save), "failed" (the
// feed could not be read; listed with the reason and retried).
//
// Scheduled checks: a background thread started at start-up looks once a
// minute for feeds whose next check is due (storage/feeds.h) and starts a
// job for them. Their next check is moved on by their interval once the job
// has started, so a job cancelled half-way does not start again at the next
// look; each check then sets the time from its own end. While another
// job holds the runner the due feeds wait for a later look. Since the times
// are stored, what fell due while the program was not running is checked
// at the first look after start-up.
//
// Thread-safe: see job_runner.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "web/jobs/job_runner.h"

namespace moorlet {

inline constexpr std::string_view FEED_CHECK_JOB_KIND = "feed_check";

// The setting with how many items the first check of a new feed saves.
inline constexpr std::string_view FEED_FIRST_ITEMS_KEY = "feed_first_items";
// The most a person may set there: a first check is one job entry, and
// its items are fetched while the entry runs.
inline constexpr std::size_t MAX_FEED_FIRST_ITEMS = 500;

// The stored setting, FIRST_CHECK_ITEMS (acquire/feed_check.h) when unset
// or unreadable, at most MAX_FEED_FIRST_ITEMS.
std::size_t feed_first_items();

const JobKind& feed_check_kind();

// Starts a check of the feeds `ids` (ids with no feed are left out).
// Throws InvalidValue "There are no feeds to check." when none exists.
JobStart start_feed_check(const WebContext& context, std::span<const int64_t> ids);

// Starts a check of the feeds due at `now`, when there are any and the
// runner is free; true when a job started. Swallows and reports (one
// console line) what goes wrong: it runs on the background thread.
bool start_due_feed_checks(const WebContext& context, std::chrono::system_clock::time_point now);

// Starts the background thread (once per process; later calls do nothing),
// which keeps a copy of `context` for the checks it starts.
void start_feed_check_scheduler(const WebContext& context);

}  // namespace moorlet
