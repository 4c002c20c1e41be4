// A browser for the stress test: one CSRF cookie of its own, plain requests
// over real loopback sockets, answers split into status, headers and body.
#pragma once

#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/url_codec.h"
#include "support/loopback_http.h"

namespace moorlet::testing {

// One answer as it came off the socket. `status` is 0 when nothing usable
// arrived (no connection, no status line, the server closed early).
struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;

  // The value of header `name` (exact spelling), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return std::nullopt;
    at += key.size();
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

inline HttpAnswer parse_answer(const std::string& reply) {
  HttpAnswer answer;
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos || reply.compare(0, 5, "HTTP/") != 0) return answer;
  answer.head = reply.substr(0, end + 2);
  answer.body = reply.substr(end + 4);
  const size_t space = reply.find(' ');
  if (space != std::string::npos && space < end) answer.status = std::atoi(reply.c_str() + space + 1);
  return answer;
}


using Fields = std::vector<std::pair<std::string, std::string>>;

// Not thread-safe: one per thread.
class StressBrowser {
 public:
  // Long enough for a slow sanitizer build on a busy machine; an answer that
  // takes longer counts as none.
  static constexpr int TIMEOUT_SECONDS = 60;

  explicit StressBrowser(int port) : port_(port) {}

  HttpAnswer get(const std::string& target) {
    return remember(parse_answer(loopback_http_exchange(
        port_, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + cookie_line() + "\r\n", TIMEOUT_SECONDS)));
  }

  // Posts `fields` with the CSRF field first; fetches "/" first while no
  // cookie is known.
  HttpAnswer post(const std::string& target, const Fields& fields) {
    if (token_.empty()) get("/");
    std::string form = "_csrf=" + token_;
    for (const auto& [name, value] : fields) form += "&" + percent_encode(name) + "=" + percent_encode(value);
    return remember(parse_answer(loopback_http_exchange(
        port_,
        "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + cookie_line() +
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n\r\n" + form,
        TIMEOUT_SECONDS)));
  }

  const std::string& token() const { return token_; }

 private:
  std::string cookie_line() const { return token_.empty() ? "" : "Cookie: _csrf=" + token_ + "\r\n"; }

  HttpAnswer remember(HttpAnswer answer) {
    if (token_.empty()) {
      std::optional<std::string> cookie = answer.header("Set-Cookie");
      std::smatch match;
      if (cookie && std::regex_search(*cookie, match, std::regex("^_csrf=([0-9a-f]+);"))) token_ = match[1];
    }
    return answer;
  }

  int port_;
  std::string token_;
};

}  // namespace moorlet::testing
