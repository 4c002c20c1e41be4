// One HTTP GET with libcurl, held to the address guard's decision: the
// connection may go only to the addresses the guard approved for the URL's
// host (address_guard.h). The host name is pinned to those addresses, and
// every socket libcurl opens is checked against them as well, so neither a
// second DNS answer nor anything libcurl does on its own can reach another
// address.
//
// Each call is independent: a fresh handle, no cookies, no connection reuse,
// no proxy, no redirects followed. The body comes back with any gzip or
// deflate content encoding removed, as bytes; charset.h turns it into text.
// HTTPS verifies against the CA bundle parsed once for the process, and a
// repeated request to a site may resume its TLS session (tls_trust.h,
// tls_sessions.h); nothing else passes between calls.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquire/address_guard.h"
#include "base/errors.h"

namespace moorlet {

// The ConnectionFailure of an https request that ended before its TLS
// session stood: the connection was refused, reset or timed out, or the
// handshake failed (a server that speaks no TLS on the port, a certificate
// that does not verify). The site offers no working HTTPS there; a failure
// after the handshake is a plain ConnectionFailure.
class HttpsUnavailable : public ConnectionFailure {
 public:
  using ConnectionFailure::ConnectionFailure;
};

inline constexpr const char* USER_AGENT = "Moorlet/1.0";

// Limits on one request. The defaults are the fetcher's fixed settings.
struct HttpLimits {
  // Connecting, and every wait for data once connected, may take this long.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds idle_timeout{10'000};
  // A decoded body longer than this ends the request: nothing we index needs
  // more, and it bounds the memory a hostile server can make us use.
  std::size_t max_body = 16u << 20;
  // Stop at the first byte of the body and answer with the status and
  // headers only (an empty body). For callers that only need to know how a
  // site answers: a huge body or one that drips in costs them nothing.
  bool headers_only = false;
  // The whole exchange may take this long; zero: no bound beyond the two
  // time-outs above.
  std::chrono::milliseconds total_timeout{0};
};

// Bytes of response headers accepted before the request is abandoned.
inline constexpr std::size_t MAX_HEADER_BYTES = 1u << 20;

struct HttpResponse {
  int status = 0;
  std::string reason;  // the status line's reason phrase; may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;                                         // after content decoding

  // The first header called `name`, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends a GET for `url` to one of `target.addresses`, with the user agent
// "Moorlet/1.0", asking for gzip or deflate, and returns the response,
// whatever its status.
// REQUIRES: `target` is the guard's answer for this URL.
// Throws:
//  InvalidValue for a URL that is not http or https or that libcurl cannot
//    read, for "URL resolves to blocked address: {ip}" when a connection to an
//    address the guard did not approve was attempted, and when the body
//    exceeds limits.max_body (never with limits.headers_only);
//  ConnectionFailure for everything else that stops the exchange (refused
//    connection, time-outs, limits.total_timeout, TLS failure, a malformed
//    response), with
//    libcurl's description; HttpsUnavailable when that happened to an https
//    request before its TLS session stood.
//
// `headers` (optional) are sent in addition, each a whole "Name: value"
// line: the conditional request headers (If-None-Match, If-Modified-Since)
// of a caller that keeps what a site answered last time. A line that holds a
// carriage return, line feed or NUL, or no colon, is not sent, so a stored
// value can never add a header of its own. Without them the request is the
// same as before they existed.
HttpResponse http_get(std::string_view url, const FetchTarget& target,
                      const HttpLimits& limits = {}, std::span<const std::string> headers = {});

// Makes `url` acceptable to libcurl the way browsers do before sending:
// bytes that may not appear in a request target (spaces, controls, non-ASCII,
// quotes and the like) are percent-encoded in the path and query, a "%" that
// starts no escape becomes "%25", and the fragment is dropped.
std::string request_target_url(std::string_view url);

}  // namespace moorlet
