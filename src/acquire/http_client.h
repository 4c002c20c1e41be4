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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquire/address_guard.h"
#include "acquire/spool_file.h"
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

struct HttpResponse;

// Where a body goes once its first bytes are in (see HttpLimits::route_body).
enum class BodyRoute {
  memory,  // into HttpResponse::body, up to max_body
  file,    // into a spool file in spool_dir, up to max_file_body
  stop,    // nowhere: the transfer ends with the first bytes in body
};
// Decides on a response's status and headers (body still empty) and the
// first bytes of its body (ROUTE_BYTES, or all of a shorter body).
using BodyRouter = std::function<BodyRoute(const HttpResponse& head, std::string_view first_bytes)>;
// Bytes of a body gathered before it is routed.
inline constexpr std::size_t ROUTE_BYTES = 1024;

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
  // When set, asked once per response where its body goes; unset, every
  // body goes to memory.
  BodyRouter route_body;
  // For bodies routed to a file: the folder, and how large they may grow.
  std::string spool_dir;
  std::size_t max_file_body = 64u << 20;
};

// Bytes of response headers accepted before the request is abandoned.
inline constexpr std::size_t MAX_HEADER_BYTES = 1u << 20;

struct HttpResponse {
  int status = 0;
  std::string reason;  // the status line's reason phrase; may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;                                         // after content decoding
  // A body routed to a file is there instead (body stays empty); shared so
  // that a response stays copyable.
  std::shared_ptr<SpoolFile> body_file;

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
//    exceeds limits.max_body ("Page is larger than ...") or, routed to a
//    file, limits.max_file_body ("Document is larger than ..."; never with
//    limits.headers_only);
//  ConnectionFailure for everything else that stops the exchange (refused
//    connection, time-outs, limits.total_timeout, TLS failure, a malformed
//    response, a spool file that cannot be made or written, for a full
//    disk say), with libcurl's description; HttpsUnavailable when that
//    happened to an https request before its TLS session stood.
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
