// The feed check job and its schedule (see feed_check_job.h).
#include "web/feeds/feed_check_job.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "acquire/feed_check.h"
#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/feeds.h"
#include "storage/settings.h"
#include "web/kit/page_ids.h"

namespace moorlet {

namespace {

constexpr std::string_view NEW_ITEMS = "new";
constexpr std::string_view UNCHANGED = "unchanged";
constexpr std::string_view FAILED = "failed";

constexpr JobOutcome OUTCOMES[] = {
    {NEW_ITEMS, "with new items", true, false},
    {UNCHANGED, "no new items", false, false},
    {FAILED, "failed", true, true},
};

constexpr std::string_view FEED_LINKS = "<a href=\"/feeds\">feeds</a> | <a href=\"/\">back</a>";

// How often the background thread looks for due feeds.
constexpr std::chrono::seconds LOOK_INTERVAL{60};

void run_batch(JobBatch& batch) {
  const std::vector<JobEntry>& entries = batch.entries();
  std::vector<int64_t> ids;
  ids.reserve(entries.size());
  for (const JobEntry& e : entries) ids.push_back(parse_integer(e.data).value_or(0));
  FeedCheckSetup setup;
  setup.resolve = batch.context().feed_resolve;
  setup.fetch = batch.context().page_fetch;
  setup.first_check_items = feed_first_items();
  setup.cancelled = [&] { return batch.cancelled(); };
  std::vector<bool> reported(entries.size(), false);
  check_feeds(ids, setup, [&](std::size_t i, const FeedCheckResult& r) {
    reported[i] = true;
    std::string_view outcome = r.unread ? FAILED : (r.saved + r.from_feed > 0 ? NEW_ITEMS : UNCHANGED);
    PooledConnection db = get_db();
    batch.finish(i, outcome, r.result, *db);
  });
  // Feeds removed since the job was made: nothing to check.
  if (batch.cancelled()) return;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (reported[i]) continue;
    PooledConnection db = get_db();
    batch.finish(i, UNCHANGED, "Unsubscribed meanwhile", *db);
  }
}

// Fills a job with the feeds `ids` that exist.
JobFill fill_with(std::span<const int64_t> ids) {
  return [ids](JobEntryWriter& writer) {
    std::vector<FeedSubscription> feeds;
    {
      PooledConnection db = get_db();
      for (int64_t id : ids) {
        if (std::optional<FeedSubscription> feed = load_feed(*db, id)) feeds.push_back(std::move(*feed));
      }
    }
    for (const FeedSubscription& feed : feeds) {
      writer.add({0, feed.url, feed.title, std::to_string(feed.id), "", "", 0});
    }
    if (writer.added() == 0) throw InvalidValue("There are no feeds to check.");
  };
}

// Moves the next check of the feeds `ids` on by their intervals from `now`.
void claim(std::span<const int64_t> ids, std::chrono::system_clock::time_point now) {
  PooledConnection db = get_db();
  for (int64_t id : ids) {
    std::optional<FeedSubscription> feed = load_feed(*db, id);
    if (!feed) continue;
    std::optional<std::chrono::seconds> interval = feed_interval(feed->check_interval);
    set_next_feed_check(*db, id, interval ? local_timestamp(now + *interval) : "");
  }
  db->commit();
}

}  // namespace

std::size_t feed_first_items() {
  std::optional<int64_t> n = parse_integer(get_setting(FEED_FIRST_ITEMS_KEY, ""));
  if (!n || *n < 0) return FIRST_CHECK_ITEMS;
  return std::min(static_cast<std::size_t>(*n), MAX_FEED_FIRST_ITEMS);
}

const JobKind& feed_check_kind() {
  static const JobKind KIND{FEED_CHECK_JOB_KIND, "feed check", OUTCOMES, FAILED, run_batch,
                            "Checks again the feeds that could not be read", FEED_LINKS};
  return KIND;
}

JobStart start_feed_check(const WebContext& context, std::span<const int64_t> ids) {
  return start_job(context, FEED_CHECK_JOB_KIND, "", fill_with(ids));
}

bool start_due_feed_checks(const WebContext& context, std::chrono::system_clock::time_point now) {
  try {
    std::vector<int64_t> due;
    {
      PooledConnection db = get_db();
      due = due_feeds(*db, local_timestamp(now));
    }
    if (due.empty() || runner_status().job_id != 0) return false;
    if (!start_job(context, FEED_CHECK_JOB_KIND, "", fill_with(due)).started) return false;
    claim(due, now);
    return true;
  } catch (const std::exception& error) {
    std::cout << "[Jobs] scheduled feed check not started: " << error.what() << std::endl;
  }
  return false;
}

std::unique_ptr<PeriodicLook> start_feed_check_schedule(WebContext context) {
  return PeriodicLook::every(LOOK_INTERVAL, [context = std::move(context)] {
    start_due_feed_checks(context, std::chrono::system_clock::now());
  });
}

}  // namespace moorlet
