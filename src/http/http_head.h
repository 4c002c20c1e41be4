// Reading the head of an HTTP request (request line and header lines) from
// the bytes a client has sent so far. Pure functions on a byte buffer, so the
// server, the tests and the fuzzer all run the same code; nothing here knows
// about sockets. Thread-safe.
//
// What a client may send is bounded here: the single serving thread must not
// be held by one connection's memory, and every refusal names the HTTP status
// of the error answer the server sends for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// Browsers keep URLs and header lines far below these; anything longer is a
// mistake or an attack.
inline constexpr size_t MAX_REQUEST_LINE = 8192;
inline constexpr size_t MAX_HEADER_LINE = 8192;
inline constexpr size_t MAX_HEADERS = 100;
// Larger than any form the web interface posts (imports included), small
// enough to hold in memory.
inline constexpr size_t MAX_BODY = 16 * 1024 * 1024;
// A file upload (multipart/form-data) may carry a file of MAX_BODY bytes: its
// body may be this much larger for the part headers, the other fields of the
// form and the delimiters around them.
inline constexpr size_t MAX_MULTIPART_WRAPPING = 64 * 1024;

// Whether `text` is an HTTP token (RFC 9110): what a method or a header name
// is made of, one character at least.
bool is_token(std::string_view text);

struct HeaderField {
  std::string name;   // as sent
  std::string value;  // raw bytes, surrounding spaces and tabs removed
};

struct RequestHead {
  std::string request_line;  // raw bytes as sent, without the line end
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  std::vector<HeaderField> headers;

  // The value of the first header called `name` (compared without regard to
  // ASCII case), or nullptr when there is none.
  const std::string* header(std::string_view name) const;
};

struct HeadParse {
  enum class Outcome {
    INCOMPLETE,  // no blank line yet and no limit passed: read more
    COMPLETE,    // `head` holds the request; `length` bytes were used
    REFUSED,     // answer with `status` / `message` and close
  };
  Outcome outcome = Outcome::INCOMPLETE;
  size_t length = 0;
  int status = 0;
  std::string message;
  RequestHead head;  // when refused, only request_line is set (if it was read)
};

// Looks at `bytes`, the start of what the client sent. Lines end in CRLF or a
// bare LF; empty lines before the request line are skipped. The request line
// must be METHOD SP TARGET SP HTTP/x.y; header lines NAME ":" VALUE.
HeadParse parse_head(std::string_view bytes);

struct BodyLength {
  size_t length = 0;  // 0 when the header is absent
  int status = 0;     // non-zero: refuse with this status and message
  std::string message;
};

// The body length a POST declares in its first Content-Length header. A value
// that is not a plain decimal number is refused with 400, one above `limit`
// with 413.
BodyLength declared_body_length(const RequestHead& head, size_t limit = MAX_BODY);

// True when `host` (a Host header value) names this machine by a loopback
// name: "localhost", 127.x.y.z or "[::1]", each with or without ":port".
bool is_loopback_host(std::string_view host);

}  // namespace moorlet
