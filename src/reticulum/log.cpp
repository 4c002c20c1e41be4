// Console log of the mesh stack (see log.h). A single mutex orders the lines;
// logging is rare enough (connections, not packets, at the usual level) that
// the lock is never contended in earnest.
#include "reticulum/log.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace reticulum {

namespace {

std::atomic<int> current_level{static_cast<int>(LogLevel::INFO)};

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& sink() {
  static LogSink instance;
  return instance;
}

}  // namespace

void set_log_level(LogLevel level) { current_level = static_cast<int>(level); }

LogLevel log_level() { return static_cast<LogLevel>(current_level.load()); }

bool log_enabled(LogLevel level) { return static_cast<int>(level) <= current_level.load(); }

void set_log_sink(LogSink replacement) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  sink() = std::move(replacement);
}

void log(LogLevel level, const std::string& line) {
  if (!log_enabled(level)) return;
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (sink()) {
    sink()(line);
  } else {
    std::cout << line << '\n' << std::flush;
  }
}

}  // namespace reticulum
