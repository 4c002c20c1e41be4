// The link check on a schedule: the person chooses "off" (the default) or
// "weekly" on the settings page (setting LINK_CHECK_SCHEDULE_KEY), and a
// background look that start-up starts (start_link_check_schedule) asks once a
// minute whether a check is due, starting it through the job runner when it
// is. Nothing is
// requested while the schedule is off; requests never start on a request's
// thread.
//
// A check is due when the schedule is weekly and no check has started (by
// the schedule or by the button) within LINK_CHECK_INTERVAL. While another
// job holds the runner, the check waits for the next look.
//
// Thread-safe: every value lives in the settings store.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/periodic_look.h"
#include "web/kit/web_context.h"

namespace moorlet {

inline constexpr std::string_view LINK_CHECK_SCHEDULE_KEY = "link_check_schedule";
inline constexpr std::string_view SCHEDULE_OFF = "off";
inline constexpr std::string_view SCHEDULE_WEEKLY = "weekly";

inline constexpr std::chrono::hours LINK_CHECK_INTERVAL{24 * 7};

// How often the background thread looks.
inline constexpr std::chrono::seconds SCHEDULE_LOOK_INTERVAL{60};

// True when the stored schedule is weekly ("off" for anything else).
bool link_check_scheduled();

// Whether a scheduled check is due at `now`.
bool link_check_due(std::chrono::system_clock::time_point now);

// Starts the link check with `context` when it is due at `now`; true when a
// job started.
// A library with nothing saved counts as checked, so the next look is a
// week later. Swallows and reports (one console line) what goes wrong: it
// runs on the background thread, where nobody could be told.
bool start_link_check_if_due(const WebContext& context, std::chrono::system_clock::time_point now);

// The background look for a due check every SCHEDULE_LOOK_INTERVAL, from
// now until the returned look is stopped or destroyed (start-up owns it).
// It keeps a copy of `context` for the checks it starts. Throws
// std::system_error when its thread cannot be made.
std::unique_ptr<PeriodicLook> start_link_check_schedule(WebContext context);

}  // namespace moorlet
