// The job progress page (see job_page.h). Everything shown is read afresh on
// each visit: the counts from the job's entries, the run time from the job
// row plus the part the runner has not stored yet. The estimate of the time
// left assumes the rest goes at the pace of the current run so far, which is
// the pace of the sites it is fetching from, not of this machine.
#include "web/jobs/job_page.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/escape.h"
#include "storage/database.h"
#include "storage/job_store.h"
#include "web/jobs/job_runner.h"
#include "web/kit/address_link.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"
#include "web/kit/templates.h"

namespace moorlet {

namespace {

std::string job_path(int64_t job_id) { return "/jobs/" + std::to_string(job_id); }

// "12 s", "3 min 5 s", "2 h 10 min".
std::string duration_text(int64_t ms) {
  const int64_t seconds = ms / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  }
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

std::string state_text(const Job& job) {
  if (job.state == JOB_READING) return "Reading the entries...";
  if (job.state == JOB_RUNNING) return "Running.";
  if (job.state == JOB_CANCELLING) return "Cancelling: waiting for the pages in flight.";
  if (job.state == JOB_CANCELLED) return "Cancelled.";
  return "Done.";
}

std::string_view title_of(const JobKind* kind) { return kind ? kind->title : "job"; }

// How far the job is, for its page's title, so that a tab in the background
// tells it: "reading", "42 %" while it runs, then how it ended.
std::string progress_word(const Job& job, int64_t percent) {
  if (job.state == JOB_READING) return "reading";
  if (job.state == JOB_CANCELLED) return "cancelled";
  if (!job.active()) return "done";
  return std::to_string(percent) + " %";
}

// The kind's wording, or the defaults for a kind this build does not know.
const JobKind& wording_of(const JobKind* kind) {
  static const JobKind DEFAULTS;
  return kind ? *kind : DEFAULTS;
}

std::string outcome_label(const JobKind* kind, std::string_view word) {
  if (kind != nullptr) {
    for (const JobOutcome& outcome : kind->outcomes) {
      if (outcome.word == word) return std::string(outcome.label);
    }
  }
  return std::string(word);
}

// An entry as the list shows it: a link when its address is a web address
// (a skipped entry's may be a script), with the title when it has one.
std::string entry_cell(const JobEntry& entry) {
  const std::string label = entry.title.empty() ? entry.url : entry.title;
  std::string html = address_link(entry.url, label);
  if (!entry.title.empty() && !entry.url.empty()) html += "<br><small>" + esc(entry.url) + "</small>";
  return html;
}

// The time line: how long the job has run and, while it runs, how long the
// rest may take.
std::string time_paragraph(const Job& job, const JobCounts& counts) {
  const RunnerStatus runner = runner_status();
  const bool on_runner = runner.job_id == job.id;
  const int64_t elapsed = job.run_ms + (on_runner ? runner.unstored_time.count() : 0);
  std::string html = "<p>Started " + esc(job.created) + ". ";
  if (!job.active()) {
    html += "Ran for " + duration_text(elapsed);
    if (!job.finished.empty()) html += ", ended " + esc(job.finished);
    return html + ".</p>";
  }
  html += "Running for " + duration_text(elapsed);
  if (on_runner && runner.finished_this_run > 0 && counts.pending > 0) {
    const int64_t rest = runner.run_time.count() * counts.pending / runner.finished_this_run;
    html += "; about " + duration_text(rest) + " left";
  }
  return html + ".</p>";
}

std::string counts_list(const JobKind* kind, const JobCounts& counts) {
  std::string html = "<ul>";
  auto item = [&](std::string_view label, int64_t n) {
    html += "<li>" + esc(label) + ": <b>" + esc(n) + "</b></li>";
  };
  if (kind != nullptr) {
    for (const JobOutcome& outcome : kind->outcomes) {
      auto it = counts.outcomes.find(std::string(outcome.word));
      item(outcome.label, it == counts.outcomes.end() ? 0 : it->second);
    }
  } else {
    for (const auto& [word, n] : counts.outcomes) item(word, n);
  }
  if (counts.pending > 0) item("not done yet", counts.pending);
  return html + "</ul>";
}

std::vector<std::string_view> outcomes_where(const JobKind* kind, bool JobOutcome::*flag) {
  std::vector<std::string_view> words;
  if (kind != nullptr) {
    for (const JobOutcome& outcome : kind->outcomes) {
      if (outcome.*flag) words.push_back(outcome.word);
    }
  }
  return words;
}

int64_t count_of(const JobCounts& counts, std::span<const std::string_view> words) {
  int64_t n = 0;
  for (std::string_view word : words) {
    auto it = counts.outcomes.find(std::string(word));
    if (it != counts.outcomes.end()) n += it->second;
  }
  return n;
}

// The summary's list of entries to look at, one page of it.
std::string entry_list(const Job& job, const JobKind* kind, const JobCounts& counts, int64_t page,
                       Connection& db) {
  const std::vector<std::string_view> listed = outcomes_where(kind, &JobOutcome::listed);
  const int64_t total = count_of(counts, listed);
  if (total == 0) return "";
  const std::vector<JobEntry> entries =
      job_entries_with(db, job.id, listed, (page - 1) * JOB_ENTRIES_PER_PAGE, JOB_ENTRIES_PER_PAGE);
  std::string html = "<h2>entries to look at (" + esc(total) + ")</h2>";
  html += "<table><tr><th>#</th><th>entry</th><th>outcome</th><th>reason</th></tr>";
  for (const JobEntry& entry : entries) {
    html += "<tr><td>" + esc(entry.seq) + "</td><td>" + entry_cell(entry) + "</td><td>" +
            esc(outcome_label(kind, entry.outcome)) + "</td><td>" + esc(entry.reason) + "</td></tr>";
  }
  html += "</table>";
  html += page_nav(page, total, job_path(job.id), JOB_ENTRIES_PER_PAGE);
  return html;
}

std::string button_form(const CsrfToken& csrf, std::string_view action, int64_t job_id, std::string_view label) {
  return "<form method=\"post\" action=\"" + std::string(action) + std::to_string(job_id) + "\">" +
         csrf_field(csrf) + "<button type=\"submit\">" + std::string(label) + "</button></form>";
}

}  // namespace

Response handle_job_page(const WebContext& context, const CsrfToken& csrf, int64_t job_id, const FormValues& query) {
  const int64_t page = paginate(query);
  std::optional<Job> job;
  JobCounts counts;
  std::string list;
  PooledConnection db = get_db();
  job = load_job(*db, job_id);
  if (!job) return error_page(404);
  const JobKind* kind = find_job_kind(context, job->kind);
  counts = count_job_entries(*db, job_id);
  if (!job->active()) list = entry_list(*job, kind, counts, page, *db);

  std::string html;
  if (job->active()) {
    html += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(JOB_PAGE_REFRESH_SECONDS) + "\">";
  }
  html += "<h1>" + esc(title_of(kind)) + "</h1>";
  if (query.contains("busy")) {
    html += "<p class=\"meta\">This job is still at work; a new one can start when it has ended.</p>";
  }
  html += "<p>" + esc(state_text(*job)) + "</p>";
  const int64_t done = counts.total - counts.pending;
  const int64_t percent = counts.total > 0 ? done * 100 / counts.total : 100;
  if (job->state == JOB_READING) {
    html += "<p>" + esc(counts.total) + " read so far.</p>";
  } else {
    html += "<p><progress value=\"" + esc(done) + "\" max=\"" + esc(counts.total) + "\">" +
            esc(percent) + "%</progress> " + esc(done) + " of " + esc(counts.total) + " done (" +
            esc(percent) + "%)</p>";
  }
  html += counts_list(kind, counts);
  html += time_paragraph(*job, counts);

  if (job->state == JOB_RUNNING) html += button_form(csrf, "/jobs/cancel/", job_id, "cancel");
  if (!job->active()) {
    const std::vector<std::string_view> retried = outcomes_where(kind, &JobOutcome::retried);
    const int64_t again = count_of(counts, retried) + counts.pending;
    if (again > 0) {
      html += button_form(csrf, "/jobs/retry/", job_id, "retry " + std::to_string(again) + " entries");
      html += "<p><small>" + std::string(wording_of(kind).retry_note);
      if (counts.pending > 0) html += " and goes on with the ones not done yet";
      html += ".</small></p>";
    }
    html += list;
  }
  html += "<p>" + std::string(wording_of(kind).foot_links) + "</p>";
  const std::string title = std::string(title_of(kind)) + " " + progress_word(*job, percent);
  return respond(join_title(title, "jobs"), html);
}

Response handle_job_cancel(int64_t job_id) {
  {
    PooledConnection db = get_db();
    if (!load_job(*db, job_id)) return error_page(404);
  }
  cancel_job(job_id);
  return redirect(job_path(job_id));
}

Response handle_job_retry(const WebContext& context, int64_t job_id) {
  JobStart start;
  try {
    start = retry_job(context, job_id);
  } catch (const InvalidValue&) {
    return error_page(404);
  }
  if (start.job_id != job_id) return redirect(job_path(start.job_id) + "?busy=1");
  return redirect(job_path(job_id));
}

std::string last_job_paragraph(const WebContext& context) {
  std::optional<Job> job;
  {
    PooledConnection db = get_db();
    job = latest_job(*db);
  }
  if (!job) return "";
  const JobKind* kind = find_job_kind(context, job->kind);
  return "<p>Last job: <a href=\"" + job_path(job->id) + "\">" + esc(title_of(kind)) + "</a>, " +
         esc(job->state) + " (started " + esc(job->created) + ").</p>";
}

}  // namespace moorlet
