// The mesh stack's console log: one plain line per event, filtered by the
// "loglevel" of the configuration file (0 critical ... 7 extreme; 4 is the
// usual level and shows connections coming and going, not packets).
//
// Lines go to standard output by default. A program or a test may replace
// the sink, for example to collect lines or to keep a console quiet.
//
// Thread-safety: every function may be called from any thread; lines from
// different threads never interleave.
#pragma once

#include <functional>
#include <string>

namespace reticulum {

enum class LogLevel : int {
  CRITICAL = 0,
  ERROR = 1,
  WARNING = 2,
  NOTICE = 3,
  INFO = 4,
  VERBOSE = 5,
  DEBUG = 6,
  EXTREME = 7,
};

using LogSink = std::function<void(const std::string& line)>;

// Lines above `level` are dropped. The default is INFO.
void set_log_level(LogLevel level);
LogLevel log_level();
bool log_enabled(LogLevel level);
// Replaces the sink; an empty function restores standard output.
void set_log_sink(LogSink sink);
// Writes `line` (no trailing newline) when `level` is enabled.
void log(LogLevel level, const std::string& line);

}  // namespace reticulum
