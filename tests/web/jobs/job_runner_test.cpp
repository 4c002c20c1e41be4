// The background job machinery with a job kind of the tests' own: batches,
// one job at a time, cancel, retry, resuming after a restart, failures of a
// kind, and the progress page that shows all of it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "storage/job_store.h"
#include "web/jobs/job_page.h"
#include "web/jobs/job_runner.h"
#include "web/library_fixture.h"
#include "web/settings/about_page.h"

namespace moorlet::testing {
namespace {

// What the test kind does with a batch: set per test.
std::function<void(JobBatch&)> behaviour;

// The second text is the label shown on the job page, as in "fine: 2". Entries ended as "bad" are
// both listed there as ones to look at and run again by a retry; those ended as "ok" are neither.
constexpr JobOutcome TEST_OUTCOMES[] = {
    {"ok", "fine", false, false},
    {"bad", "went wrong", true, true},
};

// The kind is constant, but its function looks up behaviour on every call, so a test can swap what
// happens. That call comes from the job's thread, so behaviour may be replaced only while no job
// is running. The last "bad" is the outcome given to entries the kind leaves open or fails on.
const JobKind TEST_KIND{"test", "test job", TEST_OUTCOMES, "bad", [](JobBatch& batch) { behaviour(batch); }};

// Ends every entry: "bad" for addresses holding "bad", else "ok".
void finish_all(JobBatch& batch) {
  PooledConnection db = get_db();
  for (size_t i = 0; i < batch.entries().size(); ++i) {
    // Asked before every entry, so a cancel leaves the remaining ones pending instead of giving
    // them an outcome.
    if (batch.cancelled()) return;
    const bool bad = batch.entries()[i].url.find("bad") != std::string::npos;
    batch.finish(i, bad ? "bad" : "ok", bad ? "it was bad" : "", *db);
  }
}

// A gate a kind can wait at until the test opens it.
struct Gate {
  // Guards both open and waiting. The two sides wait on the same condition variable for different
  // things, so changes are announced with notify_all; waking a single thread could pick one whose
  // condition still does not hold.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Counts arrivals and is not lowered again, so await_waiter returns at once after the first
  // arrival.
  int waiting = 0;

  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    // Waiting gives up the mutex, which lets await_waiter see the count and release open the gate.
    // If the gate is open already, this returns without blocking.
    changed.wait(lock, [&] { return open; });
  }
  void await_waiter() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waiting > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    // The gate stays open from here on, so later batches that reach it pass straight through, and
    // releasing it twice does no harm.
    open = true;
    changed.notify_all();
  }
};

class JobRunner : public LibraryTest {
 protected:
  JobRunner() {
    // behaviour is global and may still hold the function of the test before, with references to
    // that test's variables, so it is set anew for each test.
    behaviour = finish_all;
    context_.job_kinds = KINDS;
  }
  ~JobRunner() override {
    gate_.release();  // a failed test must not leave the runner waiting
    // Done in the destructor's body, while gate_ still exists for a job that is just leaving it.
    wait_for_jobs();
  }

  // Gives a fill that adds count entries, numbered from 1: entries(3) makes addresses ending in 1,
  // 2 and 3. Count and stem are held by value because the fill is called after this function has
  // returned.
  static JobFill entries(int count, const std::string& stem = "https://e.example/") {
    return [count, stem](JobEntryWriter& writer) {
      for (int i = 1; i <= count; ++i) writer.add({0, stem + std::to_string(i), "entry " + std::to_string(i), "", "", "", 0});
    };
  }

  static Job job(int64_t id) {
    PooledConnection db = get_db();
    // The job must exist, as the result is used without a check.
    return *load_job(*db, id);
  }

  static JobCounts counts(int64_t id) {
    PooledConnection db = get_db();
    return count_job_entries(*db, id);
  }

  static int64_t outcome_count(int64_t id, const std::string& outcome) {
    const JobCounts c = counts(id);
    auto it = c.outcomes.find(outcome);
    // An outcome that no entry has may be absent from the map, and counts as 0.
    return it == c.outcomes.end() ? 0 : it->second;
  }

