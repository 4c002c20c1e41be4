// The link check schedule (see link_check_schedule.h).
#include "web/link_health/link_check_schedule.h"

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/timestamp.h"
#include "storage/settings.h"
#include "web/link_health/link_check_job.h"

namespace moorlet {

bool link_check_scheduled() {
  return get_setting(LINK_CHECK_SCHEDULE_KEY, SCHEDULE_OFF) == SCHEDULE_WEEKLY;
}

bool link_check_due(std::chrono::system_clock::time_point now) {
  if (!link_check_scheduled()) return false;
  const std::string last = get_setting(LAST_LINK_CHECK_KEY, "");
  // Timestamps compare as text; a last start after `now` (the clock went
  // back) waits until the clock has caught up with it and then a week more.
  return last.empty() || last <= local_timestamp(now - LINK_CHECK_INTERVAL);
}

bool start_link_check_if_due(const WebContext& context, std::chrono::system_clock::time_point now) {
  try {
    if (!link_check_due(now)) return false;
    return start_link_check(context).started;
  } catch (const InvalidValue&) {
    // Nothing saved: nothing to check until next week.
    set_setting(LAST_LINK_CHECK_KEY, local_timestamp(now));
  } catch (const std::exception& error) {
    std::cout << "[Jobs] scheduled link check not started: " << error.what() << std::endl;
  }
  return false;
}

std::unique_ptr<PeriodicLook> start_link_check_schedule(WebContext context) {
  return PeriodicLook::every(SCHEDULE_LOOK_INTERVAL, [context = std::move(context)] {
    start_link_check_if_due(context, std::chrono::system_clock::now());
  });
}

}  // namespace moorlet
