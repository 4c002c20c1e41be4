// The fetcher's HTTP client on libcurl (see http_client.h).
//
// libcurl's own time-out options bound the connection and the whole transfer;
// neither is "ten seconds without data", so the idle limit is kept here, in
// the progress callback, which libcurl calls at least once a second while a
// transfer waits.
#include "acquire/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "acquire/tls_trust.h"
#include "acquire/url.h"
#include "base/curl_library.h"
#include "base/errors.h"
#include "base/text.h"

namespace moorlet {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks share with the request while it runs.
struct Transfer {
  const FetchTarget* target = nullptr;
  const HttpLimits* limits = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  std::size_t header_bytes = 0;
  Clock::time_point last_data;
  Clock::time_point started;
  bool connected = false;
  // Why the transfer was stopped from inside a callback, if it was.
  std::string refused_address;
  bool body_too_large = false;
  bool headers_too_large = false;
  bool idle_timeout = false;
  bool total_timeout = false;
  bool body_reached = false;  // with headers_only or BodyRoute::stop: enough was read
  // Routing (HttpLimits::route_body): whether the body has been routed yet.
  bool routed = false;
  std::size_t body_limit = 0;    // the limit of the route taken
  std::string spool_error;       // why the spool file failed, if it did
};

// Routes the body gathered so far (see BodyRouter). False when the transfer
// must stop: a spool file that cannot be made, or BodyRoute::stop.
bool route(Transfer& t) {
  t.routed = true;
  long status = 0;
  curl_functions().easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  t.body_limit = t.limits->max_body;
  BodyRoute where = t.limits->route_body(t.response, t.response.body);
  if (where == BodyRoute::stop) {
    t.body_reached = true;
    return false;
  }
  if (where == BodyRoute::file) {
    try {
      t.response.body_file = SpoolFile::create(t.limits->spool_dir);
    } catch (const ConnectionFailure& e) {
      t.spool_error = e.what();
      return false;
    }
    t.body_limit = t.limits->max_file_body;
    if (!t.response.body_file->append(t.response.body)) {
      t.spool_error = t.response.body_file->error();
      return false;
    }
    t.response.body.clear();
  }
  // A declared length over the route's limit ends the request before more
  // of the body comes.
  curl_off_t declared = -1;
  curl_functions().easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > 0 && static_cast<std::size_t>(declared) > t.body_limit) {
    t.body_too_large = true;
    return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-encodes what may not stand in a request target; keeps the
// characters that delimit or are allowed in URLs.
std::string quote_target(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  static constexpr std::string_view KEEP = "!$&'()*+,/:;=?@[]~-._";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c < 0x80 && KEEP.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back('%');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_data = Clock::now();
  t->header_bytes += n;
  if (t->header_bytes > MAX_HEADER_BYTES) {
    t->headers_too_large = true;
    return 0;
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HttpResponse& r = t->response;
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx may come first): start over.
    r.headers.clear();
    r.reason.clear();
    std::size_t code = line.find(' ');
    std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) r.reason = std::string(trim_white_space(line.substr(reason + 1)));
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!r.headers.empty()) r.headers.back().second.append(" ").append(trim_white_space(line));
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    r.headers.emplace_back(std::string(line.substr(0, colon)),
                           std::string(trim_white_space(line.substr(colon + 1))));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_data = Clock::now();
  if (t->limits->headers_only) {
    t->body_reached = true;
    return 0;
  }
  if (!t->limits->route_body) {
    if (t->response.body.size() + n > t->limits->max_body) {
      t->body_too_large = true;
      return 0;
    }
    t->response.body.append(data, n);
    return n;
  }
  std::string_view bytes(data, n);
  if (!t->routed) {
    // Gather the first bytes, then route them with the rest of this chunk.
    std::size_t take = std::min(bytes.size(), ROUTE_BYTES - t->response.body.size());
    t->response.body.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (t->response.body.size() < ROUTE_BYTES) return n;
    if (!route(*t)) return 0;
  }
  const std::size_t held = t->response.body_file ? t->response.body_file->size() : t->response.body.size();
  if (held + bytes.size() > t->body_limit) {
    t->body_too_large = true;
    return 0;
  }
  if (!t->response.body_file) {
    t->response.body.append(bytes);
  } else if (!t->response.body_file->append(bytes)) {
    t->spool_error = t->response.body_file->error();
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  Clock::time_point now = Clock::now();
  if (t->limits->total_timeout.count() > 0 && now - t->started > t->limits->total_timeout) {
    t->total_timeout = true;
    return 1;
  }
  if (!t->connected) {
    // Until the connection stands, the connect time-out is the one that counts.
    curl_off_t connect_time = 0;
    curl_functions().easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connect_time);
    if (connect_time == 0) return 0;
    t->connected = true;
    t->last_data = now;
  }
  if (now - t->last_data > t->limits->idle_timeout) {
    t->idle_timeout = true;
    return 1;
  }
  return 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  auto ip = IpAddress::from_sockaddr(&address->addr);
  bool approved = ip && std::find(t->target->addresses.begin(), t->target->addresses.end(), *ip) !=
                            t->target->addresses.end();
  if (!approved || blocked_network_of(*ip)) {
    t->refused_address = ip ? ip->to_string() : "(unknown address family)";
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

// A failure that stopped the exchange. An https request whose TLS session
// never stood tells the caller the site has no working HTTPS there.
[[noreturn]] void throw_connection_failure(CURL* handle, bool https, const std::string& text) {
  curl_off_t secured_at = 0;
  curl_functions().easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secured_at);
  if (https && secured_at == 0) throw HttpsUnavailable(text);
  throw ConnectionFailure(text);
}

// The disk refused the spool file (full, say): that one document fails.
[[noreturn]] void throw_spool_failure(const Transfer& t, std::string_view url) {
  throw ConnectionFailure("Cannot store the document while it downloads (" + t.spool_error + "): " +
                          std::string(url));
}

// Sets an option whose failure would quietly weaken the request (the pin, the
// protocol list, the socket check): refuse to go on without it.
template <typename T>
void set_option(CURL* handle, CURLoption option, T value) {
  CURLcode rc = curl_functions().easy_setopt(handle, option, value);
  if (rc != CURLE_OK) {
    throw ConnectionFailure(std::string("HTTP client set-up failed: ") + curl_functions().easy_strerror(rc));
  }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (lower_ascii(key) == wanted) return value;
  }
  return std::nullopt;
}

