// The link check on a schedule: the person chooses "off" (the default) or
// "weekly" on the settings page (setting LINK_CHECK_SCHEDULE_KEY), and a
// background thread that start-up starts (LinkCheckSchedule) looks once a
// minute whether a check is due, starting it through the job runner when it
// is. Nothing is
// requested while the schedule is off; requests never start on a request's
// thread.
//
// A check is due when the schedule is weekly and no check has started (by
// the schedule or by the button) within LINK_CHECK_INTERVAL. While another
// job holds the runner, the check waits for the next look.
//
// Thread-safe: every value lives in the settings store; a LinkCheckSchedule
// may be stopped from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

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

// The background thread that looks for a due check every
// SCHEDULE_LOOK_INTERVAL, from construction until stop(). It keeps a copy
// of `context` for the checks it starts.
class LinkCheckSchedule {
 public:
  // Starts the thread. Throws std::system_error when it cannot be made.
  explicit LinkCheckSchedule(WebContext context);
  // stop()
  ~LinkCheckSchedule();
  LinkCheckSchedule(const LinkCheckSchedule&) = delete;
  LinkCheckSchedule& operator=(const LinkCheckSchedule&) = delete;

  // Wakes the thread and waits for it to end; a look under way finishes
  // first. A check it started goes on in the job runner. Later calls do
  // nothing.
  void stop();

 private:
  void look_until_stopped();

  const WebContext context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // guarded by mutex_ once started; empty after stop()
};

}  // namespace moorlet
