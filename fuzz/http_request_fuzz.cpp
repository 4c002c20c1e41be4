// Fuzzes what a browser connection can send the HTTP front end: the head
// parser, the incremental head reader the accept loop feeds as bytes arrive
// (it must reach the verdict the parser gives on the same bytes, however
// they are split), the checks that follow, and request-record building. Besides
// memory errors it aborts when a record holds text that is not UTF-8 (the
// dispatcher and the mesh both need text) or when an error answer's status
// line could be split by the message it carries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "http/head_reader.h"
#include "http/http_head.h"
#include "http/request_record.h"
#include "http/response_writer.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void require_text(const moorlet::FormValues& form) {
  for (const auto& [name, values] : form) {
    require(moorlet::is_valid_utf8(name));
    for (const auto& value : values) require(moorlet::is_valid_utf8(value) && !value.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace moorlet;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  HeadParse parsed = parse_head(bytes);

  HeadReader reader;
  const size_t step = size == 0 ? 1 : data[0] % 7 + 1;
  bool decided = false;
  for (size_t at = 0; at < size && !decided; at += step) decided = reader.append(bytes.substr(at, step));
  if (decided) {
    require(reader.parsed().outcome == parse_head(reader.buffer()).outcome);
    if (reader.parsed().outcome == HeadParse::Outcome::COMPLETE) {
      require(parsed.outcome == HeadParse::Outcome::COMPLETE && parsed.length == reader.parsed().length);
    }
  } else {
    require(parsed.outcome == HeadParse::Outcome::INCOMPLETE);
  }

  if (parsed.outcome == HeadParse::Outcome::REFUSED) {
    std::string answer = format_error_answer(parsed.status, parsed.message, "date", true);
    require(answer.find('\r') == answer.find("\r\n"));
  }
  if (parsed.outcome != HeadParse::Outcome::COMPLETE) return 0;

  const RequestHead& head = parsed.head;
  require(parsed.length <= size && !head.method.empty() && !head.target.empty());
  require(head.headers.size() <= MAX_HEADERS);
  if (const std::string* host = head.header("Host")) is_loopback_host(*host);
  BodyLength length = declared_body_length(head);
  require(length.status != 0 || length.length <= MAX_BODY);

  std::string_view body = bytes.substr(parsed.length);
  if (head.method == "POST" && !is_valid_utf8(body)) return 0;
  Request record = build_request(head, body, 8080);
  require(is_valid_utf8(record.path) && is_valid_utf8(record.gateway_host));
  require(record.path.find('?') == std::string::npos && record.path.find('#') == std::string::npos);
  require_text(record.query);
  require_text(record.body);
  for (const auto& [name, value] : record.cookies) require(is_valid_utf8(name) && is_valid_utf8(value));

  // The error answer carries outside text (the method) in its status line.
  std::string answer = format_error_answer(501, "Unsupported method ('" + head.method + "')", "d", true);
  require(answer.find('\r') == answer.find("\r\n"));
  return 0;
}
