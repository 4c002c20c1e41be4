// The job runner (see job_runner.h).
//
// Two locks, never held together:
//  - `decide` serialises the decisions that hand out the runner's slot
//    (start, retry, resume), each of which reads the jobs table and then
//    writes to it; without it two requests at once could both find the slot
//    free. It is held only around those reads and writes, not while a new
//    job's entries are written: a job in READING already holds the slot.
//  - `mutex` guards the runner thread's bookkeeping (is a thread running,
//    which job it works on) and is held only for a few assignments.
//
// The runner thread takes the oldest RUNNING (or CANCELLING) job, works
// through its pending entries a batch at a time, ends it, and looks again;
// it ends when none is left. A start that comes while the thread is about to
// end sets `again`, so the thread looks once more instead of leaving the new
// job unrun.
#include "web/jobs/job_runner.h"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "storage/full_text_merge.h"

namespace moorlet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view ACTIVE_STATES[] = {JOB_READING, JOB_RUNNING, JOB_CANCELLING};
constexpr std::string_view RUNNABLE_STATES[] = {JOB_RUNNING, JOB_CANCELLING};

// The reason given to entries a kind left unfinished without being
// cancelled; a kind that works as it should never leaves one.
constexpr std::string_view NOT_HANDLED = "The job ended this batch without handling the entry.";

struct RunnerState {
  std::mutex decide;

  std::mutex mutex;
  std::condition_variable idle;  // signalled when `running` turns false
  bool running = false;          // a runner thread exists
  bool again = false;            // a job was started while the thread was winding down
  WebContext context;            // the one the last start, retry or resume gave
  int64_t job_id = 0;            // the job the thread works on, 0 between jobs
  Clock::time_point taken;       // when it took that job
  Clock::time_point counted_to;  // its run time is stored in the database up to here

  std::atomic<bool> cancel{false};   // the current job is to stop
  std::atomic<int64_t> finished{0};  // entries finished since it took the job

};

RunnerState& state() {
  static RunnerState* const STATE = new RunnerState;
  return *STATE;
}

// Ends every entry of the batch that is still open with `outcome`.
void finish_rest(JobBatch& batch, std::string_view outcome, std::string_view reason) {
  PooledConnection db = get_db();
  for (size_t i = 0; i < batch.entries().size(); ++i) {
    if (!batch.is_finished(i)) batch.finish(i, outcome, reason, *db);
  }
}

// Works through the job's pending entries until none is left or it is
// cancelled, then ends it.
void run_job(const Job& job) {
  RunnerState& s = state();
  WebContext context;
  const JobKind* kind = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    context = s.context;
    kind = find_job_kind(context, job.kind);
    s.job_id = job.id;
    s.taken = Clock::now();
    s.counted_to = s.taken;
    s.finished = 0;
    s.cancel = kind == nullptr;  // a kind this build does not know cannot run
  }
  // Read again now that cancel_job can see which job the runner holds: a
  // cancel that came before is in the state, one that comes after sets the
  // flag.
  {
    PooledConnection db = get_db();
    std::optional<Job> now = load_job(*db, job.id);
    if (!now || now->state == JOB_CANCELLING) s.cancel = true;
  }
  Clock::time_point counted_to = s.taken;  // run time is stored up to here
  // Adds the run time since counted_to to the job (not committed).
  auto store_run_time = [&](Connection& db) {
    const Clock::time_point now = Clock::now();
    add_job_run_time(db, job.id, std::chrono::duration_cast<std::chrono::milliseconds>(now - counted_to).count());
    counted_to = now;
  };
  int64_t after_seq = 0;
  while (!s.cancel) {
    std::vector<JobEntry> entries;
    {
      PooledConnection db = get_db();
      entries = pending_job_entries(*db, job.id, after_seq, JOB_BATCH);
    }
    if (entries.empty()) break;
    after_seq = entries.back().seq;
    JobBatch batch(context, job, std::move(entries), s.cancel, s.finished);
    try {
      kind->run(batch);
    } catch (const std::exception& error) {
      finish_rest(batch, kind->failed_outcome, error.what());
    } catch (...) {
      finish_rest(batch, kind->failed_outcome, "Unknown error.");
    }
    if (!s.cancel) finish_rest(batch, kind->failed_outcome, NOT_HANDLED);

    PooledConnection db = get_db();
    store_run_time(*db);
    db->commit();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.counted_to = counted_to;
  }
  PooledConnection db = get_db();
  store_run_time(*db);
  set_job_state(*db, job.id, s.cancel ? JOB_CANCELLED : JOB_DONE);
  db->commit();
  // The pages a job saved came with their links, each leaving a segment of
  // the label index, which every search then reads; the job is done before
  // they are merged. A merge that cannot run now (the file busy for long)
  // leaves the index as it is, slower to read but whole.
  try {
    if (merge_link_label_index(*db)) db->commit();
  } catch (const DatabaseError&) {
    // The pool rolls back what the merge began when the connection goes back.
  }
}

