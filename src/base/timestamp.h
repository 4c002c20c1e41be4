// The timestamps stored in the database (a page's `last_modified`, a
// subscription's `last_sync`): local wall-clock time as
// "%Y-%m-%dT%H:%M:%S", with no zone, compared as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// The current local time in that form. Safe from any thread.
std::string local_timestamp();

// The local time of `when` in that form (for cut-offs such as "a week ago",
// compared as text with stored timestamps). Safe from any thread.
std::string local_timestamp(std::chrono::system_clock::time_point when);

// The moment a stored local timestamp names, or nothing when `text` is not
// of that form. Safe from any thread.
std::optional<std::chrono::system_clock::time_point> parse_local_timestamp(std::string_view text);

// Whole seconds from the Unix epoch to `when` (the times feeds and HTTP
// dates are read into), rounded towards zero.
int64_t unix_seconds(std::chrono::system_clock::time_point when);

}  // namespace moorlet
