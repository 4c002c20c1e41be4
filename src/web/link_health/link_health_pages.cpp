// The link health handlers and fragments (see link_health_pages.h). Every
// value from outside (addresses, reasons quoting a site's answer, times) is
// escaped; ids are integers.
#include "web/link_health/link_health_pages.h"

#include <chrono>
#include <exception>

#include "base/errors.h"
#include "base/escape.h"
#include "base/timestamp.h"
#include "base/url_codec.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/kit/address_link.h"
#include "web/kit/csrf.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"
#include "web/link_health/link_check_job.h"
#include "web/link_health/link_check_schedule.h"
#include "web/link_health/link_health.h"

namespace moorlet {

namespace {

// Days the "refresh old pages" form offers at first.
constexpr int64_t DEFAULT_REFRESH_DAYS = 30;

// The longest age the form accepts; more would reach before any clock.
constexpr int64_t MAX_REFRESH_DAYS = 100 * 365;

Response library_message(std::string_view message) {
  return redirect("/pages?msg=" + percent_encode(message));
}

std::string page_path(int64_t page_id) { return "/page/" + std::to_string(page_id); }

// "gone (404), checked 2024-05-01T10:00:00: The site answered 404."
std::string check_summary(const PageCheck& check) {
  std::string text = check.outcome;
  if (check.status != 0) text += " (" + std::to_string(check.status) + ")";
  text += ", checked " + check.checked;
  if (!check.reason.empty()) text += ": " + check.reason;
  return text;
}

std::string post_button(const CsrfToken& csrf, std::string_view action, std::string_view label) {
  return "<form method=\"post\" action=\"" + std::string(action) + "\">" + csrf_field(csrf) +
         "<button type=\"submit\">" + std::string(label) + "</button></form>";
}

Response follow_failure(std::string_view message) {
  return respond("follow the move", "<h1>follow the move</h1><p>" + esc(message) +
                 "</p><p><a href=\"/pages?filter=moved\">moved pages</a> | <a href=\"/pages\">back</a></p>");
}

}  // namespace

Response redirect_to_job(const JobStart& start) {
  return redirect("/jobs/" + std::to_string(start.job_id) + (start.started ? "" : "?busy=1"));
}

Response handle_check_links_submit(const WebContext& context) {
  try {
    return redirect_to_job(start_link_check(context));
  } catch (const InvalidValue& error) {
    return library_message(error.what());
  }
}

Response handle_refresh_old_submit(const WebContext& context, const FormValues& body) {
  const std::optional<int64_t> days = parse_integer(body.first_or("older_than_days"));
  if (!days || *days < 0 || *days > MAX_REFRESH_DAYS) {
    return library_message("Enter the age in days as a whole number.");
  }
  const std::string cutoff =
      local_timestamp(std::chrono::system_clock::now() - std::chrono::hours(24) * *days);
  try {
    return redirect_to_job(start_refresh_before(context, cutoff));
  } catch (const InvalidValue& error) {
    return library_message(error.what());
  }
}

Response handle_refresh_submit(const WebContext& context, int64_t page_id) {
  const std::optional<RefreshTarget> target = load_refresh_target(page_id);
  if (!target) return error_page(404);
  const RefreshResult result = refresh_page(context.page_fetch, *target);
  if (result.end == RefreshEnd::REMOVED) return redirect("/pages");
  return redirect(page_path(page_id));
}

Response handle_follow_submit(const WebContext& context, int64_t page_id) {
  if (!load_refresh_target(page_id)) return error_page(404);
  try {
    return redirect(page_path(follow_move(context.page_fetch, page_id)));
  } catch (const InvalidValue& error) {
    return follow_failure(std::string("Nothing was changed: ") + error.what());
  } catch (const HttpError& error) {
    return follow_failure(std::string("The new address could not be fetched; nothing was changed. ") + error.what());
  } catch (const PermissionFailure& error) {
    return follow_failure(std::string("The new address could not be fetched; nothing was changed. ") + error.what());
  } catch (const ConnectionFailure& error) {
    return follow_failure(std::string("The new address could not be fetched; nothing was changed. ") + error.what());
  }
}

std::string check_marker(int64_t page_id, const std::optional<PageCheck>& check) {
  if (!check || check->outcome == CHECK_FINE || check->outcome.empty()) return "";
  return " <a href=\"" + page_path(page_id) + "\" class=\"check " + esc(check->outcome) + "\" title=\"" +
         esc(check_summary(*check)) + "\">[" + esc(check->outcome) + "]</a>";
}

std::string page_health_section(const CsrfToken& csrf, int64_t page_id, const std::optional<PageCheck>& check) {
  std::string html = "<div class=\"health\"><p><small>";
  if (!check) {
    html += "Link not checked yet.";
  } else if (check->outcome == CHECK_MOVED) {
    html += "Moved to " + address_link(check->moved_to, check->moved_to) + " (" + esc(check_summary(*check)) + ")";
  } else {
    html += "Link " + esc(check_summary(*check));
  }
  html += "</small></p>";
  html += post_button(csrf, "/refresh/" + std::to_string(page_id), "refresh");
  if (check && check->outcome == CHECK_MOVED && !check->moved_to.empty()) {
    html += post_button(csrf, "/follow/" + std::to_string(page_id), "follow the move");
  }
  return html + "</div>";
}

std::string library_health_section(const CsrfToken& csrf) {
  std::string html = "<h2>link health</h2>";
  html += post_button(csrf, "/pages/check", "check links");
  html += "<form method=\"post\" action=\"/pages/refresh\">" + csrf_field(csrf) +
          "<label>refresh pages stored more than <input type=\"number\" name=\"older_than_days\" value=\"" +
          std::to_string(DEFAULT_REFRESH_DAYS) + "\" min=\"0\" max=\"" + std::to_string(MAX_REFRESH_DAYS) +
          "\" size=\"5\"> days ago</label> <button type=\"submit\">refresh old pages</button></form>";
  const std::string last = get_setting(LAST_LINK_CHECK_KEY, "");
  html += "<p><small>";
  html += last.empty() ? "No link check yet." : "Last link check started " + esc(last) + ".";
  html += " A check asks every saved page's site whether the page is still there; a refresh fetches pages "
          "again and stores what they say now.</small></p>";
  return html;
}

std::string check_schedule_section(const CsrfToken& csrf) {
  const bool weekly = link_check_scheduled();
  std::string html = "<h2>link checks</h2><form method=\"post\" action=\"/style/checks\">" + csrf_field(csrf);
  html += "<label>check every saved link: <select name=\"link_check_schedule\">";
  html += std::string("<option value=\"off\"") + (weekly ? "" : " selected") + ">off</option>";
  html += std::string("<option value=\"weekly\"") + (weekly ? " selected" : "") + ">weekly</option>";
  html += "</select></label> <button type=\"submit\">save schedule</button></form>";
  html += "<p><small>A weekly check asks each saved page's site once a week, in the background, whether the "
          "page is still there. Off: nothing is checked unless you press \"check links\" in the "
          "library.</small></p>";
  return html;
}

}  // namespace moorlet
