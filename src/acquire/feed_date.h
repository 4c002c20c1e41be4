// Dates as feeds write them. RSS asks for RFC 822 and Atom for RFC 3339,
// and feeds in the wild write both with every kind of slip; this reads:
//  - RFC 822 / RFC 1123 and their relatives: "Tue, 03 Jan 2027 10:04:05
//    GMT", with or without the day name and its comma, full or abbreviated
//    month names in any letter case, a two-digit year (before 50: 20xx),
//    seconds left out, a zone as +hhmm, +hh:mm, GMT, UT, UTC, Z, the North
//    American names (EST, EDT, CST, CDT, MST, MDT, PST, PDT) or none (UTC);
//  - ISO 8601 / RFC 3339: "2027-01-03T10:04:05Z", with a space for the "T",
//    fractions of a second, a zone as Z, +hh:mm, +hhmm or +hh, or none (UTC),
//    and a bare date (midnight UTC).
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// Seconds since 1970-01-01T00:00:00Z of the date in `text`, or nothing when
// it is in none of the forms above or names no real day and time.
std::optional<int64_t> parse_feed_date(std::string_view text);

// `seconds` since the epoch as RFC 3339 in UTC: "2027-01-03T10:04:05Z".
std::string rfc3339_utc(int64_t seconds);

}  // namespace moorlet