  static constexpr const JobKind* KINDS[] = {&TEST_KIND};
  Gate gate_;
};

TEST_F(JobRunner, RunsEveryEntryInBatchesAndEnds) {
  std::mutex seen_mutex;
  std::vector<size_t> batch_sizes;
  behaviour = [&](JobBatch& batch) {
    {
      // The sizes are recorded on the job's thread. They are read without the lock further down,
      // which is sound because wait_for_jobs has returned by then.
      std::lock_guard<std::mutex> lock(seen_mutex);
      batch_sizes.push_back(batch.entries().size());
    }
    finish_all(batch);
  };
  const JobStart start = start_job(context_, "test", "{}", [](JobEntryWriter& writer) {
    for (int i = 1; i <= 600; ++i) {
      // Every hundredth address holds "bad": 100, 200 and so on to 600, which makes 6 bad entries
      // and 594 good ones.
      writer.add({0, "https://e.example/" + std::string(i % 100 == 0 ? "bad" : "") + std::to_string(i), "", "", "", "", 0});
    }
  });
  ASSERT_TRUE(start.started);
  wait_for_jobs();

  // 600 entries in batches of 256 leave 600 - 512 = 88 for the last.
  EXPECT_EQ(batch_sizes, (std::vector<size_t>{256, 256, 88}));
  const Job done = job(start.job_id);
  EXPECT_EQ(done.state, JOB_DONE);
  EXPECT_FALSE(done.finished.empty());
  EXPECT_EQ(done.options, "{}");
  const JobCounts c = counts(start.job_id);
  EXPECT_EQ(c.total, 600);
  EXPECT_EQ(c.pending, 0);
  EXPECT_EQ(outcome_count(start.job_id, "ok"), 594);
  EXPECT_EQ(outcome_count(start.job_id, "bad"), 6);
}

TEST_F(JobRunner, HoldsOneJobAtATime) {
  behaviour = [&](JobBatch& batch) {
    // The gate comes before any entry is finished, so the progress page below has to show 0 of 3.
    gate_.wait();
    finish_all(batch);
  };
  const JobStart first = start_job(context_, "test", "", entries(3));
  // Makes sure the first job is inside its batch. Without this the checks below would race with
  // its start.
  gate_.await_waiter();

  bool filled = false;
  // A refused start hands back the id of the running job and does not call the fill, so no input
  // is read for nothing.
  const JobStart second = start_job(context_, "test", "", [&](JobEntryWriter&) { filled = true; });
  EXPECT_FALSE(second.started);
  EXPECT_EQ(second.job_id, first.job_id);
  EXPECT_FALSE(filled);
  // A retry is refused in the same way, even for the job that is running.
  EXPECT_EQ(retry_job(context_, first.job_id).job_id, first.job_id);
  EXPECT_FALSE(retry_job(context_, first.job_id).started);

  // The page of a running job reloads itself and offers cancel.
  const std::string page = content(get("/jobs/" + std::to_string(first.job_id)));
  EXPECT_TRUE(contains(page, "<meta http-equiv=\"refresh\" content=\"2\">")) << page;
  EXPECT_TRUE(contains(page, "<h1>test job</h1><p>Running.</p>"));
  EXPECT_TRUE(contains(page, "<progress value=\"0\" max=\"3\">0%</progress> 0 of 3 done (0%)"));
  EXPECT_TRUE(contains(page, "<li>not done yet: <b>3</b></li>"));
  EXPECT_TRUE(contains(page, "action=\"/jobs/cancel/" + std::to_string(first.job_id) + "\">" + csrf_input()));

  gate_.release();
  wait_for_jobs();
  EXPECT_EQ(job(first.job_id).state, JOB_DONE);
  EXPECT_TRUE(start_job(context_, "test", "", entries(1)).started);
}

