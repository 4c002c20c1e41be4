// The link check and refresh jobs (see link_check_job.h). Both run a batch
// through run_in_parallel: the request (a check, or the fetch half of the
// indexer) on the workers, the recording on the runner thread in entry
// order, each entry's result and outcome in one transaction of its own so
// that the write lock is held only for a moment at a time.
#include "web/link_health/link_check_job.h"

#include <optional>
#include <string>
#include <vector>

#include "acquire/indexer.h"
#include "acquire/link_check.h"
#include "acquire/parallel_fetch.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/page_checks.h"
#include "storage/settings.h"
#include "web/kit/page_ids.h"
#include "web/link_health/link_health.h"

namespace moorlet {

namespace {

constexpr std::string_view REFRESHED = "refreshed";
constexpr std::string_view REMOVED = "removed";
constexpr std::string_view FAILED = "failed";

// Both jobs start from the library and lead back to it.
constexpr std::string_view LIBRARY_LINKS = "<a href=\"/pages\">browse</a> | <a href=\"/\">back</a>";

constexpr JobOutcome CHECK_OUTCOMES[] = {
    {CHECK_FINE, "fine", false, false},
    {CHECK_MOVED, "moved", true, false},
    {CHECK_GONE, "gone", true, true},
    {CHECK_FAILING, "failing", true, true},
    {CHECK_UNREACHABLE, "unreachable", true, true},
    {FAILED, "failed", true, true},
};

constexpr JobOutcome REFRESH_OUTCOMES[] = {
    {REFRESHED, "refreshed", false, false},
    {CHECK_GONE, "gone", true, true},
    {CHECK_FAILING, "failing", true, true},
    {CHECK_UNREACHABLE, "unreachable", true, true},
    {REMOVED, "removed meanwhile", false, false},
    {FAILED, "failed", true, true},
};

int64_t page_id_of(const JobEntry& entry) { return parse_integer(entry.data).value_or(0); }

// The host an entry's requests go to, for the per-host limit.
std::string host_of(const JobEntry& entry) {
  return split_host_port(split_url(entry.url).netloc, entry.url).host;
}

// Finishes entry i on a connection of its own: `write` (the entry's result)
// and the outcome in one transaction; a write the database refuses makes the
// entry "failed" instead.
void finish_with(JobBatch& batch, size_t i, std::string_view outcome, std::string_view reason,
                 const std::function<void(Connection&)>& write) {
  PooledConnection db = get_db();
  try {
    if (write) write(*db);
    batch.finish(i, outcome, reason, *db);
  } catch (const DatabaseError& error) {
    db->rollback();
    batch.finish(i, FAILED, error.what(), *db);
  }
}

void run_check_batch(JobBatch& batch) {
  const std::vector<JobEntry>& entries = batch.entries();
  std::vector<PageCheck> checks(entries.size());
  ParallelTasks tasks;
  tasks.host_of = [&](size_t i) { return host_of(entries[i]); };
  tasks.work = [&](size_t i) { checks[i] = check_link(batch.context().link_probe, entries[i].url); };
  tasks.settle = [&](size_t i, const std::exception_ptr& error) {
    PageCheck check = error ? check_from_failure(error) : std::move(checks[i]);
    check.checked = local_timestamp();
    finish_with(batch, i, check.outcome, check.reason,
                [&](Connection& db) { record_page_check(db, page_id_of(entries[i]), check); });
  };
  tasks.cancelled = [&] { return batch.cancelled(); };
  run_in_parallel(entries.size(), tasks);
}

void run_refresh_batch(JobBatch& batch) {
  const std::vector<JobEntry>& entries = batch.entries();
  std::vector<std::optional<FetchedPage>> pages(entries.size());
  ParallelTasks tasks;
  tasks.host_of = [&](size_t i) { return host_of(entries[i]); };
  tasks.work = [&](size_t i) { pages[i] = batch.context().page_fetch(entries[i].url); };
  tasks.settle = [&](size_t i, const std::exception_ptr& error) {
    const RefreshTarget target{page_id_of(entries[i]), entries[i].url};
    RefreshResult result;
    try {
      result = settle_refresh(target, pages[i] ? &*pages[i] : nullptr, error);
    } catch (const DatabaseError& failure) {
      pages[i].reset();
      finish_with(batch, i, FAILED, failure.what(), {});
      return;
    }
    pages[i].reset();
    switch (result.end) {
      case RefreshEnd::STORED:
        finish_with(batch, i, REFRESHED, "", {});
        break;
      case RefreshEnd::FAILED:
        finish_with(batch, i, result.check.outcome, result.check.reason, {});
        break;
      case RefreshEnd::REMOVED:
        finish_with(batch, i, REMOVED, "The page was removed or moved meanwhile.", {});
        break;
    }
  };
  tasks.cancelled = [&] { return batch.cancelled(); };
  run_in_parallel(entries.size(), tasks);
}

// Fills a job with the pages `select` reads (id, url, title); throws
// `nothing` as InvalidValue when it reads none.
JobFill fill_from(Statement& select, std::string_view nothing) {
  return [&select, nothing](JobEntryWriter& writer) {
    while (select.step()) {
      writer.add({0, select.text(1), select.text(2), std::to_string(select.integer(0)), "", "", 0});
    }
    if (writer.added() == 0) throw InvalidValue(std::string(nothing));
  };
}

}  // namespace

const JobKind& link_check_kind() {
  static const JobKind KIND{LINK_CHECK_JOB_KIND, "link check", CHECK_OUTCOMES, FAILED, run_check_batch,
                            "Checks again the pages that could not be checked", LIBRARY_LINKS};
  return KIND;
}

const JobKind& refresh_kind() {
  static const JobKind KIND{REFRESH_JOB_KIND, "refresh", REFRESH_OUTCOMES, FAILED, run_refresh_batch,
                            "Fetches again the pages that could not be fetched", LIBRARY_LINKS};
  return KIND;
}

JobStart start_link_check(const WebContext& context) {
  const std::string started = local_timestamp();
  PooledConnection db = get_db();
  Statement select = db->prepare("SELECT id, url, title FROM pages ORDER BY id");
  JobStart start =
      start_job(context, LINK_CHECK_JOB_KIND, "", fill_from(select, "There are no saved pages to check."));
  if (start.started) set_setting(LAST_LINK_CHECK_KEY, started);
  return start;
}

JobStart start_refresh(const WebContext& context, std::span<const int64_t> ids) {
  PooledConnection db = get_db();
  Statement select = db->prepare(
      "SELECT id, url, title FROM pages WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id");
  select.bind(1, json_id_array(ids));
  return start_job(context, REFRESH_JOB_KIND, "", fill_from(select, "None of the chosen pages is saved."));
}

JobStart start_refresh_before(const WebContext& context, std::string_view cutoff) {
  PooledConnection db = get_db();
  Statement select =
      db->prepare("SELECT id, url, title FROM pages WHERE last_modified < ? ORDER BY id");
  select.bind(1, cutoff);
  return start_job(context, REFRESH_JOB_KIND, "", fill_from(select, "No saved page is that old."));
}

}  // namespace moorlet
