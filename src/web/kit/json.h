// JSON text as the web application writes it: every JSON answer, the export
// document and the shared site list. The value type for JSON throughout
// Moorlet is nlohmann::ordered_json, which keeps object members in the order
// they were inserted, so documents come out in the order their builder wrote.
//
// Pure function; thread-safe.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace moorlet {

using ordered_json = nlohmann::ordered_json;

// `value` as indented JSON text: two spaces per level, one member or element
// per line, ": " between key and value, members in their stored order, empty
// containers as "[]" and "{}", no line feed at the end. Every character
// outside ASCII (and DEL) is written as \uXXXX with lowercase hex digits, as
// a surrogate pair above U+FFFF, so the text is pure ASCII. Strings that are
// not valid UTF-8 never fail: each ill-formed byte run becomes \ufffd.
std::string to_json_text(const ordered_json& value);

}  // namespace moorlet