TEST_F(JobRunner, CancelStopsAfterTheEntriesInFlightAndRetryGoesOn) {
  behaviour = [&](JobBatch& batch) {
    PooledConnection db = get_db();
    for (size_t i = 0; i < batch.entries().size(); ++i) {
      if (batch.cancelled()) return;
      batch.finish(i, "ok", "", *db);
      // The job stops after its third entry. The cancel is sent while it waits here, so once the
      // gate opens the check at the top of the next round sees it, and the fourth entry is not
      // touched.
      if (i == 2) gate_.wait();  // three done, the rest waits
    }
  };
  const JobStart start = start_job(context_, "test", "", entries(10));
  gate_.await_waiter();
  Response r = post("/jobs/cancel/" + std::to_string(start.job_id));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(*r.headers.get("Location"), "/jobs/" + std::to_string(start.job_id));
  // The state lasts as long as the batch is held at the gate, so the page can be read without
  // racing the job.
  EXPECT_TRUE(contains(content(get("/jobs/" + std::to_string(start.job_id))),
                       "Cancelling: waiting for the pages in flight."));
  gate_.release();
  wait_for_jobs();

  EXPECT_EQ(job(start.job_id).state, JOB_CANCELLED);
  EXPECT_EQ(outcome_count(start.job_id, "ok"), 3);
  // Of 10 entries 3 were finished before the cancel, which leaves 7, the number the retry button
  // shows too.
  EXPECT_EQ(counts(start.job_id).pending, 7);
  const std::string page = content(get("/jobs/" + std::to_string(start.job_id)));
  EXPECT_FALSE(contains(page, "http-equiv=\"refresh\""));
  EXPECT_TRUE(contains(page, "<p>Cancelled.</p>"));
  EXPECT_TRUE(contains(page, "retry 7 entries</button>"));
  EXPECT_TRUE(contains(page, "and goes on with the ones not done yet"));

  // Safe to swap now, as the job has ended. The old behaviour would stop at the third entry again
  // if the gate were closed.
  behaviour = finish_all;
  r = post("/jobs/retry/" + std::to_string(start.job_id));
  EXPECT_EQ(*r.headers.get("Location"), "/jobs/" + std::to_string(start.job_id));
  wait_for_jobs();
  // The retry runs under the same job id and takes up the 7 pending entries; the 3 finished ones
  // keep their outcome, which makes 10.
  EXPECT_EQ(job(start.job_id).state, JOB_DONE);
  EXPECT_EQ(outcome_count(start.job_id, "ok"), 10);
}

TEST_F(JobRunner, RetryRunsTheRetriedOutcomesAgain) {
  const JobStart start = start_job(context_, "test", "", [](JobEntryWriter& writer) {
    // The order matters for the page: the first bad address is the second entry, so its row in the
    // table starts with 2.
    for (const char* url : {"https://a.example/", "https://bad.example/1", "https://c.example/", "https://bad.example/2"}) {
      writer.add({0, url, "", "", "", "", 0});
    }
  });
  wait_for_jobs();
  ASSERT_EQ(outcome_count(start.job_id, "bad"), 2);

  // The summary lists what went wrong, with the reason, and offers a retry.
  std::string page = content(get("/jobs/" + std::to_string(start.job_id)));
  EXPECT_TRUE(contains(page, "<li>fine: <b>2</b></li><li>went wrong: <b>2</b></li></ul>")) << page;
  EXPECT_TRUE(contains(page, "<h2>entries to look at (2)</h2>"));
  EXPECT_TRUE(contains(page, "<tr><td>2</td><td><a href=\"https://bad.example/1\" rel=\"noreferrer noopener\">"
                             "https://bad.example/1</a></td><td>went wrong</td><td>it was bad</td></tr>"));
  EXPECT_TRUE(contains(page, "retry 2 entries</button>"));

  // A multiset keeps duplicates, so an entry that was run twice would show up in the comparison.
  std::multiset<std::string> rerun;
  behaviour = [&](JobBatch& batch) {
    PooledConnection db = get_db();
    for (size_t i = 0; i < batch.entries().size(); ++i) {
      rerun.insert(batch.entries()[i].url);
      // The first run counts as one attempt, and a retry keeps that count instead of starting from
      // 0.
      EXPECT_EQ(batch.entries()[i].attempts, 1);
      batch.finish(i, "ok", "", *db);
    }
  };
  EXPECT_TRUE(retry_job(context_, start.job_id).started);
  wait_for_jobs();
  EXPECT_EQ(rerun, (std::multiset<std::string>{"https://bad.example/1", "https://bad.example/2"}));
  // The two entries that were fine at first plus the two mended by the retry.
  EXPECT_EQ(outcome_count(start.job_id, "ok"), 4);
  // Nothing left to retry: no new run, no button.
  EXPECT_FALSE(retry_job(context_, start.job_id).started);
  EXPECT_FALSE(contains(content(get("/jobs/" + std::to_string(start.job_id))), "retry"));
}

