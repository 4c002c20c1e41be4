// URL splitting, host/port reading and reference resolution (see url.h).
//
// Splitting follows the generic syntax with the particulars the canonical form
// depends on: the scheme test is strict (otherwise "example.com/path" would
// have a scheme), the network location ends at the first "/", "?" or "#", the
// fragment is cut before the query. Resolution is RFC 3986's algorithm with
// its dot-segment removal, which is what browsers do for relative links.
#include "acquire/url.h"

#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace moorlet {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme at the start of `text`, or npos when there is none.
std::size_t scheme_end(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
    return std::string_view::npos;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::string_view::npos;
    }
  }
  return colon;
}

// Removes "." and ".." segments (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      std::size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = input.size();
      out.append(input.substr(0, next));
      input.remove_prefix(next);
    }
  }
  return out;
}

// Strips what browsers strip from an href before they read it: leading and
// trailing C0 controls and spaces.
std::string_view trim_controls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

std::string parse_port_error(std::string_view port, std::string_view url) {
  return "Invalid port \"" + std::string(port) + "\" in URL: " + std::string(url);
}

}  // namespace

UrlParts split_url(std::string_view url) {
  std::string text;
  text.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\r' && c != '\n') text.push_back(c);
  }
  UrlParts parts;
  std::string_view rest = text;
  std::size_t colon = scheme_end(rest);
  if (colon != std::string_view::npos) {
    parts.scheme = lower_ascii(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    parts.has_netloc = true;
    std::size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string_view::npos) end = rest.size();
    parts.netloc = rest.substr(2, end - 2);
    rest.remove_prefix(end);
  }
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.has_fragment = true;
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.has_query = true;
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  parts.path = rest;
  return parts;
}

std::string join_parts(const UrlParts& parts) {
  std::string out;
  out.reserve(parts.scheme.size() + parts.netloc.size() + parts.path.size() +
              parts.query.size() + parts.fragment.size() + 5);
  if (!parts.scheme.empty()) out.append(parts.scheme).push_back(':');
  if (parts.has_netloc) out.append("//").append(parts.netloc);
  out.append(parts.path);
  if (parts.has_query) out.append("?").append(parts.query);
  if (parts.has_fragment) out.append("#").append(parts.fragment);
  return out;
}

// True when every "[" in `text` is closed by a "]" before the next "[".
bool brackets_balanced(std::string_view text) {
  bool open = false;
  for (char c : text) {
    if (c == '[' || c == ']') {
      if (open == (c == '[')) return false;
      open = !open;
    }
  }
  return !open;
}

HostPort split_host_port(std::string_view netloc, std::string_view url) {
  // Brackets must pair up in the whole network location and in the part after
  // the user information, or the host cannot be told from the port (and a
  // stray "]" in a host would make the written-back URL unreadable).
  std::size_t at = netloc.rfind('@');
  std::string_view hostinfo = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  if (!brackets_balanced(netloc) || !brackets_balanced(hostinfo)) {
    throw InvalidValue("Unbalanced brackets in URL: " + std::string(url));
  }
  HostPort result;
  std::string_view host, port;
  std::size_t bracket = hostinfo.find('[');
  if (bracket != std::string_view::npos) {
    std::size_t close = hostinfo.find(']', bracket);
    host = hostinfo.substr(bracket + 1, close - bracket - 1);
    std::string_view after = hostinfo.substr(close + 1);
    std::size_t port_colon = after.find(':');
    if (port_colon != std::string_view::npos) port = after.substr(port_colon + 1);
    result.bracketed = true;
  } else {
    std::size_t port_colon = hostinfo.find(':');
    host = hostinfo.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = hostinfo.substr(port_colon + 1);
  }
  result.host = lower_for_names(host);
  if (!port.empty()) {
    long value = 0;
    for (char c : port) {
      if (!is_digit(c)) throw InvalidValue(parse_port_error(port, url));
      value = value * 10 + (c - '0');
      if (value > 65535) throw InvalidValue(parse_port_error(port, url));
    }
    result.port = static_cast<int>(value);
  }
  return result;
}

std::pair<std::string_view, std::string_view> split_path_params(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t semicolon = path.find(';', slash == std::string_view::npos ? 0 : slash);
  if (semicolon == std::string_view::npos) return {path, {}};
  return {path.substr(0, semicolon), path.substr(semicolon + 1)};
}

bool is_hostless_web_url(std::string_view url) {
  UrlParts parts = split_url(url);
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  return split_host_port(parts.netloc, url).host.empty();
}

bool scheme_has_params(std::string_view scheme) {
  return scheme.empty() || scheme == "http" || scheme == "https";
}

std::string resolve_url(std::string_view base, std::string_view reference) {
  return join_parts(resolve_reference(split_url(base), reference));
}

UrlParts resolve_reference(const UrlParts& base, std::string_view reference) {
  UrlParts ref = split_url(trim_controls(reference));
  if (!ref.scheme.empty() && ref.scheme == base.scheme && !ref.has_netloc) {
    ref.scheme.clear();  // non-strict: "http:page" on an http base is relative
  }
  UrlParts target;
  if (!ref.scheme.empty()) {
    target = ref;
    target.path = remove_dot_segments(ref.path);
  } else {
    target.scheme = base.scheme;
    if (ref.has_netloc) {
      target.has_netloc = true;
      target.netloc = ref.netloc;
      target.path = remove_dot_segments(ref.path);
      target.has_query = ref.has_query;
      target.query = ref.query;
    } else {
      target.has_netloc = base.has_netloc;
      target.netloc = base.netloc;
      if (ref.path.empty()) {
        target.path = base.path;
        target.has_query = ref.has_query || base.has_query;
        target.query = ref.has_query ? ref.query : base.query;
      } else {
        if (ref.path.front() == '/') {
          target.path = remove_dot_segments(ref.path);
        } else {
          std::string merged;
          if (base.has_netloc && base.path.empty()) {
            merged = "/" + ref.path;
          } else {
            std::size_t slash = base.path.rfind('/');
            merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) +
                     ref.path;
          }
          target.path = remove_dot_segments(merged);
        }
        target.has_query = ref.has_query;
        target.query = ref.query;
      }
    }
    target.has_fragment = ref.has_fragment;
    target.fragment = ref.fragment;
  }
  return target;
}

bool is_followable_web_url(std::string_view url) {
  UrlParts parts = split_url(url);
  return (parts.scheme == "http" || parts.scheme == "https") && !parts.netloc.empty();
}

}  // namespace moorlet
