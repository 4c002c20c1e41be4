// HTTP answers of the front end (see response_writer.h). Everything is
// formatted in memory before the first byte goes out, so a record that cannot
// be sent is still answered cleanly with the error page instead of half a
// response.
#include "http/response_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/errors.h"
#include "http/http_status.h"
#include "web/escape.h"

namespace moorlet {

namespace {

// What each byte may be in a header line, looked up once per byte: headers
// are formatted for every answer.
enum ByteClass : unsigned char {
  TOKEN = 1,       // may appear in a header name
  NEEDS_CARE = 2,  // in a value: not ASCII, or a line break or NUL
};

constexpr std::array<unsigned char, 256> BYTE_CLASSES = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] |= TOKEN;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= TOKEN;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= TOKEN;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) classes[static_cast<unsigned char>(c)] |= TOKEN;
  for (int c = 0x80; c < 0x100; ++c) classes[c] |= NEEDS_CARE;
  classes['\r'] |= NEEDS_CARE;
  classes['\n'] |= NEEDS_CARE;
  classes['\0'] |= NEEDS_CARE;
  return classes;
}();

bool has_class(char c, ByteClass wanted) {
  return (BYTE_CLASSES[static_cast<unsigned char>(c)] & wanted) != 0;
}

// Appends UTF-8 `text` as ISO-8859-1, or returns false when a character lies
// outside it or the text is not UTF-8.
bool append_latin1(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, nearly every header, are copied whole.
    size_t ascii_end = i;
    while (ascii_end < text.size() && static_cast<unsigned char>(text[ascii_end]) < 0x80) ++ascii_end;
    out.append(text.substr(i, ascii_end - i));
    i = ascii_end;
    if (i == text.size()) break;
    unsigned char c = text[i];
    if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (text[i + 1] & 0x3F));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// A line break or NUL inside a header would end the header early and let the
// rest of the value pose as headers of its own.
bool breaks_line(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
  for (char c : name) {
    if (!has_class(c, TOKEN)) throw InvalidValue("header name cannot be sent: " + std::string(name));
  }
  if (name.empty()) throw InvalidValue("header name cannot be sent: empty");
  out += name;
  out += ": ";
  if (std::none_of(value.begin(), value.end(), [](char c) { return has_class(c, NEEDS_CARE); })) {
    out += value;
  } else if (breaks_line(value) || !append_latin1(out, value)) {
    throw InvalidValue("header " + std::string(name) + " cannot be sent as ISO-8859-1");
  }
  out += "\r\n";
}

// The header lines the front end adds to every answer after Content-Type,
// checked once.
const std::string& front_end_header_lines() {
  static const std::string lines = [] {
    std::string out;
    append_header(out, "Referrer-Policy", "no-referrer");
    append_header(out, "X-Content-Type-Options", "nosniff");
    append_header(out, "X-Frame-Options", "DENY");
    append_header(out, "Content-Security-Policy", FRONT_END_CONTENT_SECURITY_POLICY);
    return out;
  }();
  return lines;
}

// The error message goes into the status line as reason phrase: control
// characters become spaces and what ISO-8859-1 cannot hold becomes "?".
std::string reason_from_message(std::string_view message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    unsigned char c = message[i];
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      std::string latin1;
      if (length == 2 && append_latin1(latin1, message.substr(i, 2))) {
        out += latin1;
      } else {
        out += '?';
      }
      i += std::min(length, message.size() - i) - 1;
    }
  }
  return out;
}

void append_status_line(std::string& out, int status, std::string_view reason) {
  out += "HTTP/1.0 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
}

void append_server_and_date(std::string& out, std::string_view date) {
  out += "Server: ";
  out += SERVER_NAME;
  out += "\r\nDate: ";
  out += date;
  out += "\r\n";
}

}  // namespace

std::string http_date(std::time_t when) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday],
                utc.tm_mday, MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

std::string format_response_head(const Response& response, std::string_view date) {
  if (response.status < 100 || response.status > 999) {
    throw InvalidValue("response status " + std::to_string(response.status) + " cannot be sent");
  }
  std::string out;
  out.reserve(512);
  append_status_line(out, response.status, reason_phrase(response.status));
  append_server_and_date(out, date);
  append_header(out, "Content-Type",
                response.content_type.empty() ? "text/html; charset=utf-8" : response.content_type);
  out += front_end_header_lines();
  for (const auto& [name, value] : response.headers) append_header(out, name, value);
  out += "\r\n";
  return out;
}

std::string format_error_answer(int status, std::string_view message, std::string_view date,
                                bool with_body) {
  std::string code = std::to_string(status);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
      "<p>Error code: " + code + "</p>\n"
      "<p>Message: " + esc(message) + ".</p>\n"
      "<p>Error code explanation: " + code + " - " + esc(status_explanation(status)) +
      ".</p>\n</body>\n</html>\n";
  std::string out;
  append_status_line(out, status, reason_from_message(message));
  append_server_and_date(out, date);
  out += "Connection: close\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
  if (with_body) out += page;
  return out;
}

}  // namespace moorlet
