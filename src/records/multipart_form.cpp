// The multipart/form-data reader (see multipart_form.h). A body is a row of
// parts, each opened by a delimiter line "--{boundary}" and holding a block
// of header lines, an empty line and the part's bytes; the last delimiter
// carries a trailing "--". Browsers write exactly this, with CRLF line ends;
// text before the first delimiter and after the last is ignored, as the
// format asks.
//
// Field names arrive in a quoted header parameter. Browsers write a double
// quote, CR and LF inside a name as %22, %0D and %0A (and leave every other
// "%" alone), so only those three are turned back.
#include "records/multipart_form.h"

#include <optional>
#include <string>

#include "base/errors.h"
#include "base/text.h"

namespace moorlet {

namespace {

constexpr std::string_view CRLF = "\r\n";

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Header parameters ("; name=value" or "; name=\"value\"") after the first
// item of a header value, visited in order. Names are lower-cased. Returns
// false when a quoted value is not closed.
template <typename Visit>
bool for_each_parameter(std::string_view rest, Visit visit) {
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return true;
    rest.remove_prefix(semicolon + 1);
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string name = lower_ascii(trim_ascii(rest.substr(0, eq)));
    rest = trim_ascii(rest.substr(eq + 1));
    std::string_view value;
    if (rest.starts_with('"')) {
      const size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return false;
      value = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      const size_t end = rest.find(';');
      value = trim_ascii(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    visit(name, value);
  }
  return true;
}

std::string boundary_of(std::string_view content_type) {
  if (!is_multipart_form(content_type)) throw InvalidValue("Not a multipart/form-data body");
  const size_t semicolon = content_type.find(';');
  std::string boundary;
  const bool closed = semicolon != std::string_view::npos &&
                      for_each_parameter(content_type.substr(semicolon),
                                         [&](const std::string& name, std::string_view value) {
                                           if (name == "boundary" && boundary.empty()) boundary = value;
                                         });
  if (!closed || boundary.empty() || boundary.size() > MAX_BOUNDARY_CHARS) {
    throw InvalidValue("Multipart body without a usable boundary");
  }
  return boundary;
}

// Turns back the three escapes browsers use inside a quoted name.
std::string unescape_name(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::string_view rest = raw.substr(i);
    if (rest.starts_with("%22")) {
      out += '"';
    } else if (rest.starts_with("%0D") || rest.starts_with("%0d")) {
      out += '\r';
    } else if (rest.starts_with("%0A") || rest.starts_with("%0a")) {
      out += '\n';
    } else {
      out += raw[i];
      continue;
    }
    i += 2;
  }
  return repair_utf8(out);
}

struct Disposition {
  std::string name;
  bool is_file = false;
};

// Reads a part's header block (lines without their final CRLF). Only
// Content-Disposition matters; every other header (Content-Type of a file)
// is read past.
Disposition read_headers(std::string_view headers) {
  std::optional<Disposition> found;
  while (!headers.empty()) {
    const size_t end = headers.find(CRLF);
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + CRLF.size());
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw InvalidValue("Malformed multipart part header");
    if (lower_ascii(trim_ascii(line.substr(0, colon))) != "content-disposition") continue;
    const std::string_view value = line.substr(colon + 1);
    const size_t semicolon = value.find(';');
    if (lower_ascii(trim_ascii(value.substr(0, semicolon))) != "form-data") {
      throw InvalidValue("Multipart part is not form data");
    }
    Disposition disposition;
    bool has_name = false;
    const bool closed = semicolon != std::string_view::npos &&
                        for_each_parameter(value.substr(semicolon),
                                           [&](const std::string& name, std::string_view text) {
                                             if (name == "name" && !has_name) {
                                               disposition.name = unescape_name(text);
                                               has_name = true;
                                             } else if (name == "filename" || name == "filename*") {
                                               disposition.is_file = true;
                                             }
                                           });
    if (!closed || !has_name) throw InvalidValue("Multipart part without a field name");
    found = std::move(disposition);
  }
  if (!found) throw InvalidValue("Multipart part without Content-Disposition");
  return *found;
}

// True when `after`, the text following a delimiter's boundary, completes a
// delimiter line: "--", or optional padding and CRLF.
bool ends_delimiter(std::string_view after) {
  if (after.starts_with("--")) return true;
  while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
  return after.starts_with(CRLF);
}

// The next delimiter in `text` at or after `from`: "\r\n--{boundary}" that
// completes a delimiter line. Content that merely begins like one (the
// boundary followed by other text) is content.
size_t find_delimiter(std::string_view text, std::string_view delimiter, size_t from = 0) {
  for (size_t at = text.find(delimiter, from); at != std::string_view::npos;
       at = text.find(delimiter, at + 1)) {
    if (ends_delimiter(text.substr(at + delimiter.size()))) return at;
  }
  return std::string_view::npos;
}

// After a delimiter: true at the closing one ("--"), false when a part
// follows (after optional padding and CRLF, which are consumed).
bool at_closing_delimiter(std::string_view& rest) {
  if (rest.starts_with("--")) return true;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.starts_with(CRLF)) throw InvalidValue("Malformed multipart delimiter");
  rest.remove_prefix(CRLF.size());
  return false;
}

}  // namespace

bool is_multipart_form(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  return lower_ascii(trim_ascii(content_type.substr(0, semicolon))) == "multipart/form-data";
}

FormValues decode_multipart_form(std::string_view content_type, std::string_view body) {
  const std::string boundary = boundary_of(content_type);
  const std::string dash_boundary = "--" + boundary;
  const std::string delimiter = std::string(CRLF) + dash_boundary;

  // The first delimiter opens the body or ends a preamble.
  size_t start = 0;
  if (!body.starts_with(dash_boundary)) {
    start = find_delimiter(body, delimiter);
    if (start == std::string_view::npos) throw InvalidValue("Multipart body without a delimiter");
    start += CRLF.size();
  }
  std::string_view rest = body.substr(start + dash_boundary.size());

  FormValues form;
  while (!at_closing_delimiter(rest)) {
    // A part without headers begins with the empty line at once.
    std::string_view headers;
    if (rest.starts_with(CRLF)) {
      rest.remove_prefix(CRLF.size());
    } else {
      const size_t end = rest.find("\r\n\r\n");
      if (end == std::string_view::npos) throw InvalidValue("Unterminated multipart part header");
      headers = rest.substr(0, end);
      rest.remove_prefix(end + 4);
    }
    const Disposition disposition = read_headers(headers);
    const size_t end = find_delimiter(rest, delimiter);
    if (end == std::string_view::npos) throw InvalidValue("Multipart body without its closing delimiter");
    const std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end + delimiter.size());
    if (value.empty()) continue;
    form.add(disposition.name, disposition.is_file ? std::string(value) : repair_utf8(value));
  }
  return form;
}

}  // namespace moorlet
