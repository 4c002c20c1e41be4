// The canonical URL form (see clean_url.h). The rules are fixed: stored pages,
// exported lists and friends' shared lists are keyed by this text, so any
// change here splits one page into two rows.
#include "acquire/clean_url.h"

#include <algorithm>
#include <map>
#include <vector>

#include "acquire/url.h"
#include "base/text.h"
#include "base/url_codec.h"

namespace moorlet {
namespace {

bool is_tracking_param(const std::string& name) {
  std::string lower = lower_for_names(name);
  return std::find(TRACKING_PARAMS.begin(), TRACKING_PARAMS.end(), lower) != TRACKING_PARAMS.end();
}

std::string decode_field(std::string_view raw) {
  std::string text(raw);
  std::replace(text.begin(), text.end(), '+', ' ');
  return percent_decode(text);
}

std::string canonical_query(std::string_view query) {
  // std::map orders names by byte, which for UTF-8 is code-point order.
  std::map<std::string, std::vector<std::string>> fields;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = field.find('=');
    if (eq == std::string_view::npos || eq + 1 == field.size()) continue;
    fields[decode_field(field.substr(0, eq))].push_back(decode_field(field.substr(eq + 1)));
  }
  std::string out;
  for (auto& [name, values] : fields) {
    if (is_tracking_param(name)) continue;
    std::sort(values.begin(), values.end());
    std::string encoded_name = percent_encode(name);
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      out.append(encoded_name).append("=").append(percent_encode(value));
    }
  }
  return out;
}

}  // namespace

std::string clean_url(std::string_view url) {
  UrlParts parts = split_url(url);
  HostPort hp = split_host_port(parts.netloc, url);

  const std::string& original_scheme = parts.scheme;
  std::string scheme =
      original_scheme == "http" || original_scheme == "https" ? "https" : original_scheme;

  std::string host = hp.host;
  if (host.starts_with("www.")) host.erase(0, 4);

  int port = hp.port.value_or(0);  // 0 when absent: both mean "no port"
  if ((port == 443 && scheme == "https") || (port == 80 && original_scheme == "http")) port = 0;

  // Parameters and trailing slashes go until neither is left: taking one off
  // can expose the other ("/a;b/" loses its slash and then ";b"), and
  // stopping earlier would leave a URL whose canonical form differs from
  // itself, so that storing and re-importing it would make two rows.
  std::string_view path = parts.path;
  bool has_params = scheme_has_params(original_scheme);
  for (std::size_t before = path.size() + 1; path.size() != before;) {
    before = path.size();
    if (has_params) path = split_path_params(path).first;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }

  std::string query = canonical_query(parts.query);

  std::string out;
  if (!host.empty()) {
    out = scheme.empty() ? "//" : scheme + "://";
    out.append(hp.bracketed ? "[" + host + "]" : host);
    if (port != 0) out.append(":").append(std::to_string(port));
  } else {
    if (!scheme.empty()) out = scheme + ":";
    // An empty network location stays written, or a path beginning "//"
    // would turn into a host when the result is read again.
    if (parts.has_netloc) out.append("//");
  }
  if (path.empty()) {
    out.push_back('/');
  } else {
    out.append(path);
  }
  if (!query.empty()) out.append("?").append(query);
  return out;
}

}  // namespace moorlet
