// The "same page" key of an address (see url_key.h). It works on the
// canonical form, where the query is already decoded, sorted and encoded one
// way, so removing whole "name=value" pairs leaves a canonical query behind.
#include "acquire/url_key.h"

#include <algorithm>
#include <array>

#include "acquire/clean_url.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/text.h"

namespace moorlet {

namespace {

// Identifiers of a click, a campaign or a mail that link to a page without
// changing it, beyond clean_url's own list. Compared with the lower-cased
// name; every "utm_" name goes as well.
constexpr std::array<std::string_view, 16> VISIT_PARAMS = {
    "dclid",  "gbraid", "wbraid",      "gclsrc",     "ttclid",  "li_fat_id", "_hsenc",   "_hsmi",
    "mkt_tok", "oly_anon_id", "oly_enc_id", "vero_id", "vero_conv", "wickedid", "srsltid", "s_cid"};

// The names are percent-encoded, but every name compared with is plain
// ASCII, which the encoding leaves as it is.
bool names_a_visit(std::string_view encoded_name) {
  const std::string name = lower_ascii(encoded_name);
  if (name.starts_with("utm_")) return true;
  if (std::find(TRACKING_PARAMS.begin(), TRACKING_PARAMS.end(), name) != TRACKING_PARAMS.end()) {
    return true;
  }
  return std::find(VISIT_PARAMS.begin(), VISIT_PARAMS.end(), name) != VISIT_PARAMS.end();
}

std::string without_visit_params(std::string_view query) {
  std::string out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (names_a_visit(pair.substr(0, pair.find('=')))) continue;
    if (!out.empty()) out.push_back('&');
    out.append(pair);
  }
  return out;
}

std::string without_index_file(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  const std::string last = lower_ascii(path.substr(slash + 1));
  if (last != "index.html" && last != "index.htm") return std::string(path);
  path = path.substr(0, slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

}  // namespace

std::string url_key(std::string_view url) {
  std::string canonical;
  try {
    canonical = clean_url(url);
  } catch (const InvalidValue&) {
    return std::string(url);
  }
  UrlParts parts = split_url(canonical);
  if (parts.scheme == "https" && parts.has_netloc) parts.path = without_index_file(parts.path);
  parts.query = without_visit_params(parts.query);
  parts.has_query = !parts.query.empty();
  return join_parts(parts);
}

}  // namespace moorlet
