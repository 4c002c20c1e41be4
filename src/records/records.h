// Request and response records: the one shape in which every request reaches
// the dispatcher, whether it came from the browser (the HTTP front end) or
// from a mesh peer, and in which every answer leaves it. Plain values; a
// record is owned by whoever holds it and is not shared between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moorlet {

// Field name -> its values, in order of first appearance; a field sent with
// an empty value is never stored.
class FormValues {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // Appends `value` to the list of `name`.
  void add(std::string_view name, std::string value);

  // The first value of `name`, or nullptr when the field is absent.
  const std::string* first(std::string_view name) const;
  std::string first_or(std::string_view name, std::string_view fallback = "") const;

  // Every value of `name` (empty when the field is absent).
  const std::vector<std::string>& all(std::string_view name) const;

  bool contains(std::string_view name) const { return first(name) != nullptr; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  bool operator==(const FormValues&) const = default;

 private:
  std::vector<Entry> entries_;
};

// Header name -> value, in the order they were first set. Setting a name that
// is already present replaces its value in place.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  void set(std::string_view name, std::string value);
  const std::string* get(std::string_view name) const;
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  bool operator==(const Headers&) const = default;

 private:
  std::vector<Entry> entries_;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";  // not percent-decoded
  FormValues query;
  FormValues body;
  std::map<std::string, std::string> cookies;
  std::string gateway_host;  // the Host header: the host and port the browser used
  // What the browser says about where a request comes from: its Origin and
  // Sec-Fetch-Site headers, absent when not sent (a peer's own record, an
  // older browser). The dispatcher checks them on every POST.
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: the front end sends text/html
  std::string body;          // UTF-8 text or raw bytes
  Headers headers;
};

// Decodes a query string or form body: fields split at "&" only; a field
// without "=" or with an empty value is dropped; "+" becomes a space, then
// percent-escapes are decoded as UTF-8 with U+FFFD for invalid bytes.
FormValues decode_form(std::string_view text);

}  // namespace moorlet
