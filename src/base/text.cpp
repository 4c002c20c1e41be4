// Unicode text operations (see text.h), on utf8proc's character database.
// utf8proc knows the simple case mappings, the general categories and the
// bidirectional classes; the two pieces of Python's lower-casing that go
// beyond them (the full mapping of U+0130 and the final sigma) are written
// out here.

#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace moorlet {

namespace {

constexpr char32_t CAPITAL_I_WITH_DOT = 0x0130;
constexpr char32_t COMBINING_DOT_ABOVE = 0x0307;
constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

utf8proc_category_t category(char32_t code_point) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
}

// Case_Ignorable: marks, format characters, modifier letters and symbols,
// and the apostrophes and dots that may stand inside a word (word-break
// classes MidLetter, MidNumLet and Single_Quote).
bool is_case_ignorable(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  static constexpr char32_t INSIDE_WORD[] = {
      0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
      0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A,
  };
  return std::find(std::begin(INSIDE_WORD), std::end(INSIDE_WORD), c) != std::end(INSIDE_WORD);
}

// Cased: letters with case, plus the few characters that count as lower or
// upper case without a mapping (ordinal indicators, squared and circled
// Latin capitals). Modifier letters with case are case-ignorable, and the
// final-sigma rule tests that first, so they need not be listed.
bool is_cased(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      break;
  }
  const auto code_point = static_cast<utf8proc_int32_t>(c);
  if (utf8proc_islower(code_point) || utf8proc_isupper(code_point)) return true;
  return c == 0x00AA || c == 0x00BA || (c >= 0x1F130 && c <= 0x1F149) ||
         (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189);
}

// A capital sigma at `i` ends a word when a cased character comes before it
// and none comes after it, case-ignorable characters skipped both ways.
bool ends_word(std::u32string_view text, size_t i) {
  size_t before = i;
  while (before > 0 && is_case_ignorable(text[before - 1])) --before;
  if (before == 0 || !is_cased(text[before - 1])) return false;
  size_t after = i + 1;
  while (after < text.size() && is_case_ignorable(text[after])) ++after;
  return after == text.size() || !is_cased(text[after]);
}

// Whether the character at text[at] is white space (pass-through: a stray
// byte is not); sets `length` to the bytes it takes.
bool white_space_at(std::string_view text, size_t at, size_t& length) {
  const Utf8Char c = read_utf8(text, at);
  length = c.valid ? c.length : 1;
  return c.valid && is_white_space(c.code_point);
}

}  // namespace

bool is_white_space(char32_t code_point) {
  // ASCII, by far the usual case, without a table look-up; the same set as
  // the test below gives.
  if (code_point < 0x80) {
    return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D) ||
           (code_point >= 0x1C && code_point <= 0x1F);
  }
  const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
  return property->category == UTF8PROC_CATEGORY_ZS || property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B || property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  size_t length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  // From the back, so that only the trailing white space is read: step back
  // to the start of the last character (at most three continuation bytes)
  // and read it forward. A start that does not read as one whole character
  // ending there is a stray byte, which ends the trimming.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (!white_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_words(std::string_view text) {
  std::u32string code_points = utf8_to_code_points(text);
  std::vector<std::string> words;
  std::u32string_view rest = code_points;
  while (true) {
    size_t begin = 0;
    while (begin < rest.size() && is_white_space(rest[begin])) ++begin;
    if (begin == rest.size()) break;
    size_t end = begin;
    while (end < rest.size() && !is_white_space(rest[end])) ++end;
    words.push_back(code_points_to_utf8(rest.substr(begin, end - begin)));
    rest = rest.substr(end);
  }
  return words;
}

std::string join_strings(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

bool is_control_character(char32_t code_point) {
  if (code_point == U'\t' || code_point == U'\n' || code_point == U'\r') return false;
  return code_point < 0x20 || code_point == 0x7F;
}

std::string remove_control_characters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (!is_control_character(static_cast<unsigned char>(c))) kept += c;
  }
  return kept;
}

std::string lower_for_names(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      lower.push_back(lower_ascii_char(text[at]));
      ++at;
      continue;
    }
    const Utf8Char c = read_utf8(text, at);
    if (!c.valid) {
      lower.push_back(text[at]);
      ++at;
      continue;
    }
    append_utf8(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code_point))), lower);
    at += c.length;
  }
  return lower;
}

std::u32string lower_for_search(std::u32string_view text) {
  std::u32string lower;
  lower.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c < 0x80) {
      lower.push_back(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else if (c == CAPITAL_I_WITH_DOT) {
      lower.push_back(U'i');
      lower.push_back(COMBINING_DOT_ABOVE);
    } else if (c == CAPITAL_SIGMA) {
      lower.push_back(ends_word(text, i) ? FINAL_SIGMA : SMALL_SIGMA);
    } else {
      lower.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return lower;
}

std::string lower_for_search(std::string_view text) {
  // Plain ASCII, by far the usual case, needs no decoding.
  if (is_ascii(text)) return lower_ascii(text);
  return code_points_to_utf8(lower_for_search(utf8_to_code_points(text)));
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lower_ascii_char(c);
  return lower;
}

}  // namespace moorlet
