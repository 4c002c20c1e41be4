// The HTTP request-head parser of the front end (see http_head.h). It accepts
// what browsers and command-line clients send and refuses the rest with the
// status the server answers: 400 for syntax, 414 and 431 for lines and header
// counts past the limits, 505 for HTTP versions this server does not speak.
#include "http/http_head.h"

#include <array>
#include <charconv>

namespace moorlet {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x |= 0x20;
    if (y >= 'A' && y <= 'Z') y |= 0x20;
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

HeadParse refuse(int status, std::string message, std::string request_line = {}) {
  HeadParse result;
  result.outcome = HeadParse::Outcome::REFUSED;
  result.status = status;
  result.message = std::move(message);
  result.head.request_line = std::move(request_line);
  return result;
}

// Splits the request line at runs of spaces and tabs into exactly three
// words; fills method, target and version or returns the refusal.
bool split_request_line(std::string_view line, RequestHead& head, HeadParse& refusal) {
  // Three words are wanted; a fourth only shows that there are too many.
  std::array<std::string_view, 4> words;
  size_t count = 0;
  size_t i = 0;
  while (i < line.size() && count < words.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words[count++] = line.substr(start, i - start);
  }
  std::string raw(line);
  if (count != 3 || !is_token(words[0])) {
    refusal = refuse(400, "Bad request syntax", raw);
    return false;
  }
  std::string_view version = words[2];
  size_t dot = version.find('.');
  if (version.substr(0, 5) != "HTTP/" || dot == std::string_view::npos ||
      !all_digits(version.substr(5, dot - 5)) || !all_digits(version.substr(dot + 1))) {
    refusal = refuse(400, "Bad request version", raw);
    return false;
  }
  std::string_view major = version.substr(5, dot - 5);
  while (major.size() > 1 && major.front() == '0') major.remove_prefix(1);
  if (major.size() > 1 || major[0] >= '2') {
    refusal = refuse(505, "Invalid HTTP version", raw);
    return false;
  }
  head.request_line = raw;
  head.method = std::string(words[0]);
  head.target = std::string(words[1]);
  head.version = std::string(version);
  return true;
}

}  // namespace

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

const std::string* RequestHead::header(std::string_view name) const {
  for (const auto& field : headers) {
    if (iequals(field.name, name)) return &field.value;
  }
  return nullptr;
}

HeadParse parse_head(std::string_view bytes) {
  HeadParse result;
  RequestHead& head = result.head;
  bool have_request_line = false;
  size_t pos = 0;
  while (true) {
    size_t lf = bytes.find('\n', pos);
    size_t limit = have_request_line ? MAX_HEADER_LINE : MAX_REQUEST_LINE;
    if (lf == std::string_view::npos) {
      // An unfinished line may still be refused for its length alone.
      if (bytes.size() - pos > limit) break;
      result.outcome = HeadParse::Outcome::INCOMPLETE;
      return result;
    }
    std::string_view line = bytes.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limit) break;
    pos = lf + 1;
    if (line.find('\r') != std::string_view::npos) {
      return refuse(400, have_request_line ? "Bad header line" : "Bad request syntax",
                    head.request_line);
    }
    if (!have_request_line) {
      if (line.empty()) {
        // Clients may send a stray line end between requests; skip it, but
        // not without bound.
        if (pos > MAX_REQUEST_LINE) return refuse(400, "Bad request syntax");
        continue;
      }
      HeadParse refusal;
      if (!split_request_line(line, head, refusal)) return refusal;
      have_request_line = true;
      continue;
    }
    if (line.empty()) {
      result.outcome = HeadParse::Outcome::COMPLETE;
      result.length = pos;
      return result;
    }
    if (head.headers.size() >= MAX_HEADERS) {
      return refuse(431, "Too many headers", head.request_line);
    }
    size_t colon = line.find(':');
    // A name must be a token right up to the colon; a line starting with
    // white space would be an obsolete continuation, which is not accepted.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return refuse(400, "Bad header line", head.request_line);
    }
    head.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  }
  if (!have_request_line) return refuse(414, "Request line too long");
  return refuse(431, "Header line too long", head.request_line);
}

BodyLength declared_body_length(const RequestHead& head, size_t limit) {
  BodyLength result;
  const std::string* value = head.header("Content-Length");
  if (value == nullptr) return result;
  if (!all_digits(*value)) {
    result.status = 400;
    result.message = "Bad Content-Length";
    return result;
  }
  size_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || length > limit) {
    result.status = 413;
    result.message = "Request body too large";
    return result;
  }
  result.length = length;
  return result;
}

bool is_loopback_host(std::string_view host) {
  // Drop an optional ":port"; an IPv6 literal keeps its brackets.
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (!port.empty() && !all_digits(port)) return false;
    host = host.substr(0, colon);
  }
  if (iequals(host, "localhost") || host == "[::1]") return true;
  // 127.x.y.z with four decimal parts of at most 255.
  int parts = 0;
  size_t pos = 0;
  while (pos <= host.size()) {
    size_t dot = host.find('.', pos);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view part = host.substr(pos, dot - pos);
    if (!all_digits(part) || part.size() > 3) return false;
    int value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

}  // namespace moorlet
