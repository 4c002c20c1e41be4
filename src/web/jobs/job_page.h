// The progress page of a background job (GET "/jobs/{id}") and its two
// buttons, cancel (POST "/jobs/cancel/{id}") and retry (POST
// "/jobs/retry/{id}"). One page serves every kind of job: the kind supplies
// the heading and its outcomes (job_runner.h), the page shows a progress
// bar, the count of each outcome, the time taken and an estimate of the
// rest, and reloads itself every two seconds while the job runs. A job that
// has ended shows its summary and lists the entries whose outcome the kind
// lists, with their reasons.
//
// Thread-safe: each call reads the database through a pooled connection of
// its own and the runner through runner_status().
#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Entries listed on one page of a finished job's summary.
inline constexpr int64_t JOB_ENTRIES_PER_PAGE = 100;

// Seconds between two reloads of a running job's page.
inline constexpr int JOB_PAGE_REFRESH_SECONDS = 2;

// The job's page: 404 when there is no such job. `query` may hold "p", the
// page of the list of entries, and "busy", set when the visitor was sent here
// because this job held the runner when they tried to start another.
Response handle_job_page(const WebContext& context, const CsrfToken& csrf, int64_t job_id, const FormValues& query);

// Cancels the job and redirects to its page; 404 when there is no such job.
Response handle_job_cancel(int64_t job_id);

// Runs the job's unsuccessful entries again (retry_job) and redirects to
// its page, or to the page of the job that holds the runner ("busy"); 404
// when there is no such job.
Response handle_job_retry(const WebContext& context, int64_t job_id);

// A paragraph linking the most recent job's page with its state, for the
// about page; "" when there has been no job.
std::string last_job_paragraph(const WebContext& context);

}  // namespace moorlet