TEST_F(JobRunner, ResumesWhereTheLastProcessStopped) {
  // The tables as a process leaves them when it ends mid-job: one job still
  // reading its input, one being cancelled, one running with part done.
  int64_t reading = 0, cancelling = 0, running = 0;
  {
    PooledConnection db = get_db();
    // Left in the state create_job gives it, which stands for input still being read.
    reading = create_job(*db, "test", "");
    JobEntryWriter(*db, reading).add({0, "https://r.example/", "", "", "", "", 0});
    cancelling = create_job(*db, "test", "");
    JobEntryWriter(*db, cancelling).add({0, "https://c.example/", "", "", "", "", 0});
    set_job_state(*db, cancelling, JOB_CANCELLING);
    running = create_job(*db, "test", "");
    JobEntryWriter writer(*db, running);
    // The fifth field is the outcome: entries 1 and 2 are done, while 3 to 5 have an empty one and
    // so are pending.
    for (int i = 1; i <= 5; ++i) writer.add({0, "https://e.example/" + std::to_string(i), "", "", i <= 2 ? "ok" : "", "", 0});
    set_job_state(*db, running, JOB_RUNNING);
    db->commit();
  }
  std::multiset<std::string> handled;
  behaviour = [&](JobBatch& batch) {
    for (const JobEntry& entry : batch.entries()) handled.insert(entry.url);
    finish_all(batch);
  };
  // Three cases are settled here. The running job goes on with its pending entries, the one being
  // cancelled ends as cancelled without running, and the one still reading is deleted with its
  // entries, since its list may be incomplete.
  resume_jobs(context_);
  wait_for_jobs();

  EXPECT_EQ(handled, (std::multiset<std::string>{"https://e.example/3", "https://e.example/4", "https://e.example/5"}));
  EXPECT_EQ(job(running).state, JOB_DONE);
  EXPECT_EQ(outcome_count(running, "ok"), 5);
  EXPECT_EQ(job(cancelling).state, JOB_CANCELLED);
  // The entry of the cancelled job stays pending, so a retry could still pick it up.
  EXPECT_EQ(counts(cancelling).pending, 1);
  EXPECT_EQ(column("SELECT count(*) FROM jobs WHERE id = " + std::to_string(reading)), std::vector<std::string>{"0"});
  EXPECT_EQ(column("SELECT count(*) FROM job_entries WHERE job_id = " + std::to_string(reading)),
            std::vector<std::string>{"0"});
}