std::string request_target_url(std::string_view url) {
  UrlParts parts = split_url(url);
  parts.path = quote_target(parts.path);
  parts.query = quote_target(parts.query);
  parts.has_fragment = false;
  parts.fragment.clear();
  return join_parts(parts);
}

HttpResponse http_get(std::string_view url, const FetchTarget& target, const HttpLimits& limits,
                      std::span<const std::string> headers) {
  UrlParts parts = split_url(url);
  if (parts.scheme != "http" && parts.scheme != "https") {
    throw InvalidValue("Unsupported URL scheme (only http and https can be fetched): " +
                       std::string(url));
  }
  if (url.find('\0') != std::string_view::npos) throw InvalidValue("Invalid URL: " + std::string(url));
  // Held until the handle is gone: the handle uses its session cache.
  std::shared_ptr<const TrustedCertificates> trusted;
  if (parts.scheme == "https" && shared_trust_available()) {
    try {
      trusted = process_trust_bundle().current();
    } catch (const ConnectionFailure& e) {
      throw ConnectionFailure("Could not fetch " + std::string(url) + ": " + e.what());
    }
  }
  CurlHandle handle = new_curl_handle();
  CURL* h = handle.get();

  Transfer t;
  t.target = &target;
  t.limits = &limits;
  t.handle = h;
  t.last_data = Clock::now();
  t.started = t.last_data;

  // Pin the host name to the approved addresses. Literal addresses need no
  // entry: libcurl does not resolve them, and the socket check covers them.
  CurlList resolve;
  if (!IpAddress::parse(target.host)) {
    std::string entry = target.host + ":" + std::to_string(target.port) + ":";
    for (std::size_t i = 0; i < target.addresses.size(); ++i) {
      const IpAddress& a = target.addresses[i];
      if (i > 0) entry.push_back(',');
      entry.append(a.is_v6() ? "[" + a.to_string() + "]" : a.to_string());
    }
    resolve.reset(curl_functions().slist_append(nullptr, entry.c_str()));
    if (!resolve) throw ConnectionFailure("HTTP client set-up failed: out of memory");
  }

  CurlList extra;
  for (const std::string& line : headers) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        line.find(':') == std::string::npos) {
      continue;
    }
    curl_slist* grown = curl_functions().slist_append(extra.get(), line.c_str());
    if (grown == nullptr) throw ConnectionFailure("HTTP client set-up failed: out of memory");
    extra.release();
    extra.reset(grown);
  }

  char error[CURL_ERROR_SIZE] = {0};
  std::string request_url = request_target_url(url);
  set_option(h, CURLOPT_URL, request_url.c_str());
  set_option(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(h, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(h, CURLOPT_PROXY, "");  // a proxy would make the connection, not us
  set_option(h, CURLOPT_USERAGENT, USER_AGENT);
  set_option(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  set_option(h, CURLOPT_NOSIGNAL, 1L);
  // One connection per request, closed after it: a connection kept for the
  // next request would carry over from one request to the next, which they
  // must not, and it would stay pinned to the addresses approved for an
  // earlier request rather than the ones checked for this one.
  set_option(h, CURLOPT_FORBID_REUSE, 1L);
  if (trusted) verify_against(h, *trusted, target.host, target.port);
  set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  if (!limits.headers_only) {
    // A declared length over every route's limit ends the request at once;
    // the route's own limit is kept in on_body.
    const std::size_t largest = limits.route_body ? std::max(limits.max_body, limits.max_file_body) : limits.max_body;
    set_option(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(largest));
  }
  if (resolve) set_option(h, CURLOPT_RESOLVE, resolve.get());
  if (extra) set_option(h, CURLOPT_HTTPHEADER, extra.get());
  set_option(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  set_option(h, CURLOPT_OPENSOCKETDATA, &t);
  set_option(h, CURLOPT_HEADERFUNCTION, on_header);
  set_option(h, CURLOPT_HEADERDATA, &t);
  set_option(h, CURLOPT_WRITEFUNCTION, on_body);
  set_option(h, CURLOPT_WRITEDATA, &t);
  set_option(h, CURLOPT_NOPROGRESS, 0L);
  set_option(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_option(h, CURLOPT_XFERINFODATA, &t);
  set_option(h, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_functions().easy_perform(h);
  if (!t.refused_address.empty()) {
    throw InvalidValue("URL resolves to blocked address: " + t.refused_address);
  }
  if (!t.spool_error.empty()) throw_spool_failure(t, url);
  // A declared length over every limit is refused before any byte: by the
  // limit of the route its headers would have taken.
  const bool declared_too_large = rc == CURLE_FILESIZE_EXCEEDED && !t.body_too_large;
  if ((t.body_too_large && t.response.body_file) ||
      (declared_too_large && limits.route_body && limits.route_body(t.response, "") == BodyRoute::file)) {
    throw InvalidValue("Document is larger than " + size_text(limits.max_file_body) + ": " +
                       std::string(url));
  }
  if (t.body_too_large || declared_too_large) {
    throw InvalidValue("Page is larger than " + size_text(limits.max_body) + ": " + std::string(url));
  }
  if (t.headers_too_large) {
    throw ConnectionFailure("Response headers too large from " + std::string(url));
  }
  const bool https = parts.scheme == "https";
  if (t.total_timeout) {
    throw_connection_failure(h, https, "Timed out (no answer within " + duration_text(limits.total_timeout) +
                                           ") from " + std::string(url));
  }
  if (t.idle_timeout) {
    throw_connection_failure(h, https, "Read timed out (no data for " + duration_text(limits.idle_timeout) +
                                           ") from " + std::string(url));
  }
  if (rc == CURLE_URL_MALFORMAT) {
    throw InvalidValue("Invalid URL: " + std::string(url));
  }
  if (rc != CURLE_OK && !(t.body_reached && rc == CURLE_WRITE_ERROR)) {
    std::string text = error[0] != '\0' ? error : curl_functions().easy_strerror(rc);
    throw_connection_failure(h, https, "Could not fetch " + std::string(url) + ": " + text);
  }
  long status = 0;
  curl_functions().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  // A body shorter than ROUTE_BYTES is routed once it is complete.
  if (limits.route_body && !limits.headers_only && !t.routed && !route(t) && !t.spool_error.empty()) {
    throw_spool_failure(t, url);
  }
  return std::move(t.response);
}

}  // namespace moorlet
