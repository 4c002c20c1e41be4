// Reading feed dates (see feed_date.h). A small cursor over the text reads
// numbers, words and signs; each form is tried in turn.
#include "acquire/feed_date.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "base/text.h"

namespace moorlet {
namespace {

// At the end of the text peek gives '\0', so take with a real character fails there and no reader
// steps past the end.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  char peek() const { return done() ? '\0' : text[at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  // Commas count as space, which lets "Tue, 03 Jan" and "Jan 03, 2027" go through the same steps
  // as their forms without commas.
  void skip_spaces() {
    while (!done() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',')) ++at;
  }
  // Up to `max` digits (at least `min`); -1 when there are fewer.
  int number(int min, int max) {
    // Callers ask for at most four digits, so the value stays within 9999 and cannot overflow.
    // Digits read before a failure stay consumed; with a `min` of 1, failure means no digit was
    // there and the cursor has not moved, which rfc822_date relies on.
    int value = 0;
    int n = 0;
    while (n < max && !done() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++n;
    }
    return n >= min ? value : -1;
  }
  std::string word() {
    std::string w;
    while (!done() && ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z'))) {
      // Setting bit 0x20 lower-cases an ASCII letter ('J' 0x4A becomes 'j' 0x6A). The loop
      // condition lets only letters through, so no other character is altered.
      w.push_back(static_cast<char>(text[at] | 0x20));
      ++at;
    }
    return w;
  }
};

// The order matters: month_of turns a position in this table into the month number.
constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// Compares the first three letters only, so "jan", "january" and "sept" are all known. `word` must
// be in lower case, as Cursor::word gives it. The result is 1 to 12, or -1.
int month_of(const std::string& word) {
  if (word.size() < 3) return -1;
  for (std::size_t i = 0; i < MONTHS.size(); ++i) {
    if (word.compare(0, 3, MONTHS[i]) == 0) return static_cast<int>(i) + 1;
  }
  return -1;
}

// Minutes east of UTC for a named zone; nothing for an unknown name.
std::optional<int> named_zone(const std::string& name) {
  if (name == "gmt" || name == "ut" || name == "utc" || name == "z") return 0;
  if (name == "est") return -5 * 60;
  if (name == "edt") return -4 * 60;
  if (name == "cst") return -6 * 60;
  if (name == "cdt") return -5 * 60;
  if (name == "mst") return -7 * 60;
  if (name == "mdt") return -6 * 60;
  if (name == "pst") return -8 * 60;
  if (name == "pdt") return -7 * 60;
  return std::nullopt;
}

// A numeric offset after its sign: hh, hhmm or hh:mm. Minutes, or nothing.
std::optional<int> numeric_zone(Cursor& c) {
  int hours = c.number(2, 2);
  if (hours < 0) return std::nullopt;
  c.take(':');
  int minutes = c.number(2, 2);
  // With hours alone, as in "+01", the minutes count as zero.
  if (minutes < 0) minutes = 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

// The zone at the cursor, in minutes east of UTC; none written is UTC.
std::optional<int> zone(Cursor& c) {
  c.skip_spaces();
  // Nothing left means UTC, but leftover text that is no known zone gives nothing, so the whole
  // date is refused.
  if (c.done()) return 0;
  char sign = c.peek();
  if (sign == '+' || sign == '-') {
    ++c.at;
    std::optional<int> minutes = numeric_zone(c);
    if (!minutes) return std::nullopt;
    // The sign applies to hours and minutes together: "-0330" is -(3 * 60 + 30) = -210.
    return sign == '-' ? -*minutes : *minutes;
  }
  std::string name = c.word();
  std::optional<int> minutes = named_zone(name);
  if (!minutes) return std::nullopt;
  // "GMT+0100" and the like.
  if (c.peek() == '+' || c.peek() == '-') {
    char s = c.peek();
    ++c.at;
    std::optional<int> extra = numeric_zone(c);
    if (!extra) return std::nullopt;
    *minutes += s == '-' ? -*extra : *extra;
  }
  return minutes;
}

// The callers have already turned away negative fields, so only upper bounds are tested for the
// time. The zone is subtracted because it lies east of UTC: 1970-01-02 00:00:00 at -0500 is 86400
// - (-300 * 60) = 104400.
std::optional<int64_t> to_seconds(int year, int month, int day, int hour, int minute, int second,
                                  int zone_minutes) {
  using namespace std::chrono;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // Catches days the month does not have, such as 30 February, or 29 February outside a leap year.
  if (!date.ok()) return std::nullopt;
  int64_t days = sys_days(date).time_since_epoch().count();
  // A leap second, written as 60, is counted as 59 so that it stays within its own minute.
  return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) -
         static_cast<int64_t>(zone_minutes) * 60;
}

