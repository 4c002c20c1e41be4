// URL splitting and joining for page acquisition. The canonical form
// (clean_url.h), the address guard and the fetcher all read URLs through these
// functions, so a URL means the same thing to the code that stores it and to
// the code that decides whether it may be fetched.
//
// The syntax is RFC 3986's generic one, read leniently: nothing here rejects
// a URL except a network location whose port or brackets cannot be read.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// The pieces of a URL. The path keeps any ";" parameters (see split_path_params).
struct UrlParts {
  std::string scheme;         // lower-cased; empty when the URL has none
  bool has_netloc = false;    // the text after the scheme began with "//"
  std::string netloc;         // network location exactly as written
  std::string path;           // as written
  bool has_query = false;     // a "?" was present (the query may still be empty)
  std::string query;          // without the "?"
  bool has_fragment = false;  // a "#" was present
  std::string fragment;       // without the "#"
};

// Splits `url` into its pieces. Tab, carriage-return and line-feed characters
// are removed first, wherever they stand. The scheme is the text before the
// first ":" when that text is non-empty, starts with an ASCII letter and holds
// only letters, digits, "+", "-" and "."; otherwise the whole text is a path
// with optional query and fragment. Never fails.
UrlParts split_url(std::string_view url);

// Writes the pieces back as one URL, the inverse of split_url.
std::string join_parts(const UrlParts& parts);

// The host and port of a network location.
struct HostPort {
  std::string host;         // lower-cased, without user information or brackets
  bool bracketed = false;   // the host was written in square brackets (IPv6)
  std::optional<int> port;  // absent when no port or an empty one was written
};

// Reads the host and port out of `netloc`: everything up to and including the
// last "@" is user information and goes; a host in square brackets is taken
// without them. Throws InvalidValue, naming `url` in its message, when the
// port is not decimal digits in 0..65535 or a "[" or "]" is unbalanced.
HostPort split_host_port(std::string_view netloc, std::string_view url);

// True for an absolute http or https URL with a network location: what a
// link from outside input (a feed, an OPML file) must be to be followed.
bool is_followable_web_url(std::string_view url);

// True for an http or https URL that names no host ("https:/site/x",
// "https:///x", "http://:8080/"): nothing can be fetched from it, so no page
// is saved under it either. Throws InvalidValue as split_host_port does.
bool is_hostless_web_url(std::string_view url);

// Splits path parameters off `path`: the first ";" after the last "/" starts
// them. Returns {path, parameters}; parameters exclude the ";".
std::pair<std::string_view, std::string_view> split_path_params(std::string_view path);

// True for the schemes whose paths carry ";" parameters: http, https and a URL
// without a scheme.
bool scheme_has_params(std::string_view scheme);

// Resolves `reference` against the absolute URL `base` by RFC 3986 section 5
// (non-strict: a reference that repeats the base's scheme without a network
// location is read as relative). Leading and trailing spaces and control
// characters of `reference` are ignored, as browsers do.
std::string resolve_url(std::string_view base, std::string_view reference);

// resolve_url for a base already split, returning the pieces; for callers that
// resolve many references against one page.
UrlParts resolve_reference(const UrlParts& base, std::string_view reference);

}  // namespace moorlet
