// The link check schedule (see link_check_schedule.h).
#include "web/link_health/link_check_schedule.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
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

LinkCheckSchedule::LinkCheckSchedule(WebContext context)
    : context_(std::move(context)), thread_([this] { look_until_stopped(); }) {}

LinkCheckSchedule::~LinkCheckSchedule() { stop(); }

void LinkCheckSchedule::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void LinkCheckSchedule::look_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, SCHEDULE_LOOK_INTERVAL, [this] { return stopping_; })) return;
    lock.unlock();
    start_link_check_if_due(context_, std::chrono::system_clock::now());
    lock.lock();
  }
}

}  // namespace moorlet
