// JSON writer of the web application (see json.h). nlohmann's serializer
// already writes the layout peers and browsers expect; this pins down the
// options in one place so that no caller can forget the ASCII escaping or let
// a stray invalid byte from a fetched page turn an export into an exception.
#include "web/kit/json.h"

namespace moorlet {

namespace {
constexpr int INDENT = 2;
constexpr char INDENT_CHAR = ' ';
constexpr bool ENSURE_ASCII = true;
}  // namespace

std::string to_json_text(const ordered_json& value) {
  return value.dump(INDENT, INDENT_CHAR, ENSURE_ASCII, ordered_json::error_handler_t::replace);
}

}  // namespace moorlet
