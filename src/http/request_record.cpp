// Request records from parsed HTTP requests (see request_record.h). The rules
// follow ordinary URL splitting and form decoding, so that a path, query or
// cookie reaches the web application the way a browser meant it.
#include "http/request_record.h"

#include "base/text.h"

namespace moorlet {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme of an absolute target ("http:"), lower-cased, or "" when the
// target has none. A scheme starts with a letter and holds letters, digits,
// "+", "-" and "." up to the first ":".
std::string scheme_of(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(target[0])) return "";
  std::string scheme;
  for (char c : target.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return "";
    scheme += static_cast<char>(c | 0x20);
  }
  return scheme;
}

}  // namespace

TargetParts split_target(std::string_view target) {
  std::string scheme = scheme_of(target);
  if (!scheme.empty()) target.remove_prefix(scheme.size() + 1);
  if (target.substr(0, 2) == "//") {
    size_t end = target.find_first_of("/?#", 2);
    target.remove_prefix(end == std::string_view::npos ? target.size() : end);
  }
  size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  TargetParts parts;
  size_t question = target.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(target.substr(question + 1));
    target = target.substr(0, question);
  }
  // Parameters belong to the last segment only; "/a;b/c" keeps its ";".
  if (scheme.empty() || scheme == "http" || scheme == "https") {
    size_t last_slash = target.rfind('/');
    size_t semicolon = target.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    if (semicolon != std::string_view::npos) target = target.substr(0, semicolon);
  }
  parts.path = std::string(target);
  return parts;
}

std::map<std::string, std::string> parse_cookies(std::string_view header) {
  std::map<std::string, std::string> cookies;
  size_t start = 0;
  while (start <= header.size()) {
    size_t semicolon = header.find(';', start);
    if (semicolon == std::string_view::npos) semicolon = header.size();
    std::string_view part = trim_ascii_space(header.substr(start, semicolon - start));
    start = semicolon + 1;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    cookies[std::string(trim_ascii_space(part.substr(0, eq)))] = std::string(trim_ascii_space(part.substr(eq + 1)));
  }
  return cookies;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

Request build_request(const RequestHead& head, std::string_view body, int port) {
  Request record;
  record.method = head.method;
  TargetParts parts = split_target(head.target);
  record.path = latin1_to_utf8(parts.path);
  record.query = decode_form(latin1_to_utf8(parts.query));
  if (head.method == "POST") record.body = decode_form(body);
  if (const std::string* cookie = head.header("Cookie")) {
    record.cookies = parse_cookies(latin1_to_utf8(*cookie));
  }
  const std::string* host = head.header("Host");
  record.gateway_host = host ? latin1_to_utf8(*host) : "localhost:" + std::to_string(port);
  if (const std::string* origin = head.header("Origin")) record.origin = latin1_to_utf8(*origin);
  if (const std::string* site = head.header("Sec-Fetch-Site")) record.fetch_site = latin1_to_utf8(*site);
  return record;
}

}  // namespace moorlet
