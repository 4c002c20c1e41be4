// Turning a parsed HTTP request into the request record the web application
// takes. Pure functions, thread-safe; the HTTP server calls build_request once
// per GET or POST, after it has read the whole body.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/http_head.h"
#include "records/records.h"

namespace moorlet {

// The parts of a request target the record uses, with URL splitting rules:
// the query after the first "?", no fragment, ";params" cut from the last
// path segment, and a target starting with "//" read as a network-path
// reference whose first segment (the host) is dropped. Both stay
// percent-encoded.
struct TargetParts {
  std::string path;
  std::string query;
};
TargetParts split_target(std::string_view target);

// Cookies of a Cookie header value: parts split at ";" and trimmed, parts
// without "=" skipped, each split at its first "=" with name and value
// trimmed; a later part replaces an earlier one of the same name.
std::map<std::string, std::string> parse_cookies(std::string_view header);

// Header and request-line bytes are ISO-8859-1 on the wire; records hold
// UTF-8 text.
std::string latin1_to_utf8(std::string_view bytes);

// The request record for `head` and its `body` bytes: method, path, query,
// body (POST only), cookies from the first Cookie header, gateway_host
// from the Host header or "localhost:{port}", and origin and fetch_site from
// the first Origin and Sec-Fetch-Site headers when sent.
// REQUIRES: method is GET or POST; for POST, `body` is valid UTF-8.
Request build_request(const RequestHead& head, std::string_view body, int port);

}  // namespace moorlet
