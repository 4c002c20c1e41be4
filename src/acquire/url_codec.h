// Percent-encoding and UTF-8 repair shared by URL normalisation, the HTTP
// front end's form decoding and the tag route. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// Returns `bytes` as valid UTF-8: each maximal ill-formed subsequence is
// replaced by U+FFFD, the way Unicode recommends (and Python's "replace").
std::string repair_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes %XX escapes into bytes, then repairs the result as UTF-8. A "%" not
// followed by two hexadecimal digits stays a literal "%". "+" is left alone.
std::string percent_decode(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits, "_.-~" and the
// characters in `safe`, with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view safe = "");

}  // namespace moorlet