TEST_F(JobRunner, AKindsFailureEndsItsBatchNotTheJob) {
  int batches = 0;
  behaviour = [&](JobBatch& batch) {
    // The first batch ends one entry and then throws; later batches run normally, which shows that
    // the job goes on after a failure.
    if (++batches == 1) {
      PooledConnection db = get_db();
      batch.finish(0, "ok", "", *db);
      throw std::runtime_error("disk on fire");
    }
    finish_all(batch);
  };
  const JobStart start = start_job(context_, "test", "", entries(300));
  wait_for_jobs();
  EXPECT_EQ(job(start.job_id).state, JOB_DONE);
  // With batches of 256, the first gives 1 ok and 255 bad, and the second adds the other 44 as ok:
  // 1 + 300 - 256 = 45.
  EXPECT_EQ(outcome_count(start.job_id, "ok"), 1 + 300 - JOB_BATCH);
  EXPECT_EQ(outcome_count(start.job_id, "bad"), JOB_BATCH - 1);
  PooledConnection db = get_db();
  const std::string_view bad[] = {"bad"};
  // The text of the exception becomes the reason of the entries it left open, so the job page can
  // show it.
  EXPECT_EQ(job_entries_with(*db, start.job_id, bad, 0, 1).at(0).reason, "disk on fire");

  // A kind that leaves entries open without being cancelled gets them
  // ended for it, so a job never spins on an entry.
  behaviour = [](JobBatch&) {};
  const JobStart idle = start_job(context_, "test", "", entries(2));
  wait_for_jobs();
  EXPECT_EQ(outcome_count(idle.job_id, "bad"), 2);
}

TEST_F(JobRunner, AFailedFillLeavesNothing) {
  EXPECT_THROW(start_job(context_, "test", "", [](JobEntryWriter& writer) {
                 // More entries than one write batch holds, so some have been handed to the
                 // database before the fill throws. The zero counts below show that those are
                 // undone too, along with the job itself.
                 for (int i = 0; i < JobEntryWriter::JOB_WRITE_BATCH + 500; ++i) {
                   writer.add({0, "https://e.example/", "", "", "", "", 0});
                 }
                 throw InvalidValue("The file is broken.");
               }),
               InvalidValue);
  EXPECT_EQ(column("SELECT count(*) FROM jobs"), std::vector<std::string>{"0"});
  EXPECT_EQ(column("SELECT count(*) FROM job_entries"), std::vector<std::string>{"0"});
  // A failed fill must also free the place of the one running job, or this start would be refused.
  EXPECT_TRUE(start_job(context_, "test", "", entries(1)).started);
}

TEST_F(JobRunner, KeepsTheLastFewJobs) {
  std::vector<int64_t> ids;
  for (int i = 0; i < JOBS_KEPT + 2; ++i) {
    ids.push_back(start_job(context_, "test", "", entries(2)).job_id);
    // A start during a running job would be refused and return the earlier id, so each job has to
    // end before the next begins.
    wait_for_jobs();
  }
  EXPECT_EQ(column("SELECT count(*) FROM jobs"), std::vector<std::string>{std::to_string(JOBS_KEPT)});
  // Each job has two entries, so this count shows that the entries of dropped jobs go with them.
  EXPECT_EQ(column("SELECT count(*) FROM job_entries"), std::vector<std::string>{std::to_string(2 * JOBS_KEPT)});
  // Two jobs more than the limit were run, so the oldest are gone and the newest are kept.
  EXPECT_EQ(get("/jobs/" + std::to_string(ids.front())).status, 404);
  EXPECT_EQ(get("/jobs/" + std::to_string(ids.back())).status, 200);
}

TEST_F(JobRunner, PagesAndButtonsOfJobsThatDoNotExist) {
  EXPECT_EQ(get("/jobs/77").status, 404);
  // An id that is not a number is a bad request, while a well-formed one without a job is not
  // found.
  EXPECT_EQ(get("/jobs/x").status, 400);
  EXPECT_EQ(post("/jobs/cancel/77").status, 404);
  EXPECT_EQ(post("/jobs/retry/77").status, 404);
  // Without a job the about page says nothing of jobs; with one it links it.
  EXPECT_FALSE(contains(content(handle_about(context_)), "Last job"));
  const JobStart start = start_job(context_, "test", "", entries(1));
  // The about page is read after the job has ended, so it must say "done" and not that the job is
  // running.
  wait_for_jobs();
  EXPECT_TRUE(contains(content(handle_about(context_)), "<p>Last job: <a href=\"/jobs/" + std::to_string(start.job_id) +
                                                    "\">test job</a>, done (started "));
}

}  // namespace
}  // namespace moorlet::testing
