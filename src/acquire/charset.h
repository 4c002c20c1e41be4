// Turning a response body into UTF-8 text. The character set comes from a
// byte-order mark, else the Content-Type header, else a <meta> declaration
// near the top of the page, else the body is read as UTF-8; bytes that do not
// fit the character set become U+FFFD, so one bad byte never costs a page.
//
// Conversion from other character sets uses iconv. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// How many leading bytes of a page are searched for a <meta> charset; the
// declaration has to come early for browsers too.
inline constexpr std::size_t META_CHARSET_SCAN = 4096;

// The charset parameter of a Content-Type value, lower-cased, or nothing.
std::optional<std::string> charset_from_content_type(std::string_view content_type);

// The character set declared by <meta charset> or <meta http-equiv=
// "Content-Type" content="...; charset=..."> in the first META_CHARSET_SCAN
// bytes, lower-cased, or nothing.
std::optional<std::string> charset_from_meta(std::string_view html);

// Converts `bytes` from `charset` to UTF-8, replacing undecodable bytes with
// U+FFFD. Common labels are read as browsers read them (iso-8859-1 as
// windows-1252, shift_jis as its Windows superset). Returns nothing when the
// character set is unknown.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

// The body as UTF-8 text: a byte-order mark's character set (the mark is
// dropped), else the header's if known, else the <meta> declaration's if
// known, else UTF-8.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace moorlet
