// HTTP answers of the front end (see response_writer.h). Everything is
// formatted in memory before the first byte goes out, so a record that cannot
// be sent is still answered cleanly with the error page instead of half a
// response.
#include "http/response_writer.h"

#include <algorithm>
#include <cstdio>

#include "base/errors.h"
#include "base/escape.h"
#include "http/http_head.h"
#include "http/http_status.h"

namespace moorlet {

namespace {

// Appends UTF-8 `text` to a header line as ISO-8859-1, or returns false when
// a character lies outside it, the text is not UTF-8, or it holds a line
// break or NUL: those would end the line early and let the rest of the value
// pose as headers of its own.
bool append_latin1(std::string& out, std::string_view text) {
  auto plain = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\r' && c != '\n' && c != '\0';
  };
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain ASCII, nearly every header, are copied whole.
    size_t run_end = i;
    while (run_end < text.size() && plain(text[run_end])) ++run_end;
    out.append(text.substr(i, run_end - i));
    i = run_end;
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

void append_header(std::string& out, std::string_view name, std::string_view value) {
  if (name.empty()) throw InvalidValue("header name cannot be sent: empty");
  if (!is_token(name)) throw InvalidValue("header name cannot be sent: " + std::string(name));
  out += name;
  out += ": ";
  if (!append_latin1(out, value)) {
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