// hh:mm[:ss[.fraction]]; false when there is no time there.
bool clock_time(Cursor& c, int& hour, int& minute, int& second) {
  hour = c.number(1, 2);
  if (hour < 0 || !c.take(':')) return false;
  minute = c.number(2, 2);
  if (minute < 0) return false;
  second = 0;
  if (c.take(':')) {
    second = c.number(2, 2);
    if (second < 0) return false;
    // Fraction digits are skipped, so the time is cut down to the whole second and not rounded.
    if (c.take('.') || c.take(',')) {
      while (!c.done() && c.peek() >= '0' && c.peek() <= '9') ++c.at;
    }
  }
  return true;
}

std::optional<int64_t> iso_date(std::string_view text) {
  Cursor c{text};
  int year = c.number(4, 4);
  if (year < 0 || !c.take('-')) return std::nullopt;
  int month = c.number(2, 2);
  if (month < 0 || !c.take('-')) return std::nullopt;
  int day = c.number(2, 2);
  if (day < 0) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  // Once a separator is taken a time must follow; without one the time stays at midnight and the
  // zone is read straight after the day.
  if (c.take('T') || c.take('t') || c.take(' ')) {
    if (!clock_time(c, hour, minute, second)) return std::nullopt;
  }
  std::optional<int> offset = zone(c);
  c.skip_spaces();
  // Text left over after the zone makes the whole date unreadable, not partly read.
  if (!offset || !c.done()) return std::nullopt;
  return to_seconds(year, month, day, hour, minute, second, *offset);
}

std::optional<int64_t> rfc822_date(std::string_view text) {
  Cursor c{text};
  c.skip_spaces();
  // Kept so that a first word that proves to be a month can be read again below as part of the
  // date.
  std::size_t before_name = c.at;
  std::string day_name = c.word();
  if (!day_name.empty()) {
    // The day name is read and ignored; "03 Jan" may also start "Jan 03".
    if (month_of(day_name) > 0) c.at = before_name;
    c.skip_spaces();
  }
  int day = c.number(1, 2);
  int month = -1;
  if (day < 0) {
    // "Jan 03 2027 ..." (month first).
    month = month_of(c.word());
    c.skip_spaces();
    day = c.number(1, 2);
  } else {
    c.skip_spaces();
    // The optional hyphens here and before the year admit "03-Jan-2027".
    c.take('-');
    month = month_of(c.word());
  }
  if (day < 0 || month < 0) return std::nullopt;
  c.skip_spaces();
  c.take('-');
  std::size_t year_start = c.at;
  int year = c.number(2, 4);
  if (year < 0) return std::nullopt;
  // Counts the digits written, not the size of the value: "27" becomes 2027 and "99" becomes 1999,
  // while "0099" stays year 99.
  if (c.at - year_start == 2) year += year < 50 ? 2000 : 1900;
  c.skip_spaces();
  int hour = 0, minute = 0, second = 0;
  // A date may end after its year, giving midnight UTC. Anything that follows the year must start
  // with a time, so a zone alone is refused.
  if (!c.done() && !clock_time(c, hour, minute, second)) return std::nullopt;
  std::optional<int> offset = zone(c);
  c.skip_spaces();
  if (!offset || !c.done()) return std::nullopt;
  return to_seconds(year, month, day, hour, minute, second, *offset);
}

}  // namespace

std::optional<int64_t> parse_feed_date(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty() || text.size() > 100) return std::nullopt;
  // A hyphen after four characters marks the year-first form. The trim has to come first, since
  // leading white space would shift that position.
  if (text.size() >= 5 && text[4] == '-') return iso_date(text);
  return rfc822_date(text);
}

std::string rfc3339_utc(int64_t seconds) {
  using namespace std::chrono;
  sys_seconds when{std::chrono::seconds(seconds)};
  // floor rounds towards the past, which keeps the time of day positive before 1970: -1 falls on
  // day -1 and gives 1969-12-31T23:59:59Z.
  sys_days day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss<std::chrono::seconds> time{when - day};
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return out;
}

}  // namespace moorlet
