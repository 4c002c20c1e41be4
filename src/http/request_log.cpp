// Masking secrets in logged request lines (see request_log.h). The target is
// split with the same rules as the request record (split_target), so the
// path tested here is the path the dispatcher routes on, and a field name is
// decoded the way form decoding decodes it.
#include "http/request_log.h"

#include <algorithm>

#include "base/url_codec.h"
#include "http/request_record.h"

namespace moorlet {

namespace {

constexpr std::string_view SECRET_PATH = "/bookmark";
constexpr std::string_view SECRET_FIELD = "token";

// A query field name as the form decoder reads it: "+" is a space, then
// percent-escapes are decoded.
std::string decoded_name(std::string_view raw) {
  std::string name = latin1_to_utf8(raw);
  std::replace(name.begin(), name.end(), '+', ' ');
  return percent_decode(name);
}

// `query` (raw, without "?") with the values of SECRET_FIELD masked.
std::string mask_query(std::string_view query) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = std::min(query.find('&', start), query.size());
    std::string_view field = query.substr(start, end - start);
    size_t eq = field.find('=');
    if (eq != std::string_view::npos && eq + 1 < field.size() &&
        decoded_name(field.substr(0, eq)) == SECRET_FIELD) {
      out.append(field.substr(0, eq + 1)).append(MASKED_VALUE);
    } else {
      out.append(field);
    }
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string mask_request_line(std::string_view request_line) {
  size_t target_start = request_line.find(' ');
  if (target_start == std::string_view::npos) return std::string(request_line);
  ++target_start;
  size_t target_end = std::min(request_line.find(' ', target_start), request_line.size());
  std::string_view target = request_line.substr(target_start, target_end - target_start);
  if (latin1_to_utf8(split_target(target).path) != SECRET_PATH) return std::string(request_line);

  // The query runs from the first "?" to the fragment, as split_target reads
  // it; a "?" after a "#" starts no query.
  size_t question = target.find('?');
  size_t hash = target.find('#');
  if (question == std::string_view::npos || (hash != std::string_view::npos && hash < question)) {
    return std::string(request_line);
  }
  size_t query_end = hash == std::string_view::npos ? target.size() : hash;
  size_t query_start = target_start + question + 1;
  std::string out(request_line.substr(0, query_start));
  out += mask_query(target.substr(question + 1, query_end - question - 1));
  out.append(request_line.substr(target_start + query_end));
  return out;
}

}  // namespace moorlet
