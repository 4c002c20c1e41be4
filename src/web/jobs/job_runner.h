// The background job runner: works through the entries of one job at a time
// on a thread of its own, so that a long piece of work (importing a
// bookmarks file, checking every saved link) never holds a request. Jobs and
// their entries live in the database (storage/job_store.h), which is how a
// job survives a restart: resume_jobs() at start-up carries on with what was
// pending, and the progress page (job_page.h) reads the same tables.
//
// The runner is generic; what a job does is its kind's business. A kind
// (JobKind; start-up hands the runner every kind through the WebContext) names its outcomes and handles a batch
// of pending entries at a time, ending each entry through JobBatch::finish.
// The runner reads the batches, keeps the run time, stops between entries
// when the job is cancelled and marks the job done or cancelled at the end.
//
// One job holds the runner at a time: starting, retrying and resuming are
// refused (they answer with the job that holds it) while another job is
// READING, RUNNING or CANCELLING.
//
// A job's kind reaches the world outside (fetching pages, checking links)
// through the WebContext of the start, retry or resume that last woke the
// runner; the runner keeps a copy. The program has one context; a test
// hands in its own.
//
// Thread-safety: every function may be called from any thread. The runner
// thread is detached, so it never keeps the process alive; a process that
// ends mid-job leaves the job RUNNING in the database for resume_jobs().
// Its state is never freed, for the same reason.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/job_store.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Entries the runner hands to a kind at once. Large enough that a parallel
// fetcher always finds work for every slot (a bookmarks file often lists
// dozens of pages of one site in a row, and a site gets two slots at most),
// small enough that a batch's entries take little memory.
inline constexpr int64_t JOB_BATCH = 256;

// One outcome of a kind: the word stored in job_entries.outcome, the label
// the progress page shows with its count, whether the finished job lists
// its entries with their reasons, and whether "retry" runs them again.
struct JobOutcome {
  std::string_view word;
  std::string_view label;
  bool listed = false;
  bool retried = false;
};

class JobBatch;

struct JobKind {
  std::string_view name;   // jobs.kind
  std::string_view title;  // heading of the progress page, e.g. "bookmark import"
  std::span<const JobOutcome> outcomes;  // in the order the page shows them
  // The outcome given to entries of a batch that `run` did not finish
  // because it threw; the error's text is their reason.
  std::string_view failed_outcome;
  // Handles the batch on the runner thread: every entry it finishes goes
  // through JobBatch::finish. When batch.cancelled() turns true it should
  // start nothing new; entries it does not finish stay pending.
  std::function<void(JobBatch& batch)> run;
  // What the progress page says under its retry button, and where the links
  // at its foot lead.
  std::string_view retry_note = "Fetches again the entries that could not be fetched";
  std::string_view foot_links =
      "<a href=\"/import\">import</a> | <a href=\"/pages\">browse</a> | <a href=\"/\">back</a>";
};

// The entries handed to a kind, and the way it reports each one's end.
class JobBatch {
 public:
  JobBatch(const WebContext& context, const Job& job, std::vector<JobEntry> entries,
           const std::atomic<bool>& cancelled, std::atomic<int64_t>& finished_count);

  // How the kind fetches pages and checks links.
  const WebContext& context() const { return context_; }
  const Job& job() const { return job_; }
  const std::vector<JobEntry>& entries() const { return entries_; }
  bool cancelled() const { return cancelled_.load(); }

  // Ends entries()[index] with `outcome` and `reason` on `db`, then commits
  // `db`: whatever the kind wrote on `db` for the entry (a saved page, its
  // tags) and the entry's outcome are one transaction. With `commit` false
  // the caller commits, so that many quick entries share one transaction;
  // until it does, a crash leaves them pending. An index already finished
  // is ignored. Thread-safe as long as `db` is the caller's own.
  void finish(size_t index, std::string_view outcome, std::string_view reason, Connection& db,
              bool commit = true);

  bool is_finished(size_t index) const;

 private:
  const WebContext& context_;
  const Job& job_;
  std::vector<JobEntry> entries_;
  std::unique_ptr<std::atomic<bool>[]> finished_;
  const std::atomic<bool>& cancelled_;
  std::atomic<int64_t>& finished_count_;
};

// The kind named `name` among the context's job kinds, or nullptr.
const JobKind* find_job_kind(const WebContext& context, std::string_view name);

// What starting a job came to.
struct JobStart {
  int64_t job_id = 0;    // the new job, or the one that holds the runner
  bool started = false;  // false: another job holds the runner
};

// Fills a new job's entries; called with a writer on the job. Throws to
// abandon the job (the job is then removed and the error passes on).
using JobFill = std::function<void(JobEntryWriter& writer)>;

// Makes a job of `kind` with `options`, fills it with `fill` on this thread
// (committing as it goes) and starts the runner on it. When another job holds
// the runner, makes nothing and answers with that job. Throws whatever
// `fill` throws, and DatabaseError; nothing of the job is left then.
JobStart start_job(const WebContext& context, std::string_view kind, std::string_view options,
                   const JobFill& fill);

// Makes the finished job's entries whose outcome its kind retries pending
// again and starts the runner on it. Answers with the job that holds the
// runner when another does, and with started false when there was nothing
// to run again. Throws InvalidValue when there is no such job.
JobStart retry_job(const WebContext& context, int64_t job_id);

// Asks the job to stop: it turns CANCELLING and the runner stops after the
// entries in flight, then marks it CANCELLED. A job that is not running is
// left as it is. Returns true when the job was running.
bool cancel_job(int64_t job_id);

// At start-up: removes jobs left READING (their input was never complete),
// marks CANCELLING ones CANCELLED, and starts the runner when a job is
// RUNNING. Call once, after init_db().
void resume_jobs(const WebContext& context);

// What the runner is doing now, for the progress page.
struct RunnerStatus {
  int64_t job_id = 0;                     // 0: idle
  int64_t finished_this_run = 0;          // entries finished since the runner took the job
  std::chrono::milliseconds run_time{0};  // since the runner took the job
  // Run time not yet added to the job's run_ms: the job has been running
  // for run_ms + unstored_time.
  std::chrono::milliseconds unstored_time{0};
};
RunnerStatus runner_status();

// Blocks until the runner is idle. For tests and benchmarks, which must not
// remove a database the runner still writes to.
void wait_for_jobs();

}  // namespace moorlet
