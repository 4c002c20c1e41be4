// The tables of background jobs: `jobs`, one row per job, and `job_entries`,
// one row per thing a job does (a bookmark to save, a link to check), with
// the outcome once it is done. Everything a job knows lives here, so a job
// outlives the process that started it and the next start carries on with
// the entries still pending. The runner and the progress page
// (web/job_runner.h, web/job_page.h) are the readers and writers; what an
// entry's `data` holds and which outcomes exist is up to the kind of job.
//
// A job's life: READING while its entries are being written (a job left in
// this state by a crash is incomplete and is removed at the next start),
// RUNNING while entries are pending, CANCELLING from the cancel request until
// the runner has stopped, then DONE or CANCELLED. A finished job runs again
// when its unsuccessful entries are reopened (retry).
//
// An entry is pending while its outcome is "". `attempts` counts the
// outcomes it has had, so a kind can tell a first try from a retry.
//
// Every function works on the caller's connection and leaves committing to
// the caller, except JobEntryWriter, which commits in batches. A Connection
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace moorlet {

inline constexpr std::string_view JOB_READING = "reading";
inline constexpr std::string_view JOB_RUNNING = "running";
inline constexpr std::string_view JOB_CANCELLING = "cancelling";
inline constexpr std::string_view JOB_CANCELLED = "cancelled";
inline constexpr std::string_view JOB_DONE = "done";

// Finished jobs kept with their entries; older ones are removed when a new
// job is made. A job of 100,000 entries is some tens of megabytes.
inline constexpr int64_t JOBS_KEPT = 5;

struct Job {
  int64_t id = 0;
  std::string kind;
  std::string state;
  std::string options;   // the kind's own settings for this job
  std::string created;   // local timestamp
  std::string finished;  // local timestamp, "" until DONE or CANCELLED
  int64_t run_ms = 0;    // time spent running, summed over every run

  // READING, RUNNING or CANCELLING: the job still holds the runner's slot.
  bool active() const;
};

struct JobEntry {
  int64_t seq = 0;  // position in the job, from 1
  std::string url;
  std::string title;
  std::string data;     // the kind's own data for this entry
  std::string outcome;  // "" while pending
  std::string reason;   // why, for outcomes that need one
  int64_t attempts = 0;
};

struct JobCounts {
  int64_t total = 0;
  int64_t pending = 0;
  std::map<std::string, int64_t> outcomes;  // outcome -> entries
};

// Makes a job in state READING, created now, and removes the entries of
// finished jobs beyond the JOBS_KEPT newest. Returns its id.
int64_t create_job(Connection& db, std::string_view kind, std::string_view options);

// Removes a job and its entries.
void delete_job(Connection& db, int64_t job_id);

std::optional<Job> load_job(Connection& db, int64_t job_id);

// The job made last, whatever its state.
std::optional<Job> latest_job(Connection& db);

// The oldest job in one of `states`.
std::optional<Job> oldest_job_in(Connection& db, std::span<const std::string_view> states);

// Sets the state; DONE and CANCELLED also set `finished` to now, any other
// state empties it.
void set_job_state(Connection& db, int64_t job_id, std::string_view state);

// Adds `ms` to the job's run time.
void add_job_run_time(Connection& db, int64_t job_id, int64_t ms);

JobCounts count_job_entries(Connection& db, int64_t job_id);

// Up to `limit` pending entries with seq above `after_seq`, in seq order.
std::vector<JobEntry> pending_job_entries(Connection& db, int64_t job_id, int64_t after_seq,
                                          int64_t limit);

// Gives an entry its outcome and reason and counts the attempt. Writing ""
// as the outcome is not allowed (it would make the entry pending again).
void finish_job_entry(Connection& db, int64_t job_id, int64_t seq, std::string_view outcome,
                      std::string_view reason);

// Entries with one of `outcomes`, in seq order, `limit` from `offset`.
std::vector<JobEntry> job_entries_with(Connection& db, int64_t job_id,
                                       std::span<const std::string_view> outcomes, int64_t offset,
                                       int64_t limit);

// Makes every entry with one of `outcomes` pending again. Returns how many.
int64_t reopen_job_entries(Connection& db, int64_t job_id,
                           std::span<const std::string_view> outcomes);

// Writes the entries of one job, in order, committing every
// JOB_WRITE_BATCH entries so that a large job holds the write lock only
// briefly at a time and memory stays flat. The last batch is committed by
// commit() (or by whoever commits the connection).
//
// REQUIRES: the job exists; nothing else writes entries of it meanwhile; the
// writer is used with the connection it was made on, which outlives it.
class JobEntryWriter {
 public:
  static constexpr int64_t JOB_WRITE_BATCH = 5000;

  JobEntryWriter(Connection& db, int64_t job_id);
  JobEntryWriter(const JobEntryWriter&) = delete;
  JobEntryWriter& operator=(const JobEntryWriter&) = delete;

  // Appends an entry (pending when its outcome is ""; `seq` and `attempts`
  // are ignored) and returns its seq.
  int64_t add(const JobEntry& entry);

  // The first entry of the job with this exact `url`, pending or not.
  std::optional<JobEntry> find(std::string_view url);

  // Replaces the title and data of entry `seq`.
  void update(int64_t seq, std::string_view title, std::string_view data);

  // Entries added so far by this writer.
  int64_t added() const { return added_; }

  void commit();

 private:
  void count_write();

  Connection& db_;
  int64_t job_id_;
  int64_t next_seq_;
  int64_t added_ = 0;
  int64_t uncommitted_ = 0;
  Statement insert_;
  Statement select_;
  Statement update_;
};

}  // namespace moorlet