void runner_thread() {
  RunnerState& s = state();
  for (;;) {
    std::optional<Job> job;
    try {
      {
        PooledConnection db = get_db();
        job = oldest_job_in(*db, RUNNABLE_STATES);
      }
      if (job) run_job(*job);
    } catch (const std::exception& error) {
      // The database failed under the runner (locked for good, gone, full).
      // The job is put aside as cancelled so the loop does not spin on it;
      // its pending entries stay pending and "retry" runs them again.
      std::cout << "[Jobs] job " << (job ? job->id : 0) << " stopped: " << error.what() << std::endl;
      if (!job) break;
      try {
        PooledConnection db = get_db();
        set_job_state(*db, job->id, JOB_CANCELLED);
        db->commit();
      } catch (const std::exception&) {
        break;
      }
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.job_id = 0;
    if (job) continue;  // look for the next one
    if (s.again) {
      s.again = false;
      continue;
    }
    s.running = false;
    s.idle.notify_all();
    return;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.job_id = 0;
  s.again = false;
  s.running = false;
  s.idle.notify_all();
}

// Makes sure a runner thread will look for runnable jobs, and gives it
// `context` for the next job it takes.
void wake_runner(const WebContext& context) {
  RunnerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.context = context;
  if (s.running) {
    s.again = true;
    return;
  }
  s.running = true;
  try {
    std::thread(runner_thread).detach();
  } catch (...) {
    s.running = false;
    throw;
  }
}

}  // namespace

JobBatch::JobBatch(const WebContext& context, const Job& job, std::vector<JobEntry> entries,
                   const std::atomic<bool>& cancelled, std::atomic<int64_t>& finished_count)
    : context_(context),
      job_(job),
      entries_(std::move(entries)),
      finished_(new std::atomic<bool>[entries_.size()]),
      cancelled_(cancelled),
      finished_count_(finished_count) {
  for (size_t i = 0; i < entries_.size(); ++i) finished_[i] = false;
}

void JobBatch::finish(size_t index, std::string_view outcome, std::string_view reason,
                      Connection& db, bool commit) {
  if (index >= entries_.size() || finished_[index].exchange(true)) return;
  try {
    finish_job_entry(db, job_.id, entries_[index].seq, outcome, reason);
    if (commit) db.commit();
  } catch (...) {
    finished_[index] = false;
    throw;
  }
  ++finished_count_;
}

bool JobBatch::is_finished(size_t index) const { return finished_[index].load(); }

const JobKind* find_job_kind(const WebContext& context, std::string_view name) {
  for (const JobKind* kind : context.job_kinds) {
    if (kind->name == name) return kind;
  }
  return nullptr;
}

JobStart start_job(const WebContext& context, std::string_view kind, std::string_view options,
                   const JobFill& fill) {
  RunnerState& s = state();
  int64_t job_id = 0;
  {
    std::lock_guard<std::mutex> decide(s.decide);
    PooledConnection db = get_db();
    if (std::optional<Job> active = oldest_job_in(*db, ACTIVE_STATES)) return {active->id, false};
    job_id = create_job(*db, kind, options);
    db->commit();
  }
  PooledConnection db = get_db();
  try {
    JobEntryWriter writer(*db, job_id);
    fill(writer);
    writer.commit();
    set_job_state(*db, job_id, JOB_RUNNING);
    db->commit();
  } catch (...) {
    // What was written goes with the job; the job's rows go in one step.
    db->rollback();
    delete_job(*db, job_id);
    db->commit();
    throw;
  }
  wake_runner(context);
  return {job_id, true};
}

JobStart retry_job(const WebContext& context, int64_t job_id) {
  RunnerState& s = state();
  {
    std::lock_guard<std::mutex> decide(s.decide);
    PooledConnection db = get_db();
    std::optional<Job> job = load_job(*db, job_id);
    if (!job) throw InvalidValue("No such job: " + std::to_string(job_id));
    if (std::optional<Job> active = oldest_job_in(*db, ACTIVE_STATES)) return {active->id, false};
    std::vector<std::string_view> retried;
    if (const JobKind* kind = find_job_kind(context, job->kind)) {
      for (const JobOutcome& outcome : kind->outcomes) {
        if (outcome.retried) retried.push_back(outcome.word);
      }
    }
    reopen_job_entries(*db, job_id, retried);
    if (count_job_entries(*db, job_id).pending == 0) {
      db->commit();
      return {job_id, false};
    }
    set_job_state(*db, job_id, JOB_RUNNING);
    db->commit();
  }
  wake_runner(context);
  return {job_id, true};
}

bool cancel_job(int64_t job_id) {
  RunnerState& s = state();
  {
    PooledConnection db = get_db();
    std::optional<Job> job = load_job(*db, job_id);
    if (!job || (job->state != JOB_RUNNING && job->state != JOB_CANCELLING)) return false;
    set_job_state(*db, job_id, JOB_CANCELLING);
    db->commit();
  }
  // Between batches the runner reads the state again only when it takes a
  // job, so the job it works on hears of the cancel through the flag.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.job_id == job_id) s.cancel = true;
  return true;
}

void resume_jobs(const WebContext& context) {
  RunnerState& s = state();
  bool runnable = false;
  {
    std::lock_guard<std::mutex> decide(s.decide);
    PooledConnection db = get_db();
    const std::string_view reading[] = {JOB_READING};
    while (std::optional<Job> job = oldest_job_in(*db, reading)) delete_job(*db, job->id);
    const std::string_view cancelling[] = {JOB_CANCELLING};
    while (std::optional<Job> job = oldest_job_in(*db, cancelling)) {
      set_job_state(*db, job->id, JOB_CANCELLED);
    }
    const std::string_view running[] = {JOB_RUNNING};
    runnable = oldest_job_in(*db, running).has_value();
    db->commit();
  }
  if (runnable) wake_runner(context);
}

RunnerStatus runner_status() {
  RunnerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.job_id == 0) return {};
  const Clock::time_point now = Clock::now();
  return {s.job_id, s.finished.load(),
          std::chrono::duration_cast<std::chrono::milliseconds>(now - s.taken),
          std::chrono::duration_cast<std::chrono::milliseconds>(now - s.counted_to)};
}

void wait_for_jobs() {
  RunnerState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.idle.wait(lock, [&] { return !s.running; });
}

}  // namespace moorlet
