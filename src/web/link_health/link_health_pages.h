// The interface of link health: the buttons that start a link check or a
// refresh, the state of each page where the library and the cached copy
// show it, and the schedule on the settings page.
//
// Routes (every POST behind the CSRF check):
//  - POST "/pages/check": starts the link check of every page, then the
//    job's progress page;
//  - POST "/pages/refresh": starts the refresh of the pages stored more than
//    `older_than_days` days ago;
//  - POST "/refresh/{id}": refreshes one page at once, then its cached copy,
//    which shows the outcome;
//  - POST "/follow/{id}": follows the move the last check found, then the
//    cached copy at the new address;
//  - POST "/style/checks": stores the schedule, `link_check_schedule`
//    "weekly" or anything else for "off".
// The bulk form of the library (bulk_action.h) starts the refresh of the
// selected pages with the action "refresh".
//
// Thread-safe: every call works on pooled connections of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"
#include "storage/page_checks.h"
#include "web/jobs/job_runner.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

Response handle_check_links_submit(const WebContext& context);
Response handle_refresh_old_submit(const WebContext& context, const FormValues& body);
Response handle_refresh_submit(const WebContext& context, int64_t page_id);
Response handle_follow_submit(const WebContext& context, int64_t page_id);

// Where the browser goes once a job has been asked for: its progress page,
// or that of the job holding the runner ("busy").
Response redirect_to_job(const JobStart& start);

// The marker a library row shows for the page's check: "" for a page never
// checked or found fine, else a small link to the cached copy, e.g.
// "[gone]", with the check's details as its tooltip.
std::string check_marker(int64_t page_id, const std::optional<PageCheck>& check);

// The cached copy's part about the page's address: the last check, and the
// forms "refresh" and, for a moved page, "follow the move".
std::string page_health_section(const CsrfToken& csrf, int64_t page_id, const std::optional<PageCheck>& check);

// The library's part below the list: the forms "check links" and "refresh
// old pages", and a link to the last link check.
std::string library_health_section(const CsrfToken& csrf);

// The settings page's part: the schedule form.
std::string check_schedule_section(const CsrfToken& csrf);

}  // namespace moorlet
