/*
 * Converts request and response records to ordered JSON values and back. The writers copy fields
 * straight across; the readers look keys up through member, take text through text_of and rebuild
 * forms value by value. Any value of the wrong kind ends in bad_record, which throws, so a caller
 * gets a complete record or an exception and never a half-filled one.
 */
#include "records/record_values.h"

#include <string>

#include "base/errors.h"

namespace moorlet {

namespace {

// The pointer leads into `map`, so it is good only while that value lives unchanged. Callers check
// that `map` is an object first.
const RecordValue* member(const RecordValue& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// Being noreturn lets text_of end in this call without a return value.
[[noreturn]] void bad_record(const std::string& what) {
  throw InvalidValue("Malformed record: " + what);
}

std::string text_of(const RecordValue& value, const char* key) {
  if (value.is_string()) return value.get<std::string>();
  // Binary is accepted for every text key, not just the body, and its bytes are copied without a
  // UTF-8 check.
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  bad_record(std::string(key) + " is not text");
}

// Null counts as missing and gives the fallback; any other value that is not text throws.
std::string text_or(const RecordValue& map, const char* key, std::string fallback) {
  const RecordValue* value = member(map, key);
  return value == nullptr || value->is_null() ? fallback : text_of(*value, key);
}

RecordValue form_to_value(const FormValues& form) {
  RecordValue map = RecordValue::object();
  // Each name gets an array even for a single value: a=1, b=2, a=3 becomes {"a": ["1", "3"], "b":
  // ["2"]}.
  for (const auto& [name, values] : form) map[name] = values;
  return map;
}

// A map from names to lists of text; a bare text value counts as a list of
// one. Empty values are dropped, as the form decoder drops them.
FormValues form_from_value(const RecordValue& map, const char* key) {
  FormValues form;
  const RecordValue* value = member(map, key);
  if (value == nullptr || value->is_null()) return form;
  if (!value->is_object()) bad_record(std::string(key) + " is not a map");
  for (const auto& [name, values] : value->items()) {
    if (values.is_array()) {
      for (const RecordValue& item : values) {
        std::string text = text_of(item, key);
        // Skipping the add means a name whose values are all empty gets no entry. A null item is
        // not skipped: text_of throws on it.
        if (!text.empty()) form.add(name, std::move(text));
      }
    } else {
      std::string text = text_of(values, key);
      if (!text.empty()) form.add(name, std::move(text));
    }
  }
  return form;
}

}  // namespace

RecordValue request_to_value(const Request& request) {
  RecordValue value = RecordValue::object();
  value["method"] = request.method;
  value["path"] = request.path;
  value["query"] = form_to_value(request.query);
  value["body"] = form_to_value(request.body);
  if (!request.cookies.empty()) {
    RecordValue cookies = RecordValue::object();
    for (const auto& [name, text] : request.cookies) cookies[name] = text;
    value["cookies"] = std::move(cookies);
  }
  value["gateway_host"] = request.gateway_host;
  // Tests presence, not emptiness, so an origin that is set but empty survives the round trip.
  if (request.origin) value["origin"] = *request.origin;
  if (request.fetch_site) value["fetch_site"] = *request.fetch_site;
  return value;
}

Request request_from_value(const RecordValue& value) {
  if (!value.is_object()) bad_record("request is not a map");
  Request request;
  // These fallbacks repeat the defaults of Request and must change with them.
  request.method = text_or(value, "method", "GET");
  request.path = text_or(value, "path", "/");
  request.query = form_from_value(value, "query");
  request.body = form_from_value(value, "body");
  if (const RecordValue* cookies = member(value, "cookies"); cookies != nullptr && !cookies->is_null()) {
    if (!cookies->is_object()) bad_record("cookies is not a map");
    for (const auto& [name, text] : cookies->items()) request.cookies[name] = text_of(text, "cookies");
  }
  request.gateway_host = text_or(value, "gateway_host", "");
  // text_or would not do here: its fallback would turn an absent origin into an empty one that
  // counts as set.
  if (const RecordValue* origin = member(value, "origin"); origin != nullptr && !origin->is_null()) {
    request.origin = text_of(*origin, "origin");
  }
  if (const RecordValue* site = member(value, "fetch_site"); site != nullptr && !site->is_null()) {
    request.fetch_site = text_of(*site, "fetch_site");
  }
  return request;
}

RecordValue response_to_value(const Response& response) {
  RecordValue value = RecordValue::object();
  value["status"] = response.status;
  value["content_type"] = response.content_type;
  value["body"] = response.body;
  RecordValue headers = RecordValue::object();
  for (const auto& [name, text] : response.headers) headers[name] = text;
  value["headers"] = std::move(headers);
  return value;
}

Response response_from_value(const RecordValue& value) {
  if (!value.is_object()) bad_record("response is not a map");
  Response response;
  if (const RecordValue* status = member(value, "status"); status != nullptr) {
    // Null is rejected here, unlike under the other keys; only a missing status leaves the default
    // 200.
    if (!status->is_number_integer()) bad_record("status is not an integer");
    int64_t code = status->get<int64_t>();
    // An unsigned number too large for int64_t comes out negative and fails here too. The range
    // also makes the cast to int lossless.
    if (code < 100 || code > 999) bad_record("status out of range");
    response.status = static_cast<int>(code);
  }
  response.content_type = text_or(value, "content_type", "");
  response.body = text_or(value, "body", "");
  if (const RecordValue* headers = member(value, "headers"); headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) bad_record("headers is not a map");
    for (const auto& [name, text] : headers->items()) response.headers.set(name, text_of(text, "headers"));
  }
  return response;
}

}  // namespace moorlet
